"""A plain run's rounds on stand-in programs: every scenario in every
round, the order rotated, each run stamped with its round and time,
Quorvel taking turns with the reference loop and the null system call,
what the runs add up to, what is kept of a run ended early; and the
machine's drift from round to round."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..",
                                "bench"))
from runner.measure import plain  # noqa: E402
from runner import scenarios  # noqa: E402
from runner.measure import session  # noqa: E402
import standins  # noqa: E402

SIZES = {
    "offer": dict(count=2000, runs=2, probe_count=100, probes=1,
                  probe_seconds=0.1),
    "switch": dict(count=2000, runs=1, probe_count=100, probes=1,
                   probe_seconds=0.1),
    "slice": dict(count=20, runs=1, probe_count=100, probes=1,
                  probe_seconds=0.1),
    "cold_runs": 2,
}


def probe_output(mean):
    """What the probe prints, its yields' mean `mean` ns, its floor's 20."""
    def loop(name, mean, value):
        return (f"loop {name}\nsamples 1\ntick_ns 1\nmean_ns {mean}\n"
                + "".join(f"{f}_ns {value}\n" for f in (
                    "min", "p50", "p90", "p99", "p99.9", "p99.99", "max"))
                + f"bucket {value} {value} 1\nend\n")
    return loop("yield", mean, int(mean)) + loop("floor", 20, 20)


class Stopped(Exception):
    """What a stand-in's progress raises to end a run early."""


class MeasureTest(unittest.TestCase):
    # One session on stand-ins, which every test reads, taken once.
    @classmethod
    def setUpClass(cls):
        folder = tempfile.TemporaryDirectory()
        cls.addClassCleanup(folder.cleanup)
        cls.log = os.path.join(folder.name, "log")

        def program(name, text):
            return [standins.program(
                os.path.join(folder.name, name),
                f"echo {name} $1 $(sed -n "
                f"'s/^Cpus_allowed_list:\\t//p' /proc/$$/status) "
                f">> {cls.log}\n{text}")]

        # 1250 ns a yield (1000 with a count of 10); the reference 1000 ns;
        # the null call 500 ns; the probe's yields 1300 ns, less its floor
        # of 20.
        cls.programs = {
            "quorvel": program("quorvel", (
                "rate=800000; [ \"$1\" = 10 ] && rate=1000000\n"
                "s=$(awk \"BEGIN {printf \\\"%.6f\\\", $1 / $rate}\")\n"
                "printf 'This program did %s reschedules in %s seconds "
                "or \\n    %s iterations/second\\n' \"$1\" $s $rate\n"
                "exec sleep 10")),
            "reference": program("reference",
                                 'echo "$1 yields in $(($1 * 1000)) ns"'),
            "null_call": program("null_call",
                                 'echo "$1 calls in $(($1 * 500)) ns"'),
            "probe": program("probe",
                             f"printf '{probe_output(1300.0)}'"),
        }
        cpu = max(os.sched_getaffinity(0))
        listed = scenarios.listed(sorted(os.sched_getaffinity(0)))
        cls.chosen = {name: listed[name] for name in
                      ("offer.unpinned", f"offer.cpu{cpu}", "switch")}
        cls.said = []
        cls.taken = session.Session(3)
        found = plain.sections(cls.chosen, SIZES)
        plain.take_rounds(cls.taken, cls.chosen, cls.programs, SIZES,
                   lambda text, share=None: cls.said.append(text), found)
        cls.found = plain.summarize(found, cls.chosen)
        with open(cls.log) as f:
            cls.lines = [line.split() for line in f]

    def logged(self):
        """What the programs logged in the session every test reads."""
        return self.lines

    def test_every_scenario_in_every_round_in_a_rotated_order(self):
        names = list(self.chosen)
        self.assertEqual(self.said, [
            f"round {k + 1} of 3: {name}" for k in range(3)
            for name in session.rotated(names, k)])
        for name, record in self.found["scenarios"].items():
            with self.subTest(name=name):
                runs = SIZES[self.chosen[name].kind]["runs"]
                self.assertEqual([r["round"] for r in record["runs"]],
                                 [k for k in range(3) for _ in range(runs)])
                probes = 2 if name == "switch" else 1
                self.assertEqual([r["round"] for r in record["probe"]["runs"]],
                                 [k for k in range(3) for _ in range(probes)])
        times = sorted(r["t"] for record in self.found["scenarios"].values()
                       for r in record["runs"])
        self.assertEqual(times, sorted(set(times)))  # each its own moment

    def test_quorvel_takes_turns_with_the_reference_and_the_null_call(self):
        # The unpinned offer's runs of 2000, free to run on any CPU:
        # Quorvel, the reference and the null call in turn, each pair of
        # them in ABBA order.
        everywhere = sorted(self.logged())[0][2]  # the probe's, unpinned
        offer = [name[0] for name, count, cpus in self.logged()
                 if count == "2000" and cpus == everywhere]
        self.assertEqual("".join(offer),
                         "qrn" "nrq" "rnq" "qnr" "nqr" "rqn")
        pairs = self.found["fidelity"]["pairs"]
        self.assertEqual([p["first"][0] for p in pairs], list("qrrqqr"))
        self.assertEqual([p["round"] for p in pairs], [0, 0, 1, 1, 2, 2])
        self.assertAlmostEqual(self.found["fidelity"]["ratio"], 0.8)
        self.assertEqual(self.found["fidelity"]["runs"], 6)
        calls = self.found["scenarios"]["offer.unpinned"]["null_call"]
        self.assertEqual([p["first"][0] for p in calls["pairs"]],
                         list("qccqcq"))
        # Pinned, the null call runs on the scenario's CPU: in the pinned
        # offer and the switch, both on the last CPU.
        cpu = max(os.sched_getaffinity(0))
        pinned = [name for name, count, cpus in self.logged()
                  if name == "null_call" and cpus == str(cpu)]
        self.assertEqual(len(pinned), 6 + 3)
        calls = self.found["scenarios"][f"offer.cpu{cpu}"]["null_call"]
        self.assertEqual([p["first"][0] for p in calls["pairs"]],
                         list("qcqcqc"))

    def test_what_the_runs_come_to(self):
        offer = self.found["scenarios"]["offer.unpinned"]
        self.assertEqual(offer["summary"]["median"], 1250.0)
        self.assertEqual(offer["summary"]["runs"], 6)
        # The probe's mean less its floor against Quorvel's, round by round.
        self.assertAlmostEqual(offer["probe"]["summary"]["ratio"], 1.024)
        # The null call: 500 ns of the yield's 1250, 750 beyond it.
        calls = offer["null_call"]["summary"]
        self.assertEqual(calls["call"]["median"], 500.0)
        self.assertEqual(calls["beyond"]["median"], 750.0)
        self.assertEqual(calls["calls"]["median"], 2.5)
        self.assertEqual(calls["share"], 0.4)
        # Two loops of 2000 yields in 2.5 ms each make 4000 hand-overs of
        # 625 ns; a probe's yield is two of them.
        switch = self.found["scenarios"]["switch"]
        self.assertAlmostEqual(switch["summary"]["median"], 625.0)
        self.assertAlmostEqual(switch["probe"]["summary"]["ratio"],
                               1280 / 1250)
        self.assertAlmostEqual(
            switch["null_call"]["summary"]["beyond"]["median"], 125.0)
        self.assertEqual(len(switch["solo_fraction"]), 3)
        cold = self.found["cold_start"]
        self.assertEqual((cold["zero_runs"], cold["zero_reported_zero"]),
                         (6, 6))
        self.assertEqual(cold["ten_ratio"], 10000 / 12500)
        self.assertEqual(self.taken.described()["rounds"], 3)

    def test_a_run_ended_early_keeps_what_was_taken(self):
        # Ended in the second round, before the switch's turn: the
        # switch has one round, the others two, and the first scenario
        # of the round (offer.cpuN) has its runs of the second round.
        taken = session.Session(3)
        found = plain.sections(self.chosen, SIZES)

        def progress(text, share=None):
            if text.startswith("round 2") and text.endswith("switch"):
                raise Stopped
        with self.assertRaises(Stopped):
            plain.take_rounds(taken, self.chosen, self.programs, SIZES, progress,
                       found)
        kept = plain.summarize(found, self.chosen)
        rounds = {name: {r["round"] for r in record["runs"]}
                  for name, record in kept["scenarios"].items()}
        cpu = max(os.sched_getaffinity(0))
        self.assertEqual(rounds, {"offer.unpinned": {0}, "switch": {0},
                                  f"offer.cpu{cpu}": {0, 1}})
        # Nothing taken of a scenario: it is left out, not summed up.
        untaken = plain.summarize(plain.sections(self.chosen, SIZES),
                                  self.chosen)
        self.assertEqual(untaken, {"scenarios": {}})


def moving(values):
    """A scenario's record: `values` a list of each round's runs."""
    return {"runs": [{"value": v, "round": k, "t": 10.0 * k + i}
                     for k, round_ in enumerate(values)
                     for i, v in enumerate(round_)]}


class PairsTest(unittest.TestCase):
    def test_quorvel_against_the_reference_with_the_pairs_interval(self):
        # Quorvel 2% slower a yield in every pair, give or take 1%, on a
        # machine that moves by a third from pair to pair.
        pairs = [{"quorvel": 1020.0 * m * (1.01 if i % 2 else 0.99),
                  "reference": 1000.0 * m}
                 for i, m in enumerate([1.0, 1.3, 0.9, 1.2, 1.0, 1.1])]
        got = plain._pairs_summary(pairs)
        self.assertAlmostEqual(got["ratio"], 1 / 1.02, delta=0.002)
        self.assertLess(got["ratio_low"], got["ratio"])
        self.assertLess(got["ratio"], got["ratio_high"])
        self.assertLess(got["ratio_high"], 1.0)
        self.assertEqual(got["runs"], 6)
        # Best against best: the fastest reference over the fastest Quorvel.
        self.assertAlmostEqual(got["ratio_best"], 900.0 / (1020.0 * 0.9
                                                          * 0.99))

    def test_a_yield_no_longer_than_the_call_has_no_time_below_zero(self):
        # Under Wine a call may cost more than a yield: no logarithm of a
        # negative time, no part beyond the call said below zero, and the
        # rest still summed up.
        cases = [
            # (yield, call) of each round's pair: beyond's median, at 0
            ([(300.0, 200.0), (300.0, 310.0)], 45.0, False),
            ([(300.0, 305.0), (300.0, 310.0)], 0.0, True),
        ]
        for given, beyond, at_zero in cases:
            with self.subTest(given=given):
                pairs = [{"round": k, "quorvel": q, "call": c}
                         for k, (q, c) in enumerate(given)]
                got = plain.calls_summary(pairs)
                self.assertAlmostEqual(got["beyond"]["median"], beyond)
                self.assertEqual(got["beyond"]["at_zero"], at_zero)
                self.assertEqual(got["beyond"]["median_low"], 0.0)
                self.assertAlmostEqual(got["call"]["median"],
                                       (given[0][1] + given[1][1]) / 2)


class WaitsTest(unittest.TestCase):
    def test_the_share_that_waited_and_a_waits_median_by_round(self):
        def run(k, quick, waits):
            buckets = [[400, 403, quick]] + [[w, w + 31, 1] for w in waits]
            return {"round": k, "yield": {"samples": quick + len(waits),
                                          "buckets": buckets}}
        # 0.4 ms is a yield preempted, not a wait of a slice.
        runs = [run(0, 3, [4_000_000]),
                run(1, 2, [400_000, 4_000_000, 8_000_000])]
        got = plain.waits_summary(runs)
        self.assertEqual(got["waited"]["median"], (0.25 + 0.4) / 2)
        self.assertEqual(got["waited"]["units"], 2)
        self.assertEqual(got["wait"]["median"], 4_000_031)
        # Of three waits, the middle one is the median.
        three = plain.waits_summary([run(0, 1, [4_000_000, 6_000_000,
                                               8_000_000])])
        self.assertEqual(three["wait"]["median"], 6_000_031)
        # A yield of exactly half a millisecond waited; one just short of
        # it did not.
        edge = plain.waits_summary([run(0, 2, [499_968, 500_000])])
        self.assertEqual(edge["waited"]["median"], 0.25)
        # A round in which no yield waited gives no wait: no figure.
        self.assertIsNone(plain.waits_summary(runs + [run(2, 4, [])])["wait"])
        self.assertIsNone(
            plain.waits_summary(runs + [run(2, 4, [])])["waited"])


class DriftTest(unittest.TestCase):
    def test_the_rounds_relative_time_from_the_scenarios_that_move(self):
        # Each round 10% slower than the one before, in both scenarios.
        found = {
            "offer.cpu0": moving([[1000.0, 1000.0], [1100.0, 1100.0],
                                  [1210.0, 1210.0]]),
            "switch": moving([[5000.0], [5500.0], [6050.0]]),
            # A slice does not move with the machine: left out.
            "slice": moving([[1.4e6], [0.7e6], [2.8e6]]),
        }
        drift = plain.drift(found, ["offer.cpu0", "switch"])
        self.assertAlmostEqual(drift["spread"], 0.21)
        self.assertEqual([round(r["relative_time"], 6)
                          for r in drift["rounds"]],
                         [round(1 / 1.1, 6), 1.0, 1.1])
        self.assertEqual([(r["from"], r["to"]) for r in drift["rounds"]],
                         [(0.0, 1.0), (10.0, 11.0), (20.0, 21.0)])

    def test_nothing_to_say_with_one_round_or_no_moving_scenario(self):
        one = {"offer.cpu0": moving([[1000.0, 1100.0]])}
        self.assertIsNone(plain.drift(one, ["offer.cpu0"]))
        self.assertIsNone(plain.drift(
            {"slice": moving([[1.0], [2.0]])}, ["offer.cpu0"]))


if __name__ == "__main__":
    unittest.main()
