"""The sweep: a run on every CPU each round with the null call beside it,
each CPU's figures in the result and its rows the median CPU's; the runs
that need one CPU on the CPUs chosen, any offer when named; an older
result's pinned offers read as a sweep; and no sweep in an A/B run."""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.join(HERE, "..", "..", "bench")
sys.path.insert(0, BENCH)
from runner import cpulist, scenarios  # noqa: E402
from runner.results import result, setups  # noqa: E402
from runner.verdict import apart  # noqa: E402
from standins import stand_in_build  # noqa: E402

FIXTURES = os.path.join(HERE, "fixtures")


def run(root, *arguments):
    out = os.path.join(root, "result.json")
    done = subprocess.run(
        [sys.executable, os.path.join(BENCH, "run.py"), *arguments,
         "--no-history", "--json", out], cwd=root, capture_output=True,
        text=True, timeout=300, stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        return done, None
    with open(out) as f:
        return done, json.load(f)


class ChosenTest(unittest.TestCase):
    def test_the_detail_on_the_cpus_chosen_the_sweep_on_all(self):
        chosen = scenarios.chosen(None, list(range(15)), [0, 14])
        # Every switch the registry lists, on the last CPU.
        self.assertEqual(
            [name for name in chosen if not name.startswith("switch.")], [
                "offer.unpinned", "offer.cpu0", "offer.cpu14", "sweep",
                "switch", "slice", "saturated"])
        self.assertTrue(all(chosen[name].cpu == 14 for name in chosen
                            if name.startswith("switch")))
        self.assertEqual(chosen["sweep"].cpus, tuple(range(15)))
        self.assertEqual((chosen["switch"].cpu, chosen["slice"].cpu),
                         (14, 14))
        # An offer on another CPU is there when named.
        self.assertEqual(list(scenarios.chosen(["offer.cpu3"],
                                               list(range(15)), [0, 14])),
                         ["offer.cpu3"])
        # Without a choice every CPU is the detail's, as before the sweep.
        self.assertIn("offer.cpu7", scenarios.chosen(None, list(range(8))))

    def test_an_ab_run_takes_no_sweep(self):
        self.assertNotIn("sweep", scenarios.chosen(None, [0, 1], ab=True))
        with self.assertRaises(Exception) as caught:
            scenarios.chosen(["sweep"], [0, 1], ab=True)
        self.assertIn("no scenario sweep", str(caught.exception))


class OlderResultTest(unittest.TestCase):
    def test_its_pinned_offers_are_read_as_a_sweep(self):
        with open(os.path.join(FIXTURES, "run1.json")) as f:
            document = json.load(f)
        rows = result.series(document)
        unit, kind, units = rows["sweep"]
        # Each round the median of the two pinned offers' runs, pooled.
        pinned = [run for name in ("offer.cpu0", "offer.cpu1")
                  for run in document["scenarios"][name]["runs"]]
        rounds = sorted({run["round"] for run in pinned})
        self.assertEqual(units, [[statistics.median(
            run["value"] for run in pinned if run["round"] == k)]
            for k in rounds])
        self.assertEqual((unit, kind), ("ns per yield", result.YIELD))
        self.assertIn("sweep/calls", rows)
        # One pinned offer is no sweep.
        alone = dict(document, scenarios={
            k: v for k, v in document["scenarios"].items()
            if k != "offer.cpu1"})
        self.assertNotIn("sweep", result.series(alone))

    def test_its_setup_key_is_as_it_was(self):
        with open(os.path.join(FIXTURES, "amd_base1.json")) as f:
            document = json.load(f)
        self.assertNotIn("cpus", setups.parts(document))


class SweepRunTest(unittest.TestCase):
    def test_a_run_a_cpu_a_round_with_the_call_beside_it(self):
        with tempfile.TemporaryDirectory() as root:
            stand_in_build(os.path.join(root, "build"))
            done, document = run(root, "--quick", "--scenario", "sweep")
            self.assertEqual(done.returncode, 0, done.stderr)
        record = document["scenarios"]["sweep"]
        cpus = sorted(os.sched_getaffinity(0))
        rounds = document["session"]["rounds"]
        self.assertEqual(len(record["runs"]), rounds * len(cpus))
        for k in range(rounds):
            self.assertEqual(sorted(r["cpu"] for r in record["runs"]
                                    if r["round"] == k), cpus)
        self.assertTrue(all(r["call"] > 0 for r in record["runs"]))
        self.assertEqual(sorted(map(int, record["cpus"])), cpus)
        rows = result.series(document)
        self.assertEqual(sorted(rows), ["sweep", "sweep/beyond",
                                        "sweep/call", "sweep/calls"])
        # A round is kept as its median CPU, however many CPUs.
        self.assertTrue(all(len(unit) == 1 for unit in rows["sweep"][2]))
        self.assertEqual(sorted(apart.of_scenarios(document["scenarios"])),
                         cpus)
        self.assertEqual(document["cpus"]["swept"], cpulist.write(cpus))
        self.assertIn("for the runs that need one CPU", done.stdout
                      + done.stderr)

    def test_cpus_chosen_by_the_user_are_the_setups(self):
        cpus = sorted(os.sched_getaffinity(0))
        with tempfile.TemporaryDirectory() as root:
            stand_in_build(os.path.join(root, "build"))
            done, document = run(root, "--quick", "--scenario", "switch",
                                 "--cpus", str(cpus[0]))
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(document["scenarios"]["switch"]["cpu"], cpus[0])
            self.assertEqual(setups.scenario_parts(document, "switch")["cpu"],
                             cpus[0])
            done, _ = run(root, "--quick", "--cpus", "9999")
            self.assertEqual(done.returncode, 2)
            self.assertIn("CPU 9999 is not one the runner may run on",
                          done.stderr)


if __name__ == "__main__":
    unittest.main()
