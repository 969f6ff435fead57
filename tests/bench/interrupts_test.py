"""The interrupts each CPU took, read from /proc/interrupts: every CPU's
column in one read, offline CPUs' columns absent, the rows that count on
no CPU left out, and what two reads apart say each CPU took."""

import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
from runner.readings import interrupts  # noqa: E402

FIFTEEN = os.path.join(HERE, "..", "..", "..", "shared", "data",
                       "fifteen-cpus", "topology")

TEXT = """           CPU0       CPU2       CPU3
  0:         44          0          0  IR-IO-APIC    2-edge      timer
  9:          0          3          0  IR-IO-APIC    9-fasteoi   acpi
LOC:     123456      65432       7777   Local timer interrupts
RES:         10         20         30   Rescheduling interrupts
ERR:          0
MIS:          0
"""


class InterruptsTest(unittest.TestCase):
    def test_a_column_a_cpu_by_the_header(self):
        found = interrupts.parse(TEXT)
        self.assertEqual(sorted(found), [0, 2, 3])
        self.assertEqual(found[2], {"0": 0, "9": 3, "LOC": 65432, "RES": 20})
        self.assertNotIn("ERR", found[0])
        self.assertEqual(interrupts.parse(""), {})

    def test_what_each_cpu_took_between_two_reads(self):
        before = interrupts.parse(TEXT)
        after = interrupts.parse(TEXT.replace("65432", "66432").replace(
            "20         30", "25         30"))
        taken = interrupts.taken(before, after)
        self.assertEqual(taken[2], (1005, {"LOC": 1000, "RES": 5}))
        self.assertEqual(taken[0], (0, {}))

    def test_the_fifteen_cpu_machines(self):
        if not os.path.isdir(FIFTEEN):
            self.skipTest(f"no {FIFTEEN}")
        found = interrupts.read(FIFTEEN)
        self.assertEqual(sorted(found), list(range(15)))
        self.assertIn("LOC", found[14])

    def test_no_proc_no_interrupts(self):
        with tempfile.TemporaryDirectory() as root:
            self.assertEqual(interrupts.read(root), {})


if __name__ == "__main__":
    unittest.main()
