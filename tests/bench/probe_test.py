"""The runner's reading of the yield probe's output, and its summary of a
scenario's probe runs against Quorvel's figure."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..",
                                "bench"))
from runner.readings import probe  # noqa: E402


def loop(name, mean, figures, buckets, tick=1):
    """A loop's text as the probe prints it."""
    lines = [f"loop {name}", f"samples {sum(b[2] for b in buckets)}",
             f"tick_ns {tick}", f"mean_ns {mean}"]
    lines += [f"{f}_ns {v}" for f, v in zip(probe.FIGURES, figures)]
    lines += [f"bucket {low} {high} {count}" for low, high, count in buckets]
    return "\n".join(lines + ["end"]) + "\n"


YIELD = loop("yield", "1631.2", [1203, 1447, 1503, 2911, 29055, 500223,
                                 869001],
             [[1200, 1207, 900], [1440, 1447, 90], [2904, 2911, 9],
              [868352, 884735, 1]])
FLOOR = loop("floor", "45.3", [20, 29, 31, 31, 31, 31, 2023], [
    [20, 20, 500], [29, 29, 499], [2016, 2031, 1]])


class ParseTest(unittest.TestCase):
    def test_reads_both_loops_exactly(self):
        for text in (YIELD + FLOOR, FLOOR + YIELD,
                     (YIELD + FLOOR).replace("\n", "\r\n"),
                     (YIELD + FLOOR).rstrip("\n")):
            with self.subTest(text=text[:12]):
                got = probe.parse(text)
                self.assertEqual(got["yield"], {
                    "samples": 1000, "tick_ns": 1, "mean_ns": 1631.2,
                    "min_ns": 1203, "p50_ns": 1447, "p90_ns": 1503,
                    "p99_ns": 2911, "p99.9_ns": 29055, "p99.99_ns": 500223,
                    "max_ns": 869001,
                    "buckets": [[1200, 1207, 900], [1440, 1447, 90],
                                [2904, 2911, 9], [868352, 884735, 1]]})
                self.assertEqual(got["floor"]["mean_ns"], 45.3)

    def test_refuses_what_it_cannot_trust_in_one_line(self):
        cases = [
            ("", "not yield and floor"),
            (YIELD, "loops yield, not yield and floor"),
            (YIELD + YIELD, "the probe printed loop yield twice"),
            (YIELD.replace("samples 1000", "samples 999") + FLOOR,
             "buckets do not hold its 999 samples"),
            (YIELD.replace("tick_ns 1\n", "") + FLOOR,
             "expected tick_ns, read 'mean_ns 1631.2'"),
            (YIELD.replace("p90_ns 1503", "p90_ns 1400") + FLOOR,
             "percentiles are out of order"),
            (YIELD.replace("bucket 1440 1447 90\n", "bucket 1440 1447 90\n"
                           "bucket 1440 1447 0\n") + FLOOR,
             "a bucket empty, inverted or out of order"),
            (YIELD.replace("bucket 2904 2911 9", "bucket 1444 1450 9")
             + FLOOR, "a bucket empty, inverted or out of order"),
            (YIELD.replace("bucket 2904 2911 9", "bucket 1447 1450 9")
             + FLOOR, "a bucket empty, inverted or out of order: 'bucket 1447 1450 9'"),
            (YIELD.replace("bucket 2904 2911 9", "bucket 2911 2904 9")
             + FLOOR, "a bucket empty, inverted or out of order: 'bucket 2911 2904 9'"),
            (YIELD.replace("bucket 868352", "bucket 3000 3007 0\n"
                           "bucket 868352") + FLOOR,
             "a bucket empty, inverted or out of order: 'bucket 3000 3007 0'"),
            (YIELD.replace("end\n", "") + FLOOR,
             "expected a bucket or end, read 'loop floor'"),
            (YIELD + FLOOR.replace("end\n", ""), "loop floor has no end"),
            (YIELD + FLOOR + "loop Yield\n", "expected a loop's name"),
            (YIELD.replace("mean_ns 1631.2", "mean_ns -5") + FLOOR,
             "expected mean_ns"),
            (YIELD.replace("p50_ns 1447", "p50_ns 1447 ns") + FLOOR,
             "expected p50_ns"),
            ("loop yield\nsamples 3\n", "ends before tick_ns"),
        ]
        for text, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(probe.ProbeError) as raised:
                    probe.parse(text)
                self.assertIn(message, str(raised.exception))
                self.assertNotIn("\n", str(raised.exception))


def run(mean, floor_mean, p50=1447, tick=1, round_=0, samples=200000):
    return {"round": round_,
            "yield": {"samples": samples, "mean_ns": mean, "tick_ns": tick,
                      "min_ns": 1000,
                      "p50_ns": p50, "p90_ns": 1500, "p99_ns": 3000,
                      "p99.9_ns": 30000, "p99.99_ns": 500000,
                      "max_ns": 900000},
            "floor": {"mean_ns": floor_mean}}


class SummarizeTest(unittest.TestCase):
    def test_medians_over_the_runs(self):
        runs = [run(1400.0, 50.0, p50=1440), run(1300.0, 40.0, p50=1300),
                run(9000.0, 60.0, p50=1500, tick=100)]
        got = probe.summarize(runs, {0: 1250.0})
        self.assertEqual((got["p50"], got["mean"], got["floor_mean"]),
                         (1440, 1400.0, 50.0))
        self.assertEqual(got["less_floor"], 1350.0)
        self.assertEqual(got["tick_ns"], 100)  # the coarsest

    def test_against_quorvel_round_by_round(self):
        # The machine is 20% slower in round 1, for Quorvel and the probe
        # alike: round by round, the probe measures what Quorvel does.
        runs = [run(1050.0, 50.0, round_=0), run(1250.0, 50.0, round_=1),
                run(1050.0, 50.0, round_=2)]
        got = probe.summarize(runs, {0: 1000.0, 1: 1200.0, 2: 1000.0})
        self.assertEqual(got["ratio"], 1.0)
        # A round without Quorvel's figure is left out.
        self.assertEqual(probe.summarize(runs, {1: 1200.0})["ratio"], 1.0)

    def test_a_percentile_needs_ten_yields_beyond_it_in_every_run(self):
        cases = [((20, 20), "p50", True), ((19, 2000), "p50", False),
                 ((1000, 999), "p99", False), ((1000, 1000), "p99", True),
                 ((9999, 50000), "p99.9", False),
                 ((100000, 100000), "p99.99", True)]
        for samples, figure, shown in cases:
            with self.subTest(samples=samples, figure=figure):
                got = probe.summarize([run(1300.0, 50.0, samples=n)
                                       for n in samples], {0: 1250.0})
                self.assertEqual(got[figure] is not None, shown)
                # The smallest and the largest are always there.
                self.assertEqual((got["min"], got["max"]), (1000, 900000))
        self.assertEqual([probe.needed(p) for p in probe.PERCENTILES],
                         [20, 100, 1000, 10000, 100000])

    def test_warns_only_past_the_ratio_either_way(self):
        # Printed with the decimals it takes to differ from the threshold.
        cases = [(1150.0, None), (1150.1, "1.1501 times Quorvel's figure "
                                          "(over 1.15)"),
                 (1300.0, "1.30 times Quorvel's figure (over 1.15)"),
                 (870.0, None),
                 (869.5, "0.8695 times Quorvel's figure (under 0.870): the "
                         "two measured different things"),
                 (270.0, "0.27 times Quorvel's figure (under 0.870)")]
        for mean, expected in cases:
            with self.subTest(mean=mean):
                summary = probe.summarize([run(mean + 50.0, 50.0)],
                                          {0: 1000.0})
                warning = probe.ratio_warning(summary)
                if expected is None:
                    self.assertIsNone(warning)
                else:
                    self.assertIn(expected, warning)

    def test_no_ratio_without_a_figure_of_quorvel(self):
        for quorvel in ({0: 0.0}, {}):
            with self.subTest(quorvel=quorvel):
                summary = probe.summarize([run(1400.0, 50.0)], quorvel)
                self.assertIsNone(summary["ratio"])
                self.assertIsNone(probe.ratio_warning(summary))


if __name__ == "__main__":
    unittest.main()
