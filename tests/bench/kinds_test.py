"""The kinds of scenario: each is one module of bench/runner/scenarios,
and a kind added to the registry alone is listed, sized, measured in
rows, judged or described, and named in compare's headline, with no
other change to the runner."""

import os
import sys
import tempfile
import types
import unittest
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "bench"))
from runner import scenarios  # noqa: E402
from runner.verdict import ab  # noqa: E402
from runner.present import headlines  # noqa: E402
from runner.results import result  # noqa: E402
from runner.scenarios import scenario  # noqa: E402
from runner.scenarios import sizes  # noqa: E402
from runner.verdict import checks, compare  # noqa: E402
from runner.measure import programs  # noqa: E402
import standins  # noqa: E402

SIZE = dict(count=100, runs=1, probe_count=100, probes=1, probe_seconds=0.1)


def spin(**overrides):
    """A made-up kind: Quorvel pinned beside a spinning thread."""
    kind = types.ModuleType("runner.scenarios.spin")
    kind.NAME = "spin"
    kind.WHAT = "Quorvel beside a spinning thread"
    kind.FAMILY = "the spin"
    kind.SIZES = {"full": SIZE, "ab": SIZE, "quick": SIZE}
    kind.listed = lambda cpus, detail: [scenario.Scenario(
        "spin", "spin", scenario.UNIT, kind.WHAT, max(cpus), [], 0, True, True,
        ())]
    for name, value in overrides.items():
        setattr(kind, name, value)
    return scenario.completed(kind)


def registered(kind):
    """The registry with `kind` in it, for the length of a with."""
    return mock.patch.dict(scenarios._MODULES, {kind.NAME: kind})


class KindsTest(unittest.TestCase):
    def test_each_kind_is_its_own_module_and_defines_what_a_kind_does(self):
        for kind in scenarios.kinds():
            with self.subTest(kind=kind.NAME):
                # switch.fifo's module is switch_fifo.
                self.assertEqual(kind.__name__, "runner.scenarios."
                                 + kind.NAME.replace(".", "_"))
                self.assertEqual(set(kind.SIZES), {"full", "ab", "quick"})
                for name in scenario.DEFAULTS:
                    self.assertTrue(hasattr(kind, name), name)
                for s in kind.listed([0, 1], [0, 1]):
                    self.assertEqual((s.kind, scenarios.of(s.name)),
                                     (kind.NAME, kind))

    def test_a_kind_in_the_registry_is_listed_sized_and_measured_in_rows(self):
        kind = spin(CALLED=True)
        with registered(kind):
            self.assertIn("spin", scenarios.listed([0, 1]))
            self.assertEqual(list(scenarios.chosen(["spin"], [0, 1])),
                             ["spin"])
            self.assertEqual(sizes._table("full", 6, 9, 9, 300)["spin"],
                             SIZE)
            record = {"unit": scenario.UNIT, "count": 100,
                      "runs": [{"value": 900.0 + k, "round": k, "t": k}
                               for k in range(3)],
                      "null_call": {"pairs": [
                          {"quorvel": 900.0, "call": 300.0, "round": k,
                           "t": k} for k in range(3)]}}
            rows = result.series({"scenarios": {"spin": record}})
            self.assertEqual(sorted(rows), ["spin", "spin/beyond",
                                            "spin/call", "spin/calls"])
            self.assertFalse(compare.erratic("spin/calls"))
            # Its premise is its own: nothing of another kind's is asked.
            self.assertEqual(checks.account_warning(kind, {}), None)

    def test_a_kind_holds_its_rows_against_a_scenario_its_hook_names(self):
        # A kind held against the offer on its own CPU, and one against its
        # plain form: each row named by the scenario its hook found in the
        # run, absent where the run took none.
        def runs(values):
            return [{"value": v, "round": k, "t": k}
                    for k, v in enumerate(values)]
        found = {"spin": {"unit": scenario.UNIT, "cpu": 3,
                          "runs": runs([1200.0, 1210.0])},
                 "offer.cpu1": {"unit": scenario.UNIT, "cpu": 1,
                                "runs": runs([600.0, 600.0])},
                 "offer.cpu3": {"unit": scenario.UNIT, "cpu": 3,
                                "runs": runs([400.0, 440.0])}}
        cases = [("the offer on its CPU", scenario.same_cpu("offer"),
                  found, {"spin/offer.cpu3": [[3.0], [1210.0 / 440.0]]}),
                 ("its plain form", scenario.plain_form("offer.cpu1"),
                  found, {"spin/offer.cpu1": [[2.0], [1210.0 / 600.0]]}),
                 ("none taken", scenario.same_cpu("offer"),
                  {"spin": found["spin"]}, {})]
        for what, hook, taken, wanted in cases:
            with self.subTest(what):
                kind = spin(held_against=hook, HELD_UNIT="x the offer")
                with registered(kind):
                    rows = result.series({"scenarios": taken})
                held = {name: units for name, (_, _, units) in rows.items()
                        if name.startswith("spin/offer")}
                self.assertEqual(held, wanted)

    def test_a_kinds_own_program_is_found_or_its_kind_skipped(self):
        # A kind that runs a program of its own: found in the build's bench
        # folder where it is there, and the kind skipped in one line where
        # it is not (a Windows build, a build before it).
        kind = spin(PROGRAM="spin_pair")
        with tempfile.TemporaryDirectory() as root:
            build = standins.build(root)
            with mock.patch.dict(programs.OWN, {"spin_pair":
                                                "bench/spin_pair"}):
                before, _ = programs.find(build)
                standins.program(os.path.join(build, "bench", "spin_pair"),
                                 "exit 0")
                after, _ = programs.find(build)
                with registered(kind):
                    missing = programs.kinds_missing({"spin": None}, before)
                    self.assertEqual(programs.kinds_missing({"spin": None},
                                                            after), {})
        self.assertNotIn("spin_pair", before)
        self.assertEqual(after["spin_pair"],
                         [os.path.join(build, "bench", "spin_pair")])
        self.assertEqual(missing, {"spin": "this build has no "
                                   "bench/spin_pair (its kind's own "
                                   "program): build it, on Linux"})

    def test_a_kind_that_is_described_is_never_judged(self):
        with registered(spin(JUDGED=False)):
            self.assertTrue(compare.erratic("spin"))
            self.assertTrue(compare.erratic("spin/p99"))

    def test_a_broken_side_is_said_in_the_kinds_words(self):
        record = {"pairs": [{"round": 0, "t": 0.0, "first": "A",
                             "A": {"value": 900.0}, "B": {"value": 950.0}}],
                  "probe": {"pairs": []}, "count": 100}
        spun = scenario.check("spun", False, 0.25, "{:.2f} spins a yield",
                              "spins once a yield", "did not spin")
        with registered(spin(premise=lambda record: [spun])):
            rows = ab.table({"spin": record}, checked={
                "A": {}, "B": {"spin": [[spun]]}})
            self.assertEqual(rows[0]["verdict"], "not compared: B's spin "
                             "did not spin (0.25 spins a yield)")

    def test_a_kind_is_named_by_its_family_in_the_headline(self):
        comparison = {"labels": ["OLD", "NEW"], "rows": [
            {"row": "spin", "kind": result.YIELD, "cells": [
                {"verdict": "slower", "ratio": 1.2, "low": 1.1, "high": 1.3,
                 "p": 0.001, "p_adjusted": 0.001}]}]}
        with registered(spin(FAMILY="the spinners")):
            self.assertIn("the spinners +20% a yield",
                          headlines.gist(comparison))


if __name__ == "__main__":
    unittest.main()
