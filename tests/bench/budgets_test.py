"""No run that never ends: a turn past its budget (ten times its plan, a
floor under it) is stopped where the runner waits for it, its processes
ended, its scenario taken no more and said once, in a plain run and on
one side of an A/B run, whose rows then say it was not compared."""

import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.join(HERE, "..", "..", "bench")
sys.path.insert(0, BENCH)
from runner.measure import budgets, launch  # noqa: E402
from runner import scenarios  # noqa: E402
from runner.scenarios import sizes  # noqa: E402
import signals_test  # noqa: E402
import standins  # noqa: E402

# The runner with a floor of 1 s and budgets of twice the plan, a turn late
# at 1.5 times its plan, so that a test waits seconds, not minutes.
SHORT = ("import sys\n"
         f"sys.path.insert(0, {BENCH!r})\n"
         "from runner.measure import budgets\n"
         "budgets.FLOOR, budgets.TIMES = 1.0, 2\n"
         "budgets.LATE, budgets.LATE_FLOOR = 1.5, 0.5\n"
         "import run\n"
         "sys.exit(run.main(sys.argv[1:]))\n")


class BudgetTest(unittest.TestCase):
    def test_a_run_past_its_budget_is_stopped_and_its_process_ended(self):
        began = time.monotonic()
        with self.assertRaises(launch.Cut) as caught:
            with launch.budget(0.3, "slice"):
                launch.run_quorvel(["sh", "-c", "echo $$ > /dev/null; "
                                              "exec sleep 30"], 1)
        self.assertLess(time.monotonic() - began, 5)
        self.assertIn("slice: stopped at 0.3 s, its budget",
                      str(caught.exception))
        # Nothing of it is left: no process, no alarm to come.
        self.assertEqual([p for p in signals_test.descendants(os.getpid())
                          if signals_test.alive(p)], [])
        time.sleep(0.5)

    def test_a_late_turn_is_said_while_it_runs_and_once(self):
        # (late at, budget, the block's own time): said at 0.2 s, then
        # either the block ends of itself or is stopped at its budget.
        for at, seconds, sleep, said, stopped in (
                (0.2, 2.0, 0.6, [0.2], False),
                (1.0, 1.5, 9.0, [1.0], True),
                (0.2, 2.0, 0.05, [], False),
                # Late past its budget: never said, stopped as before.
                (2.0, 0.3, 9.0, [], True)):
            with self.subTest(at=at, seconds=seconds, sleep=sleep):
                heard = []
                began = time.monotonic()
                try:
                    with launch.budget(seconds, "slice", (at, heard.append)):
                        time.sleep(sleep)
                    cut = False
                except launch.Cut:
                    cut = True
                took = time.monotonic() - began
                self.assertEqual((heard, cut), (said, stopped))
                # Stopped at its budget, not a second later.
                self.assertLess(took, min(seconds, sleep) + 0.7)
                if stopped:
                    self.assertGreaterEqual(took, seconds)

    def test_a_stopped_run_says_how_long_its_waits_took(self):
        # The kernel's account of the stopped Quorvel: 100 waits of 200 ms.
        from runner.verdict import checks
        slice_ = scenarios.chosen(["slice"], [0, 1], [0, 1])["slice"]
        error = launch.Cut("slice, side B", 19.0)
        error.account = {"waited_ns": 20_000_000_000, "scheduled": 100,
                         "on_cpu_ns": 1_000_000}
        cut = budgets.cut(error, 0, slice_, sizes.FULL["slice"], "B")
        self.assertEqual((cut["wait_ns"], cut["planned_wait_ns"]),
                         (200_000_000, 3e6))
        said = checks.cut_warning(scenarios.of("slice"), cut)
        self.assertIn("side B's turn in round 1 was stopped at 19.0 s, its "
                      "budget (ten times the 1.81 s planned); Quorvel's "
                      "waits for a CPU there took 200.0 ms each, 67 times "
                      "the 3 ms a yield was planned: its yields waited many "
                      "time slices each", said)
        # Stopped where no account was read: no words on its waits.
        self.assertNotIn("waits for a CPU", checks.cut_warning(
            scenarios.of("slice"), budgets.cut(launch.Cut("slice", 19.0), 0,
                                               slice_, sizes.FULL["slice"])))

    def test_each_scenarios_plan_and_budget(self):
        # On 15 CPUs: every turn of a whole run at the floor but the
        # slice's, whose yields each wait about a slice (300 x 3 ms, twice:
        # Quorvel and the reference loop beside it).
        chosen = scenarios.chosen(None, list(range(15)), [0, 14])
        found = {name: budgets.turn(s, sizes.FULL[s.kind])
                 for name, s in chosen.items()}
        self.assertEqual(found["slice"], 10 * budgets.planned(
            chosen["slice"], sizes.FULL["slice"]))
        self.assertAlmostEqual(found["slice"], 18.1)
        self.assertEqual({n for n, b in found.items()
                          if b > budgets.FLOOR}, {"slice"})
        # The sweep's grows with its CPUs: on 256, 256 runs of its own.
        wide = scenarios.chosen(None, list(range(256)), [0, 255])["sweep"]
        self.assertAlmostEqual(budgets.planned(wide, sizes.FULL["sweep"]),
                               256 * 2 * (20000 * 1e-6 + budgets.START))


class PlanTest(unittest.TestCase):
    def test_a_whole_runs_plan_against_the_real_runs(self):
        # Real whole runs of the 15-CPU machine, with their own sizes.
        import json
        for name in ("fifteen.json", "fifteen_switches.json"):
            with self.subTest(name=name):
                with open(os.path.join(HERE, "fixtures", name)) as f:
                    document = json.load(f)
                listed = scenarios.listed(list(range(15)), [0, 14])
                chosen = {n: listed[n] for n in document["scenarios"]}
                planned, _ = budgets.session(chosen, document["sizes"],
                                             outside=True)
                took = document["session"]["seconds"]
                self.assertLess(abs(planned / took - 1), 0.25,
                                (planned, took))


class RunnerTest(unittest.TestCase):
    """The runner on stand-ins whose Quorvel sleeps for a minute in the
    slice's runs (300 yields), and only where SLOW is set."""

    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        self.build = standins.build(self.folder)
        quorvel = os.path.join(self.build, "Quorvel")
        with open(quorvel) as f:
            text = f.read()
        # Where SLOW names a file, only the runs after the first that
        # finds it there sleep.
        with open(quorvel, "w") as f:
            f.write(text.replace(
                "#!/bin/sh\n", '#!/bin/sh\nif [ "$1" = 300 ] && '
                '[ -n "$SLOW" ]; then\n'
                '  if [ "$SLOW" = 1 ] || [ -e "$SLOW" ]; then exec sleep 60; '
                'fi\n  touch "$SLOW"\nfi\n', 1))

    def run_py(self, *arguments, env=None):
        out = os.path.join(self.folder, "out.json")
        began = time.monotonic()
        builds = (["--a-build", self.build, "--b-build", self.build]
                  if arguments[0] == "ab" else ["--build", self.build])
        done = subprocess.run(
            [sys.executable, "-c", SHORT, *arguments, *builds,
             "--no-history", "--json", out], capture_output=True, text=True,
            cwd=self.folder, stdin=subprocess.DEVNULL, timeout=300,
            env=dict(os.environ, **(env or {})))
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(out) as f:
            return done, json.load(f), time.monotonic() - began

    def test_a_plain_run_stops_the_turn_and_goes_on(self):
        done, document, took = self.run_py(
            "--scenario", "slice", "--scenario", "switch", "--rounds", "4",
            env={"SLOW": "1"})
        cut = document["cut"]["slice"]
        self.assertEqual((cut["round"], cut["what"]), (0, "slice"))
        self.assertEqual(cut["budget_s"], 2 * cut["planned_s"])
        # Taken no more: one cut, not one a round; the switch measured.
        self.assertLess(took, 60)
        self.assertEqual(len(document["scenarios"]["switch"]["runs"]), 8)
        warned = [w for w in document["warnings"] if w["about"] == "slice"]
        self.assertEqual(len(warned), 1, warned)
        self.assertRegex(warned[0]["text"],
                         r"^turn in round 1 was stopped at \d+\.\d s, its "
                         r"budget .*: its yields waited many time slices")
        self.assertEqual(done.stdout.count("was stopped at"), 1)
        # Said while it ran, on standard error, once.
        late = [line for line in done.stderr.splitlines()
                if "still runs" in line]
        self.assertEqual(len(late), 1, done.stderr)
        self.assertRegex(late[0], r"^round 1 of 4: slice still runs at \d+ "
                                  r"s, planned \d+\.\d\d s; it is stopped "
                                  r"at \d+ s$")

    def test_one_side_of_an_ab_run(self):
        done, document, _ = self.run_py(
            "ab", "--scenario", "slice", "--scenario", "offer.unpinned",
            "--rounds", "2", "--b-wrap", "env SLOW=1")
        self.assertEqual(document["scenarios"]["slice"]["cut"]["side"], "B")
        verdicts = {row["row"]: row["verdict"] for row in document["table"]}
        self.assertEqual(verdicts["slice"], "not compared: B's slice was "
                                            "stopped past its budget")
        self.assertFalse(verdicts["offer.unpinned"].startswith("not"))
        self.assertIn("side B's turn in round 1 was stopped at", done.stdout)
        self.assertIn("round 1 of 2: slice, side B still runs at",
                      done.stderr)

    def test_one_side_of_an_ab_run_after_a_pair(self):
        # B's second run sleeps: one pair was taken, and its rows are not
        # compared all the same.
        flag = os.path.join(self.folder, "slept")
        _, document, _ = self.run_py(
            "ab", "--scenario", "slice", "--rounds", "2", "--b-wrap",
            f"env SLOW={flag}")
        self.assertEqual(len(document["scenarios"]["slice"]["pairs"]), 1)
        verdicts = {row["row"]: row["verdict"] for row in document["table"]}
        self.assertEqual(verdicts["slice"], "not compared: B's slice was "
                                            "stopped past its budget")


if __name__ == "__main__":
    unittest.main()
