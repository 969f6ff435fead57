#!/usr/bin/env python3
"""The kernel's account of the real program, as the benchmark runner reads
it: a lone run pinned to a CPU is scheduled in only a few times beyond its
start, and in a pair pinned to one CPU each yield hands the CPU over, so
each process is scheduled in once a yield.

Usage: kernel_account_test.py QUORVEL"""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "bench"))
from runner.readings import account  # noqa: E402
from runner.measure import launch  # noqa: E402

QUORVEL = [os.path.abspath(sys.argv[1])] if len(sys.argv) > 1 else None
CPU = max(os.sched_getaffinity(0))
PINNED = launch.Place(CPU, None)


@unittest.skipUnless(account.shown(), "this kernel shows no "
                     "/proc/PID/schedstat")
class KernelAccountTest(unittest.TestCase):
    def test_a_lone_yield_hands_nothing_over(self):
        report, kept = launch.accounted(PINNED, QUORVEL, 100_000)
        figures = account.per_yield(kept, 100_000)
        beyond = kept["account"]["scheduled"] - kept["start"]["scheduled"]
        self.assertLess(beyond, 1000, kept)
        self.assertLess(figures["switches"], 0.01)
        self.assertGreater(figures["cpu"], 0)
        self.assertGreater(kept["start"]["scheduled"], 0)

    def test_a_pinned_pair_hands_the_cpu_over_each_yield(self):
        # Each process, once a yield, less what it yielded alone.  A pair
        # is taken up to three times: on a shared machine a process left
        # by an earlier test can hold the CPU for a while, and a pair then
        # falls short by a tenth; a pair whose yields do not hand the CPU
        # over falls short every time.
        tries = []
        for _ in range(3):
            _, solo, kept = launch.pair(PINNED, QUORVEL, 20_000)
            switches = account.per_yield(kept, 2 * 20_000)["switches"]
            tries.append((switches, solo, kept))
            if 0.95 - solo < switches < 1.05:
                return
        self.fail(f"switches a yield, the share alone, the account: {tries}")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
