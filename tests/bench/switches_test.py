"""The real-time switch and the switch between cgroups in a real whole
run of the 15-CPU machine: each held against the switch of the same
rounds in a row of its own, the real-time hand-over by Quorvel's figure,
the one between groups by the probes' median yield; the switch between
groups, whose yields hand over in only 87-97% of cases, never judged by
its loops' rows, but by that row and its percentiles while most yields
hand over; and the
report's and compare's words on them."""

import copy
import json
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.join(HERE, "..", "..", "bench")
sys.path.insert(0, BENCH)
from runner.present import compare_report, report  # noqa: E402
from runner.results import result  # noqa: E402
from runner.verdict import compare  # noqa: E402
import standins  # noqa: E402,F401  (the tests' own history)

FIXTURE = os.path.join(HERE, "fixtures", "fifteen_switches.json")


def document():
    with open(FIXTURE) as f:
        return json.load(f)


class AgainstTest(unittest.TestCase):
    def test_each_held_against_the_switch_of_its_rounds(self):
        rows = result.series(document())
        fifo_unit, _, fifo = rows["switch.fifo/switch"]
        groups_unit, _, groups = rows["switch.cgroup/switch"]
        self.assertEqual((fifo_unit, groups_unit),
                         ("× the switch", "× switch's p50"))
        self.assertEqual((len(fifo), len(groups)), (6, 6))
        # A hand-over in SCHED_FIFO costs less than in the fair class, one
        # between groups more: every round says so.
        self.assertTrue(all(0.85 < r < 0.93 for [r] in fifo), fifo)
        self.assertTrue(all(1.05 < r < 1.11 for [r] in groups), groups)

    def test_the_report_sets_each_beside_the_switch(self):
        lines = report.text(document()).splitlines()
        fifo = next(line for line in lines
                    if line.startswith("  switch.fifo: "))
        self.assertRegex(fifo, r"^  switch\.fifo: 0\.8\d\d times the switch "
                               r"\[0\.8\d\d, 0\.8\d\d\], round by round")
        groups = next(line for line in lines
                      if line.startswith("  switch.cgroup: "))
        self.assertIn("the probes' median yield", groups)

    def test_the_groups_own_rows_never_judged_its_row_against_the_switch_is(
            self):
        found = document()
        self.assertLess(
            found["scenarios"]["switch.cgroup"]["kernel_account"][
                "switches_per_yield"], 0.99)
        comparison = compare.comparison([[("a.json", found)],
                                         [("b.json", found)]])
        cells = {row["row"]: row["cells"][0] for row in comparison["rows"]}
        said = ("not compared: OLD and NEW's switch.cgroup did not hand "
                "over between its groups once a yield (OLD: 0.")
        # Its loops mix in lone yields; its median and slower yields,
        # while most yields hand over, are hand-overs; its rows of
        # behaviour say how often they do.
        for row in ("switch.cgroup", "switch.cgroup/calls"):
            self.assertTrue(cells[row].startswith(said), cells[row])
        for row in ("switch.cgroup/switch", "switch.cgroup/p50",
                    "switch.cgroup/p99", "switch.cgroup/switches",
                    "switch.fifo", "switch.fifo/switch",
                    "switch.fifo/p50"):
            self.assertTrue(compare.is_judged(cells[row]), row)
        # Half the yields or fewer handing over: the median yield is no
        # hand-over, and that row is not judged either.
        few = copy.deepcopy(found)
        few["scenarios"]["switch.cgroup"]["kernel_account"][
            "switches_per_yield"] = 0.4
        cells = {row["row"]: row["cells"][0] for row in compare.comparison(
            [[("a.json", found)], [("b.json", few)]])["rows"]}
        for row in ("switch.cgroup/switch", "switch.cgroup/p50"):
            self.assertEqual(cells[row], "not compared: NEW's switch.cgroup "
                                         "handed over in half its yields or "
                                         "fewer (0.400 times a yield)")

    def test_compare_shows_the_rows_against_the_switch(self):
        text = compare_report.text(compare.comparison(
            [[("a.json", document())], [("b.json", document())]]))
        shown = [line.split()[0] for line in text.splitlines()
                 if line.startswith("switch")]
        self.assertEqual(shown, ["switch", "switch.fifo",
                                 "switch.fifo/switch", "switch.cgroup",
                                 "switch.cgroup/switch"])


if __name__ == "__main__":
    unittest.main()
