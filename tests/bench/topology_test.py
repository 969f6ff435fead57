"""The CPUs' topology read from /sys (made-up trees of 2 to 256 CPUs, and
the real 15-CPU virtual machine's where shared/ holds it), said in one
line, and part of the machine's key: a machine resized is a new machine,
one rebooted with other CPUs isolated is not."""

import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
from runner import cpulist  # noqa: E402
from runner.measure import machine, topology  # noqa: E402
from runner.results import described  # noqa: E402
from runner.verdict import checks  # noqa: E402
import sysfs  # noqa: E402

FIFTEEN = os.path.join(HERE, "..", "..", "..", "shared", "data",
                       "fifteen-cpus", "topology")


def made(**shape):
    root = tempfile.mkdtemp(prefix="quorvel-sysfs-")
    sysfs.machine(root, **shape)
    return root


class CpuListTest(unittest.TestCase):
    def test_the_kernels_list_syntax_read_and_written(self):
        cases = [("0", [0]), ("0-3", [0, 1, 2, 3]), ("2-5,8", [2, 3, 4, 5, 8]),
                 ("8,2-3", [2, 3, 8]), ("", []), (" 1 ,3 ", [1, 3]),
                 ("0-1,1-2", [0, 1, 2])]
        for text, cpus in cases:
            with self.subTest(text=text):
                self.assertEqual(cpulist.parse(text), cpus)
                self.assertEqual(cpulist.parse(cpulist.write(cpus)), cpus)
        self.assertEqual(cpulist.write([0, 1, 2, 3, 6, 8, 9]), "0-3,6,8-9")
        for bad in ("a", "3-1", "1-", "-2", "1.5", "0x3"):
            with self.subTest(bad=bad), self.assertRaises(ValueError):
                cpulist.parse(bad)


class TopologyTest(unittest.TestCase):
    def test_a_server_of_256_cpus_in_lists_not_a_record_a_cpu(self):
        # 2 packages of 64 cores, SMT, a node a package, an L3 each 8
        # cores, the last four CPUs isolated.
        root = made(packages=2, cores=64, threads=2, llc_cores=8,
                    isolated=range(252, 256), nohz_full=range(252, 256))
        found = topology.read(root)
        self.assertEqual(
            {k: found[k] for k in ("cpus", "online", "packages", "nodes",
                                   "cores", "threads_per_core", "isolated",
                                   "nohz_full")},
            {"cpus": 256, "online": "0-255",
             "packages": ["0-63,128-191", "64-127,192-255"],
             "nodes": ["0-63,128-191", "64-127,192-255"], "cores": 128,
             "threads_per_core": 2, "isolated": "252-255",
             "nohz_full": "252-255"})
        self.assertEqual(found["llc"]["level"], 3)
        self.assertEqual(len(found["llc"]["groups"]), 16)
        self.assertEqual(found["llc"]["groups"][0], "0-7,128-135")
        self.assertEqual(
            described.topology_line(found),
            "256 CPUs: 2 packages, 2 nodes, 128 cores, SMT, 2 threads a "
            "core, 16 L3, isolated 252-255, nohz_full 252-255")
        # What is kept does not grow a record a CPU.
        self.assertLess(len(repr(found)), 600)

    def test_small_machines_in_one_line(self):
        cases = [
            (dict(cores=2), "2 CPUs: 1 node, 2 cores, no SMT, 1 L3"),
            (dict(cores=8, threads=2), "16 CPUs: 1 node, 8 cores, SMT, 2 "
                                       "threads a core, 1 L3"),
            (dict(cores=16, nodes_per_package=2, llc_cores=4),
             "16 CPUs: 2 nodes, 16 cores, no SMT, 4 L3"),
            (dict(cores=4, offline=[3]), "3 CPUs: 1 node, 3 cores, no SMT, "
                                         "1 L3"),
        ]
        for shape, line in cases:
            with self.subTest(shape=shape):
                self.assertEqual(
                    described.topology_line(topology.read(made(**shape))),
                    line)

    def test_the_fifteen_cpu_virtual_machine(self):
        if not os.path.isdir(FIFTEEN):
            self.skipTest(f"no topology in {FIFTEEN}")
        found = topology.read(FIFTEEN)
        self.assertEqual(described.topology_line(found),
                         "15 CPUs: 1 node, 15 cores, no SMT, 1 L3")

    def test_a_list_that_names_no_cpu(self):
        # Linux 6.1 writes "(null)" in nohz_full where no CPU is one.
        root = made(cores=2)
        with open(os.path.join(root, topology.CPU, "nohz_full"), "w") as f:
            f.write("(null)\n")
        found = topology.read(root)
        self.assertEqual(found["nohz_full"], "")
        self.assertEqual(described.topology_line(found),
                         "2 CPUs: 1 node, 2 cores, no SMT, 1 L3")
        # A result that recorded it so reads it as no CPU, where a CPU
        # that lies apart is looked for in it, and in its one line.
        recorded = dict(found, nohz_full="(null)")
        self.assertEqual(checks._differs(0, recorded), [])
        self.assertEqual(described.topology_line(recorded),
                         "2 CPUs: 1 node, 2 cores, no SMT, 1 L3")

    def test_no_sys_no_topology(self):
        with tempfile.TemporaryDirectory() as root:
            self.assertIsNone(topology.read(root))
            self.assertNotIn("topology", machine.describe(root))


class MachineKeyTest(unittest.TestCase):
    def key(self, **shape):
        root = made(**shape)
        for path, text in (("etc/machine-id", "0123abcd"),
                           ("proc/sys/kernel/hostname", "vm")):
            os.makedirs(os.path.dirname(os.path.join(root, path)),
                        exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text + "\n")
        found = machine.describe(root)
        return found["key"], found["key_from"]

    def test_a_machine_is_its_cpus(self):
        two, made_of = self.key(cores=2)
        self.assertIn("cpus", made_of)
        self.assertEqual(self.key(cores=2)[0], two)
        # One image on 2 CPUs and on 15: two machines.
        self.assertNotEqual(self.key(cores=15)[0], two)
        self.assertNotEqual(self.key(cores=1, threads=2)[0], two)
        # The same CPUs with others isolated at boot: the same machine.
        self.assertEqual(self.key(cores=2, isolated=[1])[0], two)


class ChosenCpusTest(unittest.TestCase):
    def test_the_default_is_the_last_cpu_and_the_one_most_unlike_it(self):
        from runner.scenarios import cpu_choice
        cases = [
            (dict(packages=2, cores=64, threads=2, llc_cores=8), None,
             ([0, 255], "the last CPU, and the first on another node")),
            (dict(cores=16, llc_cores=4), None,
             ([0, 15], "the last CPU, and the first on another L3")),
            (dict(cores=15), None, ([0, 14], "the last CPU, and the first")),
            (dict(cores=15), [2, 3], ([2, 3], "the last CPU, and the first")),
            (dict(cores=4), [3], ([3], "the only CPU")),
        ]
        for shape, allowed, expected in cases:
            with self.subTest(shape=shape, allowed=allowed):
                found = topology.read(made(**shape))
                allowed = allowed or cpulist.parse(found["online"])
                self.assertEqual(cpu_choice.default(allowed, found), expected)
        self.assertEqual(cpu_choice.default([0, 1]),
                         ([0, 1], "the last CPU, and the first"))

    def test_a_whole_run_of_a_server_of_256_cpus(self):
        # 2 nodes, SMT, the last four CPUs isolated: the runs that need one
        # CPU on the last and the first of the other node, the sweep on
        # every one, and no more scenarios than on 2 CPUs.
        from runner import scenarios
        from runner.scenarios import cpu_choice
        found = topology.read(made(packages=2, cores=64, threads=2,
                                   llc_cores=8, isolated=range(252, 256)))
        # A process's affinity leaves the isolated CPUs out, unless taskset
        # puts them in.
        isolated = cpulist.parse(found["isolated"])
        allowed = [cpu for cpu in cpulist.parse(found["online"])
                   if cpu not in isolated]
        detail, why = cpu_choice.default(allowed, found)
        self.assertEqual((detail, why),
                         ([0, 251], "the last CPU, and the first on another "
                                    "node"))
        chosen = scenarios.chosen(None, allowed, detail)
        self.assertEqual(len(chosen), len(scenarios.chosen(None, [0, 1])))
        self.assertEqual(chosen["sweep"].cpus, tuple(range(252)))
        self.assertEqual([chosen[name].cpu for name in ("offer.cpu0",
                                                        "offer.cpu251",
                                                        "switch", "slice")],
                         [0, 251, 251, 251])

    def test_cpus_named_by_the_user_among_those_it_may_run_on(self):
        from runner.errors import RunnerError
        from runner.scenarios import cpu_choice
        self.assertEqual(cpu_choice.chosen("2-3,6", range(8)),
                         ([2, 3, 6], "as --cpus names them"))
        for text, said in (("9", "CPU 9 is not one the runner may run on "
                                 "(0-7; taskset sets those)"),
                           ("x", "is not a list of CPUs"),
                           (",", "names no CPU")):
            with self.subTest(text=text):
                with self.assertRaises(RunnerError) as caught:
                    cpu_choice.chosen(text, range(8))
                self.assertIn(said, str(caught.exception))
                self.assertEqual(caught.exception.status, 2)


if __name__ == "__main__":
    unittest.main()
