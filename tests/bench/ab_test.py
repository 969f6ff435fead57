"""run.py ab on stand-in programs: an A/A finds nothing on a machine that
drifts, a side a known amount slower is found with the right ratio, the
turns are balanced, the machine is restored after a failing setup and
after Ctrl-C with what was measured kept, a restore that fails fails the
run, a quick run judges nothing, and what is not there is said before
anything is measured."""

import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                     "bench")
sys.path.insert(0, BENCH)
from runner.measure import ab  # noqa: E402
from runner.verdict import ab as ab_verdicts  # noqa: E402
from runner.results import result  # noqa: E402
import standins  # noqa: E402

SAME, SLOWER = "no difference beyond noise", "slower"
CPU = max(os.sched_getaffinity(0))


class AbTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        self.log = os.path.join(self.folder, "log")
        # The machine drifts: every run of either program is 2% slower
        # than the one before it.  SLOWER makes a side slower still.  The
        # null call is a third of a yield, drifting alike, whatever the
        # side.  Each run says its side, what it is and its count in the
        # log.
        self.build = standins.stand_in_build(os.path.join(self.folder,
                                                          "build"))
        self.environment = dict(
            os.environ, STAND_IN_LOG=self.log, STAND_IN_DRIFT="0.02",
            STAND_IN_YIELD_NS="1000", STAND_IN_CALL_NS="333",
            STAND_IN_SAMPLES="200000")

    def command(self, *options, rounds=4):
        return [sys.executable, os.path.join(BENCH, "run.py"), "ab",
                "--rounds", str(rounds), "--scenario",
                f"offer.cpu{CPU}", "--a-build", self.build, "--b-build",
                self.build, "--json", os.path.join(self.folder, "ab.json"),
                *options]

    def run_ab(self, *options, rounds=4):
        return subprocess.run(self.command(*options, rounds=rounds),
                              capture_output=True, text=True,
                              env=self.environment)

    def result(self):
        with open(os.path.join(self.folder, "ab.json")) as f:
            return json.load(f)

    def rows(self):
        return {row["row"]: row for row in self.result()["table"]}

    def logged(self):
        with open(self.log) as f:
            return [line.split() for line in f]

    def test_an_aa_run_finds_nothing_on_a_machine_that_drifts(self):
        run = self.run_ab("--a-wrap", "env SIDE=A", "--b-wrap", "env SIDE=B")
        self.assertEqual(run.returncode, 0, run.stderr)
        # The kernel's account of stand-ins that make no yield says
        # nothing of a yield: its rows are left out here.
        for row in self.rows().values():
            if row["row"].endswith(("/cpu", "/switches", "/runqueue",
                                    "/on-cpu")):
                continue
            with self.subTest(row=row["row"]):
                self.assertEqual(row["verdict"], SAME)
                self.assertAlmostEqual(row["ratio"], 1.0, delta=0.005)
        self.assertEqual(self.result()["runner"]["mode"], "ab")

    def test_a_side_a_known_amount_slower_is_found(self):
        run = self.run_ab("--b-wrap", "env SLOWER=1.05")
        self.assertEqual(run.returncode, 0, run.stderr)
        row = self.rows()[f"offer.cpu{CPU}"]
        self.assertEqual(row["verdict"], SLOWER)
        self.assertAlmostEqual(row["ratio"], 1.05, delta=0.005)
        self.assertEqual(self.rows()[f"offer.cpu{CPU}/p50"]["verdict"],
                         SLOWER)
        # The call is the same on both sides; the yield beyond it is not.
        self.assertEqual(self.rows()[f"offer.cpu{CPU}/call"]["verdict"],
                         SAME)
        self.assertEqual(self.rows()[f"offer.cpu{CPU}/beyond"]["verdict"],
                         SLOWER)
        self.assertRegex(run.stdout, rf"\noffer\.cpu{CPU} +ns per yield +"
                                     r"\d+\.\d +\d+\.\d +1\.05\d +\[1\.0\d\d, "
                                     r"1\.0\d\d\]  slower\n")

    def test_its_verdicts_on_compares_footing(self):
        # A headline first, a p before and after the correction for each
        # row, the headline in the JSON, and --fail-on.
        run = self.run_ab("--b-wrap", "env SLOWER=1.05", "--fail-on",
                          "slower")
        self.assertEqual(run.returncode, 3, run.stderr)
        headline = self.result()["headline"]
        self.assertRegex(headline, rf"^B slower: offer\.cpu{CPU} \+5\.\d% a "
                                   r"yield \(\+5\.\d% in null calls: the "
                                   r"scheduler's\); \d of \d rows; null call "
                                   r"unchanged$")
        self.assertIn(f"\n{headline}\nA: build ", "\n" + run.stdout)
        self.assertIn("rows corrected together: Benjamini and Hochberg's",
                      run.stdout)
        row = self.rows()[f"offer.cpu{CPU}"]
        self.assertLess(row["p"], 0.001)
        self.assertGreaterEqual(row["p_adjusted"], row["p"])
        same = self.run_ab("--fail-on", "any")
        self.assertEqual(same.returncode, 0, same.stderr)

    def test_a_row_alone_past_its_interval_among_many_is_chance(self):
        from runner.verdict import compare

        def row(name, p, verdict=SLOWER):
            return {"row": name, "unit": "ns per yield", "kind": "yield",
                    "ratio": 1.02, "low": 1.005, "high": 1.03, "p": p,
                    "verdict": verdict}
        cases = [
            # One of 24 at p = 0.01: a 99% interval's worth of chance.
            ([row("switch/call", 0.01)]
             + [row(f"r{k}", 0.5, SAME) for k in range(23)], []),
            # Three rows that moved together, sure: all kept.
            ([row(f"offer.cpu{k}", 0.0001) for k in range(3)]
             + [row(f"r{k}", 0.5, SAME) for k in range(21)],
             ["offer.cpu0", "offer.cpu1", "offer.cpu2"]),
        ]
        for table, kept in cases:
            with self.subTest(kept=kept):
                verdicts = compare.of_table(table)
                compare.correct([c for r in verdicts["rows"]
                                 for c in r["cells"]])
                self.assertEqual([r["row"] for r in table
                                  if r["verdict"] == SLOWER], kept)
                self.assertEqual(len(compare.called(verdicts)), len(kept))

    def test_the_turns_are_balanced(self):
        run = self.run_ab("--a-wrap", "env SIDE=A", "--b-wrap", "env SIDE=B")
        self.assertEqual(run.returncode, 0, run.stderr)
        # Each turn of Quorvel is its start (a run of 0 yields, for the
        # kernel's account) and its run.
        quorvel = "".join(side for side, program, *count in self.logged()
                          if program == "quorvel" and count != ["0"])
        probe = "".join(side for side, program, *_ in self.logged()
                        if program == "probe")
        # Four pairs a round of Quorvel, two of the probe: A first, then B
        # first.
        self.assertEqual(quorvel, "ABBA" * 8)
        self.assertEqual(probe, "ABBA" * 4)
        # Within a side's turn, Quorvel and the null call take turns to go
        # first from pair to pair.
        turns = [(side, program) for side, program, *count
                 in self.logged() if program == "call"
                 or program == "quorvel" and count != ["0"]]
        self.assertEqual([program[0] for _, program in turns[:8]],
                         list("qcqc" "cqcq"))
        self.assertEqual([ab.order(k) for k in range(4)],
                         [("A", "B"), ("B", "A"), ("A", "B"), ("B", "A")])

    def test_a_failing_setup_ends_the_run_and_the_machine_is_restored(self):
        count = os.path.join(self.folder, "count")
        restored = os.path.join(self.folder, "restored")
        # B's setup says something, and fails on its third turn.
        setup = (f"n=$(cat {count} 2>/dev/null || echo 0); "
                 f"echo $((n + 1)) > {count}; echo setting up; "
                 "echo up >&2; [ $n -lt 2 ]")
        run = self.run_ab("--b-setup", setup, "--restore",
                          f"touch {restored}", "--markdown",
                          os.path.join(self.folder, "ab.md"))
        self.assertEqual(run.returncode, 1)
        self.assertTrue(os.path.exists(restored))
        last = run.stderr.splitlines()[-1]
        self.assertRegex(last, r"^run\.py: the setup of B, '.*', ended with "
                               r"status 1; its output is in \S+\.log$")
        log = last.rsplit(" ", 1)[1]
        self.addCleanup(os.unlink, log)
        with open(log) as f:
            # Each turn's command, then what it said on either stream, in
            # that order.
            self.assertEqual(f.read(), f"$ {setup}\nsetting up\nup\n" * 3)
        self.assertNotIn("\nsetting up\n", run.stdout)
        result = self.result()
        # Two pairs of Quorvel's before B's third turn.
        self.assertEqual(len(result["scenarios"][f"offer.cpu{CPU}"]["pairs"]),
                         2)
        self.assertIn("the setup of B", result["ended"])
        with open(os.path.join(self.folder, "ab.md")) as f:
            self.assertIn("ended early: the setup of B", f.read())

    def test_ctrl_c_ends_the_run_and_the_machine_is_restored(self):
        restored = os.path.join(self.folder, "restored")
        runner = subprocess.Popen(
            self.command("--restore", f"touch {restored}", rounds=200),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            env=self.environment)
        # A pair logs six lines (each side's start, Quorvel and null
        # call): eighteen are three pairs begun, two of them whole.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if os.path.exists(self.log) and len(self.logged()) >= 18:
                break
            time.sleep(0.05)
        runner.send_signal(signal.SIGINT)
        out, err = runner.communicate(timeout=60)
        self.assertEqual(runner.returncode, 130, err)
        self.assertTrue(os.path.exists(restored))
        self.assertRegex(err.splitlines()[-1],
                         r"^run\.py: ended by SIGINT in round \d+ of 200$")
        self.assertIn("ended early: ended by SIGINT in round", out)
        pairs = self.result()["scenarios"][f"offer.cpu{CPU}"]["pairs"]
        self.assertGreaterEqual(len(pairs), 2)
        self.assertLess(len(pairs), 200)

    def test_what_is_not_there_is_said_before_anything_is_measured(self):
        lacking = os.path.join(self.folder, "lacking")
        os.makedirs(lacking)
        cases = [
            (["--b-wrap", "no-such-program -x"], 2,
             "run.py: --b-wrap 'no-such-program -x': no such command"),
            (["--a-setup", "X=1 no-such-command"], 2,
             "run.py: --a-setup 'X=1 no-such-command': no such command"),
            (["--restore", "no-such-command"], 2,
             "run.py: --restore 'no-such-command': no such command"),
            (["--b-wrap", "env 'unclosed"], 2,
             "run.py: --b-wrap \"env 'unclosed\": No closing quotation"),
            (["--b-build", lacking], 1,
             f"run.py: {lacking}/Quorvel not found: build first"),
            (["--b-build", os.path.join(self.folder, "none")], 2,
             "run.py: there is no build folder"),
            (["--a-build", os.path.join(self.folder, "none")], 2,
             "run.py: there is no build folder"),
        ]
        for options, status, said in cases:
            with self.subTest(options=options):
                run = self.run_ab(*options)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertTrue(run.stderr.startswith(said), run.stderr)
                if "no build folder" in said:
                    option = options[0]
                    self.assertIn(f"name the folder with {option}",
                                  run.stderr)
                self.assertEqual(len(run.stderr.splitlines()), 1)
                self.assertFalse(os.path.exists(self.log))

    def test_rows_the_pairs_cannot_place_and_waits_for_the_p50(self):
        # The slice's probes hold 300 yields, a third of them waiting a
        # slice: no p99 or p99.9; its p50 gives way to its waits.
        def runs(samples, waited):
            return [{"yield": {
                "samples": samples, "p50_ns": 1300, "p99_ns": 4.0e6,
                "p99.9_ns": 4.0e6, "buckets": [[1300, 1307, samples - waited],
                                               [4.0e6, 4.03e6, waited]]}}]

        def pair(samples, a, b):
            return {"A": runs(samples, a), "B": runs(samples, b)}
        found = {"slice": {"unit": "ns per yield", "pairs": [],
                           "probe": {"pairs": [pair(300, 100, 100),
                                               pair(1000, 330, 340)]}}}
        rows = {row["row"]: row for row in ab_verdicts.table(found)}
        self.assertEqual(list(rows), ["slice/waited", "slice/wait",
                                      "slice/p99", "slice/p99.9"])
        # A share of yields is held in points: the pairs' mean difference.
        self.assertAlmostEqual(rows["slice/waited"]["difference"],
                               (0 + 10 / 1000) / 2)
        self.assertEqual(rows["slice/waited"]["pairs"], 2)
        # No yield waited in either side's runs: no wait to compare.
        quick = {"slice": {"unit": "ns per yield", "pairs": [],
                           "probe": {"pairs": [pair(300, 0, 0)] * 2}}}
        waits = {row["row"]: row for row in ab_verdicts.table(quick)}["slice/wait"]
        self.assertEqual(waits["verdict"], "no run gave it (no yield "
                                           "waited): not compared")
        # Every wait fell in one bucket: no interval to judge by.
        self.assertEqual(rows["slice/wait"]["ratio"], 1.0)
        self.assertEqual(rows["slice/wait"]["verdict"],
                         "no interval: not judged")
        for p in ("p99", "p99.9"):
            self.assertEqual(rows[f"slice/{p}"]["verdict"],
                             "too few yields to place it: not compared")
            self.assertIsNone(rows[f"slice/{p}"]["ratio"])

    def test_a_restore_that_fails_fails_the_run(self):
        # How many rounds does not bear on it: one.
        run = self.run_ab("--restore", "exit 3", rounds=1)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertEqual(run.stderr.splitlines()[-1],
                         "run.py: the restore command 'exit 3' ended with "
                         "status 3")
        self.assertEqual(self.result()["ended"],
                         "the restore command 'exit 3' ended with status 3")
        self.assertEqual(self.run_ab("--restore", "true",
                                     rounds=1).returncode, 0)

    def test_a_quick_run_judges_nothing(self):
        run = self.run_ab("--b-wrap", "env SLOWER=1.05", "--quick")
        self.assertEqual(run.returncode, 0, run.stderr)
        for row in self.rows().values():
            self.assertEqual(row["verdict"], "quick run: not judged")
        self.assertIn("warning: quick run: too few rounds and runs to judge",
                      run.stdout)

    def test_compare_refuses_an_ab_result_in_one_line(self):
        self.run_ab(rounds=1)
        with self.assertRaises(result.BadResult) as raised:
            result.load(os.path.join(self.folder, "ab.json"))
        self.assertIn("an A/B result of run.py ab", str(raised.exception))


if __name__ == "__main__":
    unittest.main()
