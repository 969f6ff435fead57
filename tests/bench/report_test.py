"""The runner's report: times in short units, and the Markdown tables of a
result, whole or of some scenarios only."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..",
                                "bench"))
import report  # noqa: E402

SUMMARY = {"runs": 5, "min": 1211.0, "median": 1255.5, "max": 1300.25,
           "cv": 0.021, "median_low": 1220.0, "median_high": 1290.0,
           "coverage": 0.9375}
PROBE = {"runs": [{}, {}], "summary": {
    "min": 1211, "p50": 1255, "p90": 1271, "p99": 1287, "p99.9": 21400,
    "p99.99": 31100, "max": 1500000, "mean": 1300.4, "floor_mean": 26.0,
    "tick_ns": 100, "less_floor": 1274.4, "ratio": 1.0153}}


def result(**sections):
    return {"build": {"version": "1.0.0"}, "platform": "windows under wine",
            "machine": {"clock_source": "tsc", "kernel": "6.1",
                        "cpu_model": "Example CPU", "online_cpus": "0-1"},
            "scenarios": {"offer.cpu0": {"unit": "ns per yield",
                                         "summary": SUMMARY,
                                         "probe": PROBE}},
            "warnings": [{"about": "offer.cpu0", "text": "too unsteady"}],
            **sections}


class HumanTest(unittest.TestCase):
    def test_units(self):
        cases = [(0, "0 ns"), (1443.4, "1443 ns"), (9999.4, "9999 ns"),
                 (10000, "10.0 µs"), (999949, "999.9 µs"),
                 (1e6, "1.00 ms"), (4014079, "4.01 ms")]
        for ns, text in cases:
            with self.subTest(ns=ns):
                self.assertEqual(report.human(ns), text)


class MarkdownTest(unittest.TestCase):
    def test_tables_of_the_scenarios_run_and_nothing_else(self):
        self.assertEqual(report.markdown(result()), "\n".join([
            "Quorvel 1.0.0 on clock source tsc, Linux 6.1, Example CPU, "
            "CPUs 0-1, under Wine.",
            "",
            "| scenario | unit | runs | min | median | max | CV | 95% "
            "interval of the median |",
            "| --- | --- | --- | --- | --- | --- | --- | --- |",
            "| offer.cpu0 | ns per yield | 5 | 1211.0 | 1255.5 | 1300.2 | "
            "2.1% | [1220.0, 1290.0] (94%) |",
            "",
            "One yield, from the probe (median over its runs; floor: its two "
            "counter reads alone):",
            "",
            "| scenario | runs | min | p50 | p90 | p99 | p99.9 | p99.99 | max "
            "| mean | floor | (mean − floor) / Quorvel |",
            "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | "
            "--- | --- |",
            "| offer.cpu0 | 2 | 1211 ns | 1255 ns | 1271 ns | 1287 ns | "
            "21.4 µs | 31.1 µs | 1.50 ms | 1300 ns | 26 ns | 1.02 |",
            "",
            "Under this platform the counter ticks every 100 ns, so every "
            "interval is a whole number of ticks.",
            "",
            "Warnings: 1.",
            "- offer.cpu0: too unsteady",
            ""]))

    def test_checks_of_fidelity_where_they_ran(self):
        cold = {"zero_reported_zero": 50, "zero_runs": 51,
                "ten_ratio": 1.04, "ten_median_ns": 13000.0,
                "ten_steady_ns": 12500.0, "reference_ten_median_ns": 26000.0}
        text = report.markdown(result(cold_start=cold))
        self.assertIn("| check | figure |\n| --- | --- |\n"
                      "| Quorvel 0 reports 0.000000 s | 50 of 51 runs |\n"
                      "| Quorvel 10 against ten steady yields | 1.04 (13000 "
                      "against 12500 ns) |\n"
                      "| Quorvel 10 against the reference's ten in a fresh "
                      "process | 0.50 (26000 ns) |\n", text)
        # The terminal's text holds the same, and leaves out what did not
        # run (the switch, the clock, the process).
        terminal = report.text(result(cold_start=cold))
        self.assertIn("  Quorvel 0 reports 0.000000 s: 50 of 51 runs\n",
                      terminal)
        self.assertNotIn("one process alone", terminal)
        self.assertNotIn("GetTimeSeconds", terminal)


if __name__ == "__main__":
    unittest.main()
