"""The kernel's account of a process read from a made-up /proc: what it
holds, what it lacks, a process read only once it sleeps in its pause;
each run's figures per yield less its start; what a scenario's runs come
to; and the checks of each scenario's premise against them."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..",
                                "bench"))
from runner.readings import account  # noqa: E402
from runner import scenarios
from runner.verdict import checks  # noqa: E402
from runner.measure import plain  # noqa: E402

STATUS = ("Name:\tQuorvel\nState:\tS (sleeping)\n"
          "voluntary_ctxt_switches:\t6\nnonvoluntary_ctxt_switches:\t2\n")


def proc(root, pid, schedstat="303700000 3900000 8\n", status=STATUS,
         state="S"):
    folder = os.path.join(root, "proc", str(pid))
    os.makedirs(folder, exist_ok=True)
    for name, text in (("schedstat", schedstat), ("status", status),
                       ("stat", f"{pid} (Quorvel) {state} 1 2 3\n")):
        if text is not None:
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)


class ReadTest(unittest.TestCase):
    def test_what_the_kernel_shows_and_what_it_does_not(self):
        cases = [
            ({}, {"on_cpu_ns": 303700000, "waited_ns": 3900000,
                  "scheduled": 8, "voluntary": 6, "involuntary": 2}),
            ({"schedstat": None}, None),          # a kernel without it
            ({"schedstat": "0 0\n"}, None),       # garbled
            ({"status": "Name:\tQuorvel\n"}, None),
        ]
        for change, expected in cases:
            with self.subTest(change=change), \
                    tempfile.TemporaryDirectory() as root:
                proc(root, 42, **change)
                self.assertEqual(account.read(42, root, settle=0), expected)
        with tempfile.TemporaryDirectory() as root:
            self.assertIsNone(account.read(7, root, settle=0))  # gone

    def test_read_once_the_process_sleeps_in_its_pause(self):
        # Running while its report is read, asleep a moment later: the
        # account then holds its last switch, into the pause.
        with tempfile.TemporaryDirectory() as root:
            proc(root, 42, schedstat="1000 10 4\n", state="R")
            waits = []

            def asleep(seconds):
                waits.append(seconds)
                proc(root, 42, schedstat="1200 10 5\n", state="S")
            self.assertEqual(account.read(42, root, sleep=asleep)["scheduled"],
                             5)
            self.assertEqual(len(waits), 1)
            # One that never sleeps is read when the wait is over.
            proc(root, 43, state="R")
            self.assertEqual(account.read(43, root, settle=0.003,
                                          sleep=lambda _: None)["scheduled"],
                             8)


def run(scheduled, waited, on_cpu, start=(4, 2_000_000, 10_000_000),
        value=1300.0, round_=0):
    def kept(s, w, c):
        return {"on_cpu_ns": c, "waited_ns": w, "scheduled": s,
                "voluntary": 2, "involuntary": s - 2}
    return {"value": value, "round": round_, "t": 0.0,
            "account": kept(scheduled, waited, on_cpu),
            "start": kept(*start)}


class PerYieldTest(unittest.TestCase):
    def test_a_runs_figures_less_its_start(self):
        found = account.per_yield(run(7, 2_300_000, 400_000_000), 300_000)
        self.assertAlmostEqual(found["switches"], 3 / 300_000)
        self.assertAlmostEqual(found["runqueue"], 1.0)
        self.assertAlmostEqual(found["cpu"], 1300.0)
        self.assertIsNone(account.per_yield({"value": 1.0}, 300_000))
        self.assertIsNone(account.per_yield(run(7, 0, 1), 0))

    def test_what_a_scenarios_runs_come_to(self):
        # Two rounds of two runs of the switch: 100,000 yields a run,
        # each process scheduled in once a yield.
        runs = [run(100_004 + k, 550_000_000, 560_000_000, round_=k // 2)
                for k in range(4)]
        found = account.summary(runs, 100_000)
        self.assertEqual(found["runs"], 4)
        self.assertAlmostEqual(found["switches_per_yield"], 1.000015)
        self.assertAlmostEqual(found["waited_per_yield_ns"], 5480.0)
        self.assertEqual(found["beyond_start"], 100_001.5)
        self.assertEqual(found["start"]["scheduled"], 4)
        self.assertIsNotNone(found["summary"]["switches"]["median_low"])
        self.assertIsNone(account.summary([{"value": 1.0}], 10))

    def test_no_time_below_zero(self):
        # A loop that waited less on a run queue, start and all, than the
        # start taken off (Quorvel 0, 2 ms): its wait is 0, with an
        # interval that never reaches below 0; so are times scheduled in
        # fewer than the start's.  A time above zero is as measured.
        cases = [
            # (waited, scheduled) of each run: waited, at 0, beyond
            ([(1_500_000, 3), (1_800_000, 4)], 0.0, True, 0.0),
            ([(1_000_000, 4), (3_000_000, 4)], 0.0, False, 0.0),
            ([(2_600_000, 9), (2_900_000, 9)], 2.5, False, 5.0),
        ]
        for given, waited, at_zero, beyond in cases:
            with self.subTest(given=given):
                runs = [run(scheduled, w, 400_000_000, round_=k)
                        for k, (w, scheduled) in enumerate(given)]
                found = account.summary(runs, 300_000)
                summary = found["summary"]["runqueue"]
                self.assertAlmostEqual(found["waited_per_yield_ns"], waited)
                self.assertAlmostEqual(summary["median"], waited)
                self.assertEqual(summary["at_zero"], at_zero)
                self.assertGreaterEqual(summary["median_low"], 0.0)
                self.assertGreaterEqual(summary["median_high"], waited)
                self.assertEqual(found["beyond_start"], beyond)


class PremiseTest(unittest.TestCase):
    def test_each_scenarios_premise(self):
        probe = {"runs": [{"yield": {"samples": 100, "buckets": [
            [1300, 1300, 65], [4_000_000, 4_000_000, 35]]}}]}
        cases = [
            ("offer.cpu1", {"beyond_start": 3}, None),
            ("offer.cpu1", {"beyond_start": 21},
             "Quorvel was scheduled in 21 times beyond its start in the "
             "median run (over 20; 300,000 yields): something else ran on "
             "its CPU"),
            # Under Wine a start takes some 800 events: a tenth of them
            # beyond it is allowed.
            ("offer.cpu1", {"beyond_start": 34,
                            "start": {"scheduled": 774}}, None),
            ("offer.cpu1", {"beyond_start": 90,
                            "start": {"scheduled": 774}},
             "Quorvel was scheduled in 90 times beyond its start in the "
             "median run (over 77; 300,000 yields)"),
            ("switch", {"switches_per_yield": 0.9995}, None),
            ("switch", {"switches_per_yield": 0.62},
             "its processes were scheduled in 0.620 times a yield (under "
             "0.99): many yields handed nothing over"),
            # The probe's yields waited 1.40 ms a yield, 35% of them: a
            # slice's hand over once a waited yield.
            ("slice", {"waited_per_yield_ns": 1.38e6,
                       "switches_per_yield": 0.36}, None),
            ("saturated", {"waited_per_yield_ns": 0.6e6,
                           "switches_per_yield": 0.36},
             "Quorvel waited 600.0 µs a yield on a run queue, where the "
             "probe's yields waited 1.40 ms a yield (under 50% of it)"),
            ("slice", {"waited_per_yield_ns": 1.38e6,
                       "switches_per_yield": 1.0},
             "Quorvel was scheduled in 2.86 times a yield that waited "
             "(outside 0.5 to 2): its yields did not hand the CPU to a busy "
             "process once a wait"),
            ("slice", {"waited_per_yield_ns": 1.38e6,
                       "switches_per_yield": 0.1},
             "Quorvel was scheduled in 0.29 times a yield that waited"),
        ]
        for name, figures, expected in cases:
            with self.subTest(name=name, figures=figures):
                kept = dict({"beyond_start": 0, "switches_per_yield": 1.0,
                             "waited_per_yield_ns": 0.0, "yields": 300_000},
                            **figures)
                found = checks.account_warning(
                    scenarios.of(name), {"kernel_account": kept,
                                         "probe": probe})
                if expected is None:
                    self.assertIsNone(found)
                else:
                    self.assertTrue(found.startswith(expected), found)
        self.assertIsNone(checks.account_warning(scenarios.of("switch"), {}))

    def test_a_lone_offer_on_its_cpu_for_its_whole_run(self):
        # Runs of 1000 ns a yield: on a CPU for all of it; for 90% of it,
        # the rest waiting behind something else (broken); for 10% of it,
        # asleep, not waiting (a stand-in that only reports a time).
        offer = scenarios.of("offer.cpu1")
        cases = [
            ({"cpu_per_yield_ns": 999.0, "waited_per_yield_ns": 0.0}, False),
            ({"cpu_per_yield_ns": 900.0, "waited_per_yield_ns": 95.0}, True),
            ({"cpu_per_yield_ns": 960.0, "waited_per_yield_ns": 40.0},
             False),
            ({"cpu_per_yield_ns": 100.0, "waited_per_yield_ns": 0.0}, False),
        ]
        for figures, broken in cases:
            with self.subTest(figures=figures):
                record = {"runs": [{"value": 1000.0}] * 3, "kernel_account":
                          dict({"beyond_start": 0, "yields": 300_000},
                               **figures)}
                self.assertEqual(offer.broken(record), broken)
                said = checks.account_warning(offer, record)
                self.assertEqual(said is not None, broken, said)
                if broken:
                    self.assertIn("Quorvel was on a CPU for 90.0% of its "
                                  "runs' time", said)


if __name__ == "__main__":
    unittest.main()
