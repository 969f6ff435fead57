"""The runner's checks of fidelity, each at and past its threshold."""

import copy
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..",
                                "bench"))
from runner.scenarios import saturated, switch
from runner.verdict import checks  # noqa: E402
from runner.measure import plain  # noqa: E402
from runner import scenarios  # noqa: E402
from runner import stats  # noqa: E402
import fifteen  # noqa: E402

# A clean run: every figure on the right side of its threshold.
CLEAN = {
    "fidelity": {"runs": 12, "ratio": 0.97, "ratio_low": 0.95,
                 "ratio_high": 0.98},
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
            ("fidelity.ratio_high", 0.979, "fidelity",
             "Quorvel's rate is 0.970 of the reference loop's over 12 pairs "
             "(95% interval [0.950, 0.979], below 0.98)"),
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
    def test_warns_when_the_median_run_ran_alone_past_one_percent(self):
        cases = [([0.001, 0.01, 0.3], None),
                 ([0.001, 0.0101, 0.3],
                  "one process ran alone for 1.01% of the interval in the "
                  "median run (over 1%; 30.0% at most): the figure mixes in "
                  "lone yields"),
                 ([0.2], "for 20.0% of the interval")]
        for solos, expected in cases:
            with self.subTest(solos=solos):
                warning = switch.solo_warning(solos)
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


LISTED = scenarios.listed([0, 1])
STEADY = {"within_cv": 0.01, "half_width": 0.01}
# What an idle machine shows, for the tests: rounds within 10%, runs within
# a round to a CV of 5%, figures to ±2%.
IDLE = {"drift": 0.10, "within_cv": 0.05, "half_width": 0.02}


class MachineTest(unittest.TestCase):
    def test_said_once_past_each_threshold_with_when(self):
        cases = [
            (drift(1.0, 1.1, 1.0, spread=0.1), STEADY, None),
            (drift(1.0, 1.1, 1.0, spread=0.1001), STEADY,
             "a yield took 10.01% longer in its slowest round (10-19 s) than "
             "in its fastest (0-9 s)"),
            (drift(1.2, 1.0, 0.96), STEADY,
             "a yield took 25% longer in its slowest round (0-9 s) than in "
             "its fastest (20-29 s)"),
            (None, {"within_cv": 0.05, "half_width": 0.02}, None),
            (None, {"within_cv": 0.0501, "half_width": 0.02},
             "runs a second apart differed by a CV of 5.01%"),
            (None, {"within_cv": None, "half_width": 0.0201},
             "a figure is known to ±2.01% (the median over the scenarios)"),
            (None, {"within_cv": None, "half_width": 1.0},
             "a figure is known to ±100% (the median over the scenarios)"),
            (None, {"within_cv": None, "half_width": 80.6},
             "a figure is known to within a factor of 82 of its median"),
            (None, {"within_cv": None, "half_width": None}, None),
        ]
        for given, machine, expected in cases:
            with self.subTest(given=given, machine=machine):
                warning = checks.machine_warning(given, machine, IDLE)
                if expected is None:
                    self.assertIsNone(warning)
                else:
                    self.assertIn(expected, warning)
                    self.assertTrue(warning.startswith(
                        "the machine was more unsteady than an idle one "
                        "during the run, in every scenario alike: "), warning)
                    self.assertIn("(an idle machine: rounds within 10%, a CV "
                                  "within 5%, figures to ±2%)", warning)
                    self.assertIn("run.py ab", warning)

    def test_one_warning_for_the_machine_not_one_per_scenario(self):
        # Three scenarios that move with the machine, 20% slower in the
        # middle round, each steady within its rounds.
        results = {
            "scenarios": {
                "offer.cpu0": rounds([1000.0, 1001.0], [1200.0, 1201.0],
                                     [1000.0, 1002.0]),
                "offer.cpu1": rounds([1100.0, 1101.0], [1320.0, 1322.0],
                                     [1100.0, 1101.0]),
                "switch": rounds([5000.0, 5004.0], [6000.0, 6003.0],
                                 [5001.0, 5000.0]),
            }}
        results["drift"] = plain.drift(results["scenarios"],
                                       list(results["scenarios"]))
        results["drift"]["spread"] = max(results["drift"]["spread"],
                                         2 * checks.MACHINE_MAX["drift"])
        found = checks.warnings(results, LISTED)
        self.assertEqual([about for about, _ in found], ["machine"], found)

    def test_a_scenario_unsteady_beyond_the_machine_is_named(self):
        # offer.cpu1's rounds move three times as far as the others'.
        results = {
            "scenarios": {
                "offer.cpu0": rounds([1000.0, 1001.0], [1100.0, 1101.0],
                                     [1000.0, 1002.0]),
                "offer.cpu1": rounds([1000.0, 1001.0], [1000.0, 1001.0],
                                     [1300.0, 1302.0]),
                "switch": rounds([5000.0, 5004.0], [5500.0, 5503.0],
                                 [5001.0, 5000.0]),
            }}
        found = checks.of_scenarios(results, LISTED)
        self.assertEqual([about for about, _ in found], ["offer.cpu1"])
        self.assertIn("beyond the machine's own", found[0][1])

    def test_beyond_the_machine_is_past_twice_its_figure(self):
        # Rounds of 1000 and 1100 ns: median known to ±13.5%.
        record = rounds([1000.0, 1000.0], [1100.0, 1100.0])
        width = stats.half_width(record["summary"])
        for machine_width, warned in ((width / 2.01, True),
                                      (width / 1.99, False)):
            with self.subTest(machine_width=machine_width):
                warning = checks.steadiness(record, {
                    "within_cv": 0.0, "half_width": machine_width})
                self.assertEqual(warning is not None, warned, warning)

    def test_a_scenario_that_does_not_move_with_the_machine_is_judged_alone(
            self):
        machine = {"within_cv": 0.2, "half_width": 0.5}
        steady = rounds([1.40e6, 1.41e6], [1.40e6, 1.40e6], [1.41e6, 1.40e6])
        shaken = rounds([1.40e6, 1.41e6], [1.95e6, 1.70e6], [1.41e6, 1.40e6])
        self.assertIsNone(checks.steadiness(steady))
        warning = checks.steadiness(shaken)
        self.assertIn("its runs within a round spread by CV 6.6% > 5.0%",
                      warning)
        self.assertNotIn("beyond the machine's own", warning)
        # The same, held against an unsteady machine, says nothing.
        self.assertIsNone(checks.steadiness(shaken, machine))

    def test_the_machine_is_judged_by_the_steady_scenarios_that_move(self):
        # The pinned offers and every switch the registry lists: not the
        # unpinned offer, the sweep, nor the kinds whose yields wait.
        switches = [name for name in LISTED if name.split(".")[0] == "switch"]
        self.assertEqual(checks.judged(LISTED),
                         ["offer.cpu0", "offer.cpu1"] + switches)
        self.assertIn("switch.fifo", switches)


class SplitTest(unittest.TestCase):
    def test_a_saturated_run_that_waited_no_slice(self):
        cases = [
            ([2.0e6, 2.1e6, 1.9e6, 2.3e6], None),
            ([2.0e6, 2.1e6, 1.9e6, 0.21e6], None),  # a tenth of the median
            ([2.0e6, 2.1e6, 1.9e6, 1.2e3], "1 of 4 runs waited no time slice "
                                           "(1.2 µs a yield at most, against "
                                           "a median of 1.95 ms)"),
        ]
        for values, expected in cases:
            with self.subTest(values=values):
                warning = saturated.spread_warning(rounds(values))
                if expected is None:
                    self.assertIsNone(warning)
                else:
                    self.assertIn(expected, warning)


class ScenarioWarningsTest(unittest.TestCase):
    def test_each_scenarios_warnings_in_order(self):
        steady = rounds([1000.0, 1001.0], [1000.0, 1002.0])
        unsteady = rounds([1000.0, 1200.0], [1000.0, 1200.0])
        probe = {"summary": {"ratio": 1.3}}
        results = {"scenarios": {
            # Unpinned runs need not agree: no word of its spread.
            "offer.unpinned": unsteady,
            "offer.cpu0": unsteady,
            "offer.cpu1": dict(steady, probe={"summary": {"ratio": 1.0}}),
            "switch": dict(steady, solo_fraction=[0.2, 0.02, 0.001],
                           probe=probe),
            "saturated": rounds([2.0e6, 1.1e3], [2.1e6, 1.9e6])}}
        self.assertEqual(
            [(about, text.split(" (")[0].split(":")[0])
             for about, text in checks.of_scenarios(results, LISTED)],
            [("offer.cpu0", "too unsteady to quote"),
             ("switch", "one process ran alone for 2.0% of the interval in "
                        "the median run"),
             ("switch", "the probe's mean less its floor is 1.30 times "
                        "Quorvel's figure"),
             ("saturated", "1 of 4 runs waited no time slice")])

    def test_a_quick_run_says_once_that_it_judges_no_steadiness(self):
        results = {"scenarios": {"offer.cpu0": rounds([1000.0, 1200.0]),
                                 "switch": dict(rounds([5000.0, 5001.0]),
                                                solo_fraction=[0.5])},
                   "drift": drift(1.0, 1.5)}
        self.assertEqual(
            [about for about, _ in checks.warnings(results, LISTED,
                                                   quick=True)],
            ["quick run"])


class ApartWarningTest(unittest.TestCase):
    def document(self, slower, topology=None, seed=3):
        import random
        import apart_study
        sweep = apart_study.session(8, random.Random(seed), slower=slower)
        found = {}
        for c, rounds in sweep.items():
            found[f"offer.cpu{c}"] = {"runs": [
                {"value": v, "round": k, "t": 0.0}
                for k, values in rounds.items() for v in values],
                "summary": stats.describe(list(rounds.values()))}
        return {"machine": {"topology": topology} if topology else {},
                "scenarios": found}

    def test_one_line_for_the_cpus_that_lie_apart_with_what_differs(self):
        self.assertIsNone(checks.apart_warning(self.document(0.0)))
        cases = [
            (None, "a CPU lies apart from the other CPUs, round by round: "
                   "CPU 0 +1"),
            ({"isolated": "0", "nohz_full": "", "nodes": ["0-7"]},
             "CPU 0 +1"),
            ({"isolated": "0", "nohz_full": "0", "nodes": ["0-1", "2-7"]},
             "(isolated, nohz_full, node 0)"),
        ]
        for topology, said in cases:
            with self.subTest(topology=topology):
                text = checks.apart_warning(self.document(0.15, topology))
                self.assertIn(said, text)
        found = checks.warnings(self.document(0.15), LISTED_EIGHT)
        self.assertEqual([about for about, _ in found
                          if about == "CPUs"], ["CPUs"])


LISTED_EIGHT = scenarios.listed(list(range(8)))


class ManyOffersTest(unittest.TestCase):
    def test_the_pinned_offers_are_judged_together(self):
        # Runs within a round by a CV of 2.0%, 5.4% (just past the limit)
        # or 15.7% (far past it), in three like rounds.
        spread = {"quiet": [1000.0, 1028.6], "past": [1000.0, 1080.0],
                  "far": [1000.0, 1250.0]}
        cases = [
            # Of eight CPUs, three just past the limit is what chance gives
            # the most unsteady of many: no warning, where alone each was.
            (["past"] * 3 + ["quiet"] * 5, []),
            (["far"] + ["quiet"] * 7, ["offer.cpu0"]),
            (["far", "past"] + ["quiet"] * 6, ["offer.cpu0"]),
            # Two pinned offers are judged one by one, as before.
            (["past", "quiet"], ["offer.cpu0"]),
        ]
        for shape, warned in cases:
            with self.subTest(shape=shape):
                results = {"scenarios": {
                    f"offer.cpu{cpu}": rounds(*[spread[what]] * 3)
                    for cpu, what in enumerate(shape)}}
                results["scenarios"]["switch"] = rounds(
                    *[[5000.0, 5143.0]] * 3)
                found = checks.of_scenarios(results, LISTED_EIGHT)
                self.assertEqual([about for about, _ in found], warned)

    def test_the_fifteen_cpu_machines_idle_run(self):
        # The runner before the sweep warned of 3 of its 15 pinned offers
        # (CV 5.2-5.5% against 5.0%); judged together, none.
        document = fifteen.document("whole-cpus-0-14")
        stored = [w["about"] for w in document["warnings"]]
        self.assertEqual([a for a in stored if a.startswith("offer.")],
                         ["offer.cpu4", "offer.cpu10", "offer.cpu11"])
        found = checks.of_scenarios(document,
                                    scenarios.listed(list(range(15))))
        self.assertEqual([a for a, _ in found if a.startswith("offer.")],
                         [])

    def test_the_median_cpu_unsteady_warns_of_each(self):
        found = checks.steadiness_together(
            {f"offer.cpu{cpu}": rounds([1000.0, 1000.0], [1000.0, 1000.0],
                                       [1100.0, 1100.0])
             for cpu in range(4)}, LISTED_EIGHT, {})
        self.assertEqual(sorted(found), [f"offer.cpu{cpu}"
                                         for cpu in range(4)])
        self.assertTrue(all("too unsteady to quote" in text
                            for text in found.values()))


class ApartCausesTest(unittest.TestCase):
    def test_what_the_sweep_measured_on_the_cpu_named(self):
        import random
        import apart_study
        sweep = apart_study.session(8, random.Random(3), slower=0.15)
        runs = [{"cpu": c, "round": k, "value": v, "t": 0.0}
                for c, rounds in sweep.items()
                for k, values in rounds.items() for v in values]
        cases = [
            # The call as much slower, and many more interrupts.
            (2.0, 400, ["(400 interrupts a round against 60, its null call "
                        "as much slower: the whole CPU, not its scheduler)"]),
            # The call no slower: the yield's own.
            (2.3, 60, ["CPU 0 +1", "CPU 0 +1"]),
        ]
        for calls, interrupts, said in cases:
            with self.subTest(calls=calls, interrupts=interrupts):
                figures = {str(c): {"median": 1.0, "calls": 2.0,
                                    "interrupts": 60} for c in sweep}
                figures["0"] = {"median": 1.15, "calls": calls,
                                "interrupts": interrupts}
                text = checks.apart_warning({"scenarios": {"sweep": {
                    "runs": runs, "cpus": figures}}})
                for words in said:
                    self.assertIn(words, text)
                if interrupts == 60:
                    self.assertNotIn("interrupts a round", text)
                    self.assertNotIn("null call", text)


class ManySlicesTest(unittest.TestCase):
    def test_a_side_whose_waits_were_many_slices_is_said_so(self):
        def record(a_wait, b_wait):
            def run(wait):
                return [{"yield": {"samples": 100, "buckets": [
                    [1300, 1300, 65], [wait, wait, 35]]}}]
            return {"pairs": [], "probe": {"pairs": [
                {"A": run(a_wait), "B": run(b_wait)}] * 3}}
        cases = [
            (4.0e6, 4.0e6, None),
            (4.0e6, 1.1e7, None),  # under three waits
            (4.0e6, 1.6e8, "side B: a wait took 40 times side A's (160.0 ms "
                           "against 4.0 ms, the medians): its yields waited "
                           "40 time slices each, not one"),
            (1.6e8, 4.0e6, "side A: a wait took 40 times side B's"),
        ]
        for a_wait, b_wait, said in cases:
            with self.subTest(a=a_wait, b=b_wait):
                found = checks.many_slices("slice", record(a_wait, b_wait))
                if said is None:
                    self.assertIsNone(found)
                else:
                    self.assertTrue(found.startswith(said), found)

    def test_the_fifteen_cpu_machines_ab_at_nice_19(self):
        document = fifteen.document("ab-b-nice19")
        warnings, _ = checks.ab_checks(document["scenarios"])
        said = [text for name, text in warnings if name == "slice"]
        self.assertEqual(len(said), 1, warnings)
        self.assertRegex(said[0], r"^side B: a wait took 39 times side A's")


if __name__ == "__main__":
    unittest.main()
