"""Debian's kernels as the runner reads and compares them: whole runs of
Linux 6.1 (CFS), 6.12 (EEVDF) and 6.12-rt, and of a guest with two NUMA
nodes and SMT, each taken in a small QEMU guest (fixtures/README.md), and
the files of /sys and /proc those guests showed.  Under emulation a
yield's behaviour is its kernel's own; its times are the emulator's."""

import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
from runner import stats  # noqa: E402
from runner.measure import machine, topology  # noqa: E402
from runner.present import compare_report, headlines  # noqa: E402
from runner.results import described, result  # noqa: E402
from runner.scenarios import cpu_choice  # noqa: E402
from runner.verdict import compare  # noqa: E402

FIXTURES = os.path.join(HERE, "fixtures")
GUESTS = os.path.join(FIXTURES, "guests")


def side(*names):
    return [(os.path.join(FIXTURES, f"{name}.json"),
             result.load(os.path.join(FIXTURES, f"{name}.json")))
            for name in names]


def cells(comparison):
    return {row["row"]: row["cells"][0] for row in comparison["rows"]}


def verdict(cell):
    return cell if isinstance(cell, str) else cell["verdict"]


class TwoKernelsTest(unittest.TestCase):
    """6.1 against 6.12-rt, two sessions a side: what a yield does leads
    the verdict, with both sides' figures."""

    @classmethod
    def setUpClass(cls):
        cls.found = compare.comparison(
            [side("guest61_1", "guest61_2"),
             side("guest612rt_1", "guest612rt_2")])

    def test_the_first_line_names_the_switch_and_the_slice(self):
        first = headlines.gist(self.found)
        self.assertTrue(first.startswith(
            "the kernels differ in what a yield does: switch 0.913 → 0.998 "
            "times a yield, slice 0.0% → 8.3% of yields waited"), first)
        self.assertLessEqual(len(first), headlines.WIDTH)
        self.assertNotIn("no change", first)
        self.assertTrue(first.endswith("; times emulated"), first)

    def test_the_lines_under_it_say_each_premise_and_row(self):
        details = headlines.details(self.found)
        self.assertEqual(details[:2], [
            "  NEW's switch hands over once a yield (0.998 times a yield), "
            "OLD's 0.913 times a yield: its costs are not compared",
            "  NEW's slice waits a slice (8.3% of yields waited), OLD's 0.0% "
            "of yields waited: its costs are not compared"])
        self.assertIn("  higher: slice/waited 0.0% → 8.2%, +8.2 pt [+4.6, "
                      "+11.8] pt", details)
        # A count a yield below 0 by no more than the start taken off it
        # is 0: 6.1's slice was scheduled in 0.013 times a yield.
        self.assertIn("  higher: slice/switches 0.013 → 0.084, +0.071 "
                      "[+0.027, +0.115]", details)

    def test_behaviour_is_judged_where_the_cost_is_not(self):
        found = cells(self.found)
        for row in ("switch/switches", "slice/waited", "slice/switches"):
            self.assertEqual(verdict(found[row]), stats.HIGHER, row)
        self.assertEqual(verdict(found["switch.cgroup/switches"]),
                         stats.LOWER)
        for row in ("switch", "switch/p50", "slice", "slice/wait"):
            self.assertTrue(verdict(found[row]).startswith(
                "not compared: OLD's"), row)
        self.assertTrue(compare.failed_on(self.found, (stats.HIGHER,)))
        self.assertFalse(compare.failed_on(self.found, (stats.SLOWER,
                                                        stats.FASTER))
                         and not compare.called(self.found,
                                                (stats.SLOWER,)))

    def test_the_words_say_which_check_failed(self):
        found = cells(self.found)
        # Under emulation a real-time run takes more than half the
        # period's budget: that is what failed, not its switching, and a
        # scenario whose setting failed is not judged at all.
        said = ("not compared: OLD and NEW's switch.fifo ran past half the "
                "real-time budget of a period, where throttling may cut in "
                "(OLD: 12 of its runs past half the real-time budget; NEW: 12 "
                "of its runs past half the real-time budget)")
        for row in ("switch.fifo", "switch.fifo/switches"):
            self.assertEqual(found[row], said)
        self.assertEqual(found["switch.cgroup"],
                         "not compared: OLD and NEW's switch.cgroup did not "
                         "hand over between its groups once a yield (OLD: "
                         "0.955 times a yield; NEW: 0.835 times a yield)")
        # Between sibling groups the partner is there.
        warned = [w["text"] for _, d in side("guest612_1")
                  for w in d["warnings"] if w["about"] == "switch.cgroup"]
        self.assertTrue(any("a yield moves its process back within its own "
                            "group" in text for text in warned), warned)
        self.assertFalse(any("partner was not there" in text
                             for text in warned))


class OneKernelTest(unittest.TestCase):
    """Two sessions of one kernel call no row of behaviour."""

    def test_sessions_of_one_kernel(self):
        for names in (("guest61_1", "guest61_2"),
                      ("guest612_1", "guest612_2"),
                      ("guest612rt_1", "guest612rt_2")):
            with self.subTest(names=names):
                found = compare.comparison([side(names[0]), side(names[1])])
                self.assertEqual(compare.called(found, (stats.HIGHER,
                                                        stats.LOWER)), [])
                self.assertFalse(compare.failed_on(found, (stats.HIGHER,)))

    def test_a_premise_that_flips_within_noise_is_said_not_called(self):
        # 6.12's slice handed the CPU over 0.25 times a wait in one
        # session, 0.59 in the next, its rows of behaviour within noise.
        found = compare.comparison([side("guest612_1"), side("guest612_2")])
        first = headlines.gist(found)
        self.assertTrue(first.startswith(
            "premise held on one side only, within noise: slice 0.25 → 0.59 "
            "times a wait; none of"), first)
        self.assertFalse(compare.failed_on(found, stats.CALLED))


class FailOnTest(unittest.TestCase):
    """compare --fail-on behaviour, as a CI job runs it."""

    def status(self, old, new):
        import subprocess
        with tempfile.TemporaryDirectory() as folder:
            return subprocess.run(
                [sys.executable, os.path.join(HERE, "..", "..", "bench",
                                              "run.py"), "compare",
                 "--history", os.path.join(folder, "none.sqlite"),
                 "--fail-on", "behaviour", old, new],
                capture_output=True, text=True,
                stdin=subprocess.DEVNULL).returncode

    def test_it_fails_where_a_yield_does_otherwise_only(self):
        path = os.path.join(FIXTURES, "{}.json").format
        self.assertEqual(self.status(
            ",".join(path(n) for n in ("guest61_1", "guest61_2")),
            ",".join(path(n) for n in ("guest612rt_1", "guest612rt_2"))), 3)
        self.assertEqual(self.status(path("guest612_1"), path("guest612_2")),
                         0)


class ReadRightTest(unittest.TestCase):
    """What each guest's kernel showed, read as it is."""

    def described(self, name):
        return machine.describe(os.path.join(GUESTS, name))

    def test_the_preemption_model_from_uname(self):
        cases = {"debian61": {"from": "uname -v", "dynamic": True},
                 "debian612": {"from": "uname -v", "dynamic": True},
                 "debian612rt": {"model": "rt", "from": "uname -v",
                                 "dynamic": False}}
        for name, expected in cases.items():
            with self.subTest(name=name):
                self.assertEqual(self.described(name)["preemption"],
                                 expected)
        # As the runs recorded them, with the tick root read from the
        # jiffies.
        for name in ("guest61_1", "guest612rt_1"):
            with self.subTest(name=name):
                [(_, document)] = side(name)
                self.assertEqual(document["machine"]["tick"],
                                 {"hz": 250, "from": "jiffies"})

    def test_nohz_full_of_null_is_no_cpu(self):
        with open(os.path.join(GUESTS, "debian61", topology.CPU,
                               "nohz_full")) as f:
            self.assertEqual(f.read().strip(), "(null)")
        found = self.described("debian61")
        self.assertEqual(found["topology"]["nohz_full"], "")
        self.assertNotIn("nohz_full", described.headline(found))

    def test_an_emulated_cpu(self):
        found = self.described("debian612")
        self.assertTrue(found["emulated"])
        self.assertIn("emulated: its times are the emulator's",
                      described.headline(found))
        [(_, document)] = side("guest612_1")
        self.assertIn({"about": "machine", "text": described.EMULATED},
                      document["warnings"])
        text = compare_report.text(compare.comparison(
            [side("guest612_1"), side("guest612rt_1")]))
        self.assertIn(f": machine: {described.EMULATED}\n", text)

    def test_the_cgroup_switch_ran_where_v2_did_not_enable_cpu(self):
        # The guests' cgroup v2 root enables no controller for its
        # children; the runner, as root, enabled cpu for the run.
        with open(os.path.join(GUESTS, "debian612", "sys", "fs", "cgroup",
                               "cgroup.subtree_control")) as f:
            self.assertEqual(f.read().strip(), "")
        [(_, document)] = side("guest612_1")
        record = document["scenarios"]["switch.cgroup"]
        self.assertEqual(len(record["runs"]), 12)
        self.assertTrue(all(run["setting"]["as_asked"]
                            and run["setting"]["version"] == 2
                            for run in record["runs"]))

    def test_two_nodes_and_smt(self):
        found = self.described("numa_smt")
        self.assertEqual(described.topology_line(found["topology"]),
                         "8 CPUs: 2 packages, 2 nodes, 4 cores, SMT, 2 "
                         "threads a core, 2 L3")
        cpus = topology.read(os.path.join(GUESTS, "numa_smt"))
        chosen, why = cpu_choice.default(cpulist_of(cpus["online"]), cpus)
        self.assertEqual(chosen, [0, 7])
        self.assertIn("another node", why)
        [(_, document)] = side("guest_numa_smt")
        self.assertEqual(document["cpus"]["detail"], "0,7")


def cpulist_of(text):
    from runner import cpulist
    return cpulist.parse(text)


if __name__ == "__main__":
    unittest.main()
