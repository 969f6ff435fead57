"""End-to-end runs of the real Quorvel executable.

Usage: e2e_test.py [--emulator RUNNER] PATH-TO-QUORVEL [unittest names...]

With --emulator, the program is a Windows one run by RUNNER (Wine): its
lines end in CR LF, and a write to a pipe whose reader is gone fails instead
of raising SIGPIPE.  Checks that need Linux itself are skipped there.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

QUORVEL = []  # the command that runs the program
WINDOWS = False
NEWLINE = b"\n"
REPORT = None
PAUSE = 10.0
# Far below the pause, far above any start-up: tells "no pause" from "a pause".
QUICK = 5.0


def configure(argv):
    """Takes the program (and its runner) from the command line; returns the
    rest, for unittest."""
    global QUORVEL, WINDOWS, NEWLINE, REPORT
    if argv[:1] == ["--emulator"]:
        QUORVEL = [argv[1]]
        WINDOWS, NEWLINE = True, b"\r\n"
        argv = argv[2:]
    QUORVEL = QUORVEL + [os.path.abspath(argv[0])]
    eol = re.escape(NEWLINE)
    REPORT = re.compile(
        rb"This program did (-?\d+) reschedules in (\d+\.\d{6}) seconds or "
        + eol + rb"    (-?\d+) iterations/second" + eol + rb"\Z")
    return argv[1:]


def usage():
    return b"Usage:  Quorvel <number-of-iterations>" + NEWLINE


def write_failed(reason):
    # The message goes to standard error, which is text too.
    return b"Quorvel: cannot write to standard output: " + reason + NEWLINE


class EndToEndTest(unittest.TestCase):
    def skip_on_windows(self, why):
        if WINDOWS:
            self.skipTest(why)

    def run_without_pause(self, argv, **kwargs):
        """Runs `argv` to the end, which must come well before any pause."""
        start = time.monotonic()
        run = subprocess.run(argv, **kwargs)
        self.assertLess(time.monotonic() - start, QUICK, "no pause")
        return run

    def assert_write_fails(self, shell_redirect, message):
        """Both paths, with standard output redirected as `shell_redirect`
        says, end at once with status 1 and `message` on standard error."""
        for args in ([], ["5"]):
            with self.subTest(args=args):
                run = self.run_without_pause(
                    ["sh", "-c", f'exec "$0" "$@" {shell_redirect}']
                    + QUORVEL + args,
                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                )
                self.assertEqual(run.stderr, message)
                self.assertEqual(run.returncode, 1)

    def test_usage(self):
        run = self.run_without_pause(
            QUORVEL, capture_output=True, stdin=subprocess.DEVNULL)
        self.assertEqual(run.stdout, usage())
        self.assertEqual(run.stderr, b"")
        self.assertEqual(run.returncode, 0)

    def test_report_arrives_before_the_pause(self):
        start = time.monotonic()
        with subprocess.Popen(QUORVEL + ["2000"], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE) as proc:
            report = proc.stdout.readline() + proc.stdout.readline()
            arrived = time.monotonic() - start
            rest = proc.stdout.read()
            errors = proc.stderr.read()
            proc.wait()
        ended = time.monotonic() - start

        match = REPORT.match(report)
        self.assertIsNotNone(match, report)
        count, seconds, rate = int(match[1]), float(match[2]), int(match[3])
        self.assertEqual(count, 2000)
        self.assertGreater(seconds, 0.0)
        # The loop lies inside the time from starting the program to
        # reading its report.
        self.assertLessEqual(seconds, arrived)
        self.assertAlmostEqual(rate * seconds / count, 1.0, delta=0.01)
        self.assertLess(arrived, QUICK, "the report waited for the pause")
        self.assertGreaterEqual(ended - arrived, PAUSE - 0.5, "the pause was cut short")
        self.assertLess(ended, 2 * PAUSE)
        self.assertEqual(rest, b"")
        self.assertEqual(errors, b"")
        self.assertEqual(proc.returncode, 0)

    def test_count_conversion(self):
        # The count as the program gets it from a real command line.
        cases = {"  25": 25, "+25": 25, "25x": 25, "abc": 0, "-3": -3,
                 "4294967297": 1, "2147483648": -2147483648}
        for arg, count in cases.items():
            with self.subTest(arg=arg):
                proc = subprocess.Popen(QUORVEL + [arg, "7"],
                                        stdout=subprocess.PIPE)
                try:
                    report = proc.stdout.readline() + proc.stdout.readline()
                finally:
                    proc.kill()
                    proc.wait()
                    proc.stdout.close()
                match = REPORT.match(report)
                self.assertIsNotNone(match, report)
                self.assertEqual(int(match[1]), count)

    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    def test_yields_once_per_iteration(self):
        self.skip_on_windows("strace sees Wine's system calls, not Windows'")
        # Before the first reading, one short sleep readies the process;
        # then exactly one yield per iteration, the report, and the pause.
        with tempfile.TemporaryDirectory() as tmp:
            trace = os.path.join(tmp, "trace")
            run = subprocess.run(
                ["strace", "-qq", "-o", trace,
                 "-e", "trace=sched_yield,clock_nanosleep,nanosleep,write",
                 *QUORVEL, "137"],
                capture_output=True,
                # A sanitized build's leak check cannot run under a tracer.
                env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"),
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
        self.assert_write_fails(">/dev/full",
                                write_failed(b"No space left on device"))

    def test_closed_standard_output(self):
        self.assert_write_fails(">&-", write_failed(b"Bad file descriptor"))

    def test_reader_gone(self):
        # As in `Quorvel 5 | head -c 0`: the reader is gone before the
        # report is written.  Linux ends the program by SIGPIPE, quietly, as
        # it does any filter's; Windows has no such signal, so the write
        # fails and the program says so (in the C runtime's words, which
        # vary: msvcrt calls a pipe being closed an invalid argument).
        read_end, write_end = os.pipe()
        os.close(read_end)
        run = self.run_without_pause(QUORVEL + ["5"], stdout=write_end,
                                     stderr=subprocess.PIPE)
        os.close(write_end)
        if WINDOWS:
            self.assertRegex(run.stderr, rb"\AQuorvel: cannot write to "
                             rb"standard output: [^\r\n]+\r\n\Z")
            self.assertEqual(run.returncode, 1)
        else:
            self.assertEqual(run.stderr, b"")
            self.assertEqual(run.returncode, -signal.SIGPIPE)

    def test_pause_holds_through_stop_and_resize(self):
        self.skip_on_windows("Windows has no job-control signals")
        proc = subprocess.Popen(
            QUORVEL + ["5"], stdout=subprocess.PIPE, stderr=subprocess.PIPE
        )
        report = proc.stdout.readline() + proc.stdout.readline()
        paused = time.monotonic()
        self.assertIsNotNone(REPORT.match(report), report)
        time.sleep(0.5)
        proc.send_signal(signal.SIGWINCH)
        proc.send_signal(signal.SIGSTOP)
        time.sleep(1.0)
        proc.send_signal(signal.SIGCONT)
        proc.send_signal(signal.SIGWINCH)
        proc.wait()
        pause = time.monotonic() - paused
        # Stopped or not, the pause ends ten seconds after it began.
        self.assertGreaterEqual(pause, PAUSE - 0.5)
        self.assertLess(pause, PAUSE + 1.0)
        self.assertEqual(proc.stdout.read() + proc.stderr.read(), b"")
        self.assertEqual(proc.returncode, 0)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + configure(sys.argv[1:]))
