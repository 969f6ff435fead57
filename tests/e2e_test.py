"""End-to-end runs of the real Quorvel executable.

Usage: e2e_test.py PATH-TO-QUORVEL [unittest test names...]
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

QUORVEL = ""
USAGE = b"Usage:  Quorvel <number-of-iterations>\n"
FULL_DEVICE = b"Quorvel: cannot write to standard output: No space left on device\n"
PAUSE = 10.0
# Far below the pause, far above any start-up: tells "no pause" from "a pause".
QUICK = 5.0
REPORT = re.compile(
    rb"This program did (-?\d+) reschedules in (\d+\.\d{6}) seconds or \n"
    rb"    (-?\d+) iterations/second\n\Z"
)


class EndToEndTest(unittest.TestCase):
    def test_usage(self):
        start = time.monotonic()
        run = subprocess.run([QUORVEL], capture_output=True, stdin=subprocess.DEVNULL)
        self.assertLess(time.monotonic() - start, QUICK, "no pause on the usage path")
        self.assertEqual(run.stdout, USAGE)
        self.assertEqual(run.stderr, b"")
        self.assertEqual(run.returncode, 0)

    def test_report_arrives_before_the_pause(self):
        start = time.monotonic()
        proc = subprocess.Popen(
            [QUORVEL, "2000"], stdout=subprocess.PIPE, stderr=subprocess.PIPE
        )
        report = proc.stdout.readline() + proc.stdout.readline()
        arrived = time.monotonic() - start
        rest = proc.stdout.read()
        proc.wait()
        ended = time.monotonic() - start

        match = REPORT.match(report)
        self.assertIsNotNone(match, report)
        count, seconds, rate = int(match[1]), float(match[2]), int(match[3])
        self.assertEqual(count, 2000)
        self.assertGreater(seconds, 0.0)
        self.assertAlmostEqual(rate * seconds / count, 1.0, delta=0.01)
        self.assertLess(arrived, QUICK, "the report waited for the pause")
        self.assertGreaterEqual(ended - arrived, PAUSE - 0.5, "the pause was cut short")
        self.assertLess(ended, 2 * PAUSE)
        self.assertEqual(rest, b"")
        self.assertEqual(proc.stderr.read(), b"")
        self.assertEqual(proc.returncode, 0)

    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    def test_yields_once_per_iteration(self):
        # Before the first reading, one short sleep readies the process;
        # then exactly one yield per iteration, the report, and the pause.
        with tempfile.TemporaryDirectory() as tmp:
            trace = os.path.join(tmp, "trace")
            run = subprocess.run(
                ["strace", "-qq", "-o", trace,
                 "-e", "trace=sched_yield,clock_nanosleep,nanosleep,write",
                 QUORVEL, "137"],
                capture_output=True,
            )
            with open(trace) as f:
                lines = f.read().splitlines()
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(REPORT.match(run.stdout)[1], b"137")
        calls = [line.split("(")[0] for line in lines]
        self.assertEqual(
            calls,
            ["clock_nanosleep"] + ["sched_yield"] * 137
            + ["write", "write", "clock_nanosleep"],
        )
        self.assertNotIn("TIMER_ABSTIME", lines[0])
        self.assertIn("TIMER_ABSTIME", lines[-1])

    def test_full_device(self):
        for args in ([QUORVEL], [QUORVEL, "5"]):
            with self.subTest(args=args), open("/dev/full", "wb") as full:
                start = time.monotonic()
                run = subprocess.run(args, stdout=full, stderr=subprocess.PIPE)
                self.assertLess(time.monotonic() - start, QUICK, "no pause")
                self.assertEqual(run.stderr, FULL_DEVICE)
                self.assertEqual(run.returncode, 1)


if __name__ == "__main__":
    QUORVEL = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
