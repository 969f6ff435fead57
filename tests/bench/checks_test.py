"""The runner's checks of fidelity, each at and past its threshold."""

import copy
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..",
                                "bench"))
import checks  # noqa: E402
import session  # noqa: E402
import stats  # noqa: E402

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


def rounds(*values):
    """A scenario's record whose rounds hold these runs, summed up."""
    runs = [{"value": v, "round": k, "t": 10.0 * k}
            for k, round_ in enumerate(values) for v in round_]
    return {"runs": runs, "summary": stats.describe(
        [list(round_) for round_ in values])}


def drift(*relative, spread=None):
    """The drift of rounds of these relative times, 10 s each."""
    return {"rounds": [{"round": k, "from": 10.0 * k, "to": 10.0 * k + 9,
                        "relative_time": t} for k, t in enumerate(relative)],
            "spread": spread or max(relative) / min(relative) - 1}


class DriftTest(unittest.TestCase):
    def test_said_once_past_its_threshold_with_when(self):
        cases = [(drift(1.0, 1.1, 1.0, spread=0.1), None),
                 (drift(1.0, 1.1, 1.0, spread=0.1001), "moved by 10%"),
                 (drift(1.2, 1.0, 0.96), "moved by 25% during the run: a "
                  "yield took 25% longer in the round at 0-9 s than in the "
                  "one at 20-29 s"),
                 (None, None)]
        for given, expected in cases:
            with self.subTest(given=given):
                warning = checks.drift_warning(given)
                if expected is None:
                    self.assertIsNone(warning)
                else:
                    self.assertIn(expected, warning)
                    self.assertIn("run.py ab", warning)

    def test_one_warning_for_the_machine_not_one_per_scenario(self):
        # Two scenarios that move with the machine, 20% slower in the
        # middle round, each steady within its rounds.
        results = {
            "scenarios": {
                "offer.cpu0": rounds([1000.0, 1001.0], [1200.0, 1201.0],
                                     [1000.0, 1002.0]),
                "switch": rounds([5000.0, 5004.0], [6000.0, 6003.0],
                                 [5001.0, 5000.0]),
            },
            "drift": drift(1.0, 1.2, 1.0)}
        self.assertEqual(
            [about for about, _ in checks.warnings(results, ["offer.cpu0",
                                                             "switch"])],
            ["machine"])

    def test_a_scenario_that_moves_apart_from_the_machine_is_named(self):
        results = {
            "scenarios": {
                "offer.cpu0": rounds([1000.0, 1001.0], [1200.0, 1201.0],
                                     [1000.0, 1002.0]),
                "offer.cpu1": rounds([1000.0, 1001.0], [1000.0, 1001.0],
                                     [1300.0, 1302.0]),
                "switch": rounds([5000.0, 5004.0], [6000.0, 6003.0],
                                 [5001.0, 5000.0]),
            }}
        moving = list(results["scenarios"])
        results["drift"] = session.drift(results["scenarios"], moving)
        found = checks.warnings(results, moving)
        self.assertEqual([about for about, _ in found],
                         ["machine", "offer.cpu1"])
        self.assertIn("beyond the machine's drift", found[1][1])

    def test_a_scenario_that_does_not_move_with_the_machine_is_judged_alone(
            self):
        steady = rounds([1.40e6, 1.41e6], [1.40e6, 1.40e6], [1.41e6, 1.40e6])
        split = rounds([2.0e6, 2.2e6], [2.1e6, 1.2e3], [2.0e6, 2.3e6])
        for record, expected in ((steady, None), (split, "CV")):
            with self.subTest(expected=expected):
                warning = checks.steadiness("slice", record, drift(1.0, 1.3,
                                                                   1.0), False)
                if expected is None:
                    self.assertIsNone(warning)
                else:
                    self.assertIn(expected, warning)
                    self.assertNotIn("beyond the machine's drift", warning)


class ScenarioWarningsTest(unittest.TestCase):
    def test_each_scenarios_warnings_in_order(self):
        steady = rounds([1000.0, 1001.0], [1000.0, 1002.0])
        unsteady = rounds([1000.0, 1200.0], [1000.0, 1200.0])
        probe = {"summary": {"ratio": 1.3}}
        results = {"scenarios": {
            "offer.cpu0": unsteady,
            "offer.cpu1": dict(steady, probe={"summary": {"ratio": 1.0}}),
            "switch": dict(unsteady, solo_fraction=[0.2], probe=probe)}}
        self.assertEqual(
            [(about, text.split(" (")[0].split(":")[0])
             for about, text in checks.scenarios(results, [])],
            [("offer.cpu0", "too unsteady to quote"),
             ("switch", "too unsteady to quote"),
             ("switch", "one process ran alone for up to 20.0% of the "
                        "interval"),
             ("switch", "the probe's mean less its floor is 1.30 times "
                        "Quorvel's figure")])


if __name__ == "__main__":
    unittest.main()
