"""The runner's checks of fidelity, each at and past its threshold."""

import copy
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..",
                                "bench"))
import checks  # noqa: E402

# A clean run: every figure on the right side of its threshold.
CLEAN = {
    "fidelity": {"ratio_median_of_pairs": 0.98},
    "cold_start": {"zero_runs": 51, "zero_reported_zero": 49,
                   "ten_median_ns": 15000.0, "ten_ratio": 1.5,
                   "reference_ten_median_ns": 10000.0},
    "process": {"wall_ratio": 1.1, "quorvel": {"peak_rss_kib": 1535}},
}


def changed(path, value):
    results = copy.deepcopy(CLEAN)
    *keys, last = path.split(".")
    target = results
    for key in keys:
        target = target[key]
    target[last] = value
    return results


class FidelityTest(unittest.TestCase):
    def test_each_figure_warns_just_past_its_threshold(self):
        cases = [
            ("fidelity.ratio_median_of_pairs", 0.979, "fidelity",
             "Quorvel's rate is 0.979 of the reference loop's (median of "
             "pairs, below 0.98)"),
            ("cold_start.zero_reported_zero", 48, "cold start",
             "Quorvel 0 reported more than 0.000000 s in 3 of 51 runs (over "
             "2 of 51): a first-time cost inside the timed loop"),
            ("cold_start.ten_ratio", 1.51, "cold start",
             "Quorvel 10 took 1.51 times ten steady yields (over 1.5)"),
            ("process.wall_ratio", 1.11, "process",
             "the usage path took 1.110 times a C program"),
            ("process.quorvel.peak_rss_kib", 1536, "process",
             "peak resident memory is 1536 KiB"),
        ]
        self.assertEqual(checks.fidelity(CLEAN), [])
        for path, value, about, text in cases:
            with self.subTest(path=path):
                found = checks.fidelity(changed(path, value))
                self.assertEqual(len(found), 1, found)
                self.assertEqual(found[0][0], about)
                self.assertIn(text, found[0][1])

    def test_cold_start_share_scales_with_the_runs(self):
        # More than 2 of 51: 1 of 10 is already past it.
        cases = [(10, 10, False), (10, 9, True), (102, 98, False),
                 (102, 97, True)]
        for runs, zero, warned in cases:
            with self.subTest(runs=runs, zero=zero):
                results = changed("cold_start.zero_runs", runs)
                results["cold_start"]["zero_reported_zero"] = zero
                self.assertEqual(bool(checks.fidelity(results)), warned)

    def test_under_wine_ten_yields_are_judged_against_the_reference(self):
        # Twice the steady yields is normal there, as for the bare loop.
        wine = changed("cold_start.ten_ratio", 2.5)
        self.assertEqual(checks.fidelity(wine, windows=True), [])
        self.assertEqual(len(checks.fidelity(wine)), 1)
        slow = changed("cold_start.ten_median_ns", 15100.0)
        self.assertEqual(checks.fidelity(slow, windows=True), [(
            "cold start",
            "Quorvel 10 took 1.51 times the reference loop's ten in a fresh "
            "process (over 1.5): a first-time cost inside the timed loop, "
            "unless the machine was busy")])

    def test_a_result_without_a_section_is_not_judged_on_it(self):
        self.assertEqual(checks.fidelity({}), [])


class SoloTest(unittest.TestCase):
    def test_warns_when_any_pair_ran_alone_past_one_percent(self):
        cases = [([0.001, 0.01, 0.004], None),
                 ([0.001, 0.0101, 0.004],
                  "one process ran alone for up to 1.0% of the interval "
                  "(over 1%): the figure mixes in lone yields"),
                 ([0.2], "up to 20.0% of the interval")]
        for solos, expected in cases:
            with self.subTest(solos=solos):
                warning = checks.solo_warning(solos)
                if expected is None:
                    self.assertIsNone(warning)
                else:
                    self.assertIn(expected, warning)


class SteadinessTest(unittest.TestCase):
    def test_collects_each_scenarios_warnings_in_order(self):
        scenarios = {"offer.cpu0": {"warning": "too unsteady"},
                     "offer.cpu1": {"warning": None,
                                    "probe": {"warning": None}},
                     "switch": {"warning": "few runs", "solo_warning": "solo",
                                "probe": {"warning": "probe too slow"}}}
        self.assertEqual(checks.steadiness(scenarios), [
            ("offer.cpu0", "too unsteady"), ("switch", "few runs"),
            ("switch", "solo"), ("switch", "probe too slow")])


if __name__ == "__main__":
    unittest.main()
