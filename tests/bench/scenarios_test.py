"""The runs themselves, on stand-in programs whose figures are known: how
Quorvel's report and the reference's line become figures, and the order
and arithmetic of the interleaved pairs."""

import os
import stat
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..",
                                "bench"))
import scenarios  # noqa: E402


class NsPerYieldTest(unittest.TestCase):
    def test_from_the_rate_or_else_the_seconds(self):
        cases = [((2000, 0.0025, 800000), 1250.0),
                 ((3, 0.000001, 2999999), 1e9 / 2999999),
                 # No rate: the time over the count, and over 1 for none.
                 ((5, 0.000010, 0), 2000.0),
                 ((0, 0.000001, 0), 1000.0)]
        for report, ns in cases:
            with self.subTest(report=report):
                self.assertAlmostEqual(scenarios.ns_per_yield(report), ns)


class PairsTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.log = os.path.join(folder.name, "order")

        def program(name, text):
            path = os.path.join(folder.name, name)
            with open(path, "w") as f:
                f.write(f"#!/bin/sh\necho {name[0]} >> {self.log}\n{text}\n")
            os.chmod(path, stat.S_IRWXU)
            return [path]

        # Quorvel reports, then pauses: the runner ends it after its report.
        self.quorvel = program("quorvel", (
            "printf 'This program did %s reschedules in 0.002500 seconds or "
            "\\n    800000 iterations/second\\n' \"$1\"; exec sleep 10"))
        self.reference = program("reference", 'echo "$1 yields in 2000000 ns"')

    def test_quorvel_and_the_reference_read(self):
        self.assertEqual(scenarios.run_quorvel(self.quorvel, 2000),
                         (2000, 0.0025, 800000))
        self.assertEqual(scenarios.run_reference(self.reference, 2000), 1e6)

    def test_interleaved_taking_turns_to_go_first(self):
        pairs = scenarios.against_reference(
            self.quorvel, self.reference, 2000, 3, lambda *_: None, "offer")
        with open(self.log) as f:
            self.assertEqual(f.read().split(), list("qrrqqr"))
        self.assertEqual(pairs["quorvel"], {
            "min": 800000, "median": 800000, "max": 800000,
            "ns_per_yield": 1250.0, "rates": [800000] * 3})
        self.assertEqual(pairs["reference"]["ns_per_yield"], 1000.0)
        self.assertEqual((pairs["ratio_best"], pairs["ratio_median_of_pairs"]),
                         (0.8, 0.8))
        self.assertEqual((pairs["count"], pairs["runs"]), (2000, 3))


if __name__ == "__main__":
    unittest.main()
