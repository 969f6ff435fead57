"""Ctrl-C, SIGTERM and SIGHUP, to the runner alone or to its process group,
on stand-in programs: a plain run and an A/B run end with what was
measured written, no process they started left running, the A/B run's
restore command run to its end (a second signal does not cut it short),
one line that says what ended the run, and the status 128 + the
signal's number."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                     "bench")
sys.path.insert(0, BENCH)
from runner.measure import machine  # noqa: E402
from runner.present import plot  # noqa: E402
import standins  # noqa: E402

CPU = max(os.sched_getaffinity(0))
LOOP = standins.probe_loop(1000)


def descendants(pid):
    """The pids of every living process below `pid`."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def alive(pid):
    """Whether `pid` is a process that has not ended (a zombie has)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class SignalsTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        self.log = self.at("log")
        self.build = self.at("build")
        report = ("printf 'This program did %s reschedules in 0.002000 "
                  "seconds or \\n    1000000 iterations/second\\n' \"$1\"")
        for name, text in (
                ("Quorvel", f"{report}\nexec sleep 10"),
                ("bench/reference_yield", 'echo "$1 yields in $1000 ns"'),
                ("bench/null_call", 'echo "$1 calls in $((300 * $1)) ns"'),
                ("bench/yield_probe", f"{LOOP}\nloop yield 1000\n"
                                      "loop floor 20")):
            standins.program(os.path.join(self.build, name),
                             f"echo {name} >> {self.log}\n{text}")

    def at(self, name):
        return os.path.join(self.folder, name)

    def start(self, *command):
        """The runner, in a process group of its own (as a shell starts a
        job), on the slice: each of its turns has a busy process."""
        return subprocess.Popen(
            [sys.executable, os.path.join(BENCH, "run.py"), *command,
             "--scenario", "slice", "--rounds", "500",
             "--json", self.at("out.json"), "--markdown", self.at("out.md")],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            start_new_session=True)

    def started(self, runner):
        """The runner's processes once it is well into its rounds, with a
        busy process among them."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if os.path.exists(self.log):
                with open(self.log) as f:
                    if len(f.readlines()) >= 6:
                        below = descendants(runner.pid)
                        if any("while True" in self.command_of(pid)
                               for pid in below):
                            return below
            time.sleep(0.02)
        self.fail("the runner did not get going")

    @staticmethod
    def command_of(pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                return f.read().replace(b"\0", b" ").decode()
        except OSError:
            return ""

    def ended(self, runner, below, signum, status=None):
        out, err = runner.communicate(timeout=60)
        name = signal.Signals(signum).name
        self.assertEqual(runner.returncode, status or 128 + signum, err)
        self.assertNotIn("Traceback", err)
        self.assertRegex(err.splitlines()[-1],
                         rf"^run\.py: ended by {name} in round \d+ of 500")
        time.sleep(0.1)
        self.assertEqual([pid for pid in below if alive(pid)], [])
        with open(self.at("out.json")) as f:
            document = json.load(f)
        self.assertTrue(document["ended"].startswith(f"ended by {name}"))
        with open(self.at("out.md")) as f:
            self.assertRegex(f.read(), f"(?i)ended early: ended by {name}")
        return out, err, document

    def test_a_plain_run_ended_keeps_what_it_measured(self):
        cases = [(signal.SIGTERM, False), (signal.SIGHUP, False),
                 (signal.SIGINT, True), (signal.SIGTERM, True)]
        for signum, group in cases:
            with self.subTest(signal=signum.name, group=group):
                for name in ("log", "out.json", "out.md"):
                    if os.path.exists(self.at(name)):
                        os.unlink(self.at(name))
                runner = self.start("--build", self.build)
                below = self.started(runner)
                (os.killpg if group else os.kill)(runner.pid, signum)
                out, _, document = self.ended(runner, below, signum)
                runs = document["scenarios"]["slice"]["runs"]
                self.assertGreaterEqual(len(runs), 1)
                self.assertIn("ended early: ended by", out)

    def test_no_busy_process_outlives_a_runner_killed_outright(self):
        # SIGKILL cannot be caught: the kernel ends the busy processes
        # with the runner.
        runner = self.start("--build", self.build)
        below = self.started(runner)
        spinners = [pid for pid in below
                    if "while True" in self.command_of(pid)]
        self.assertTrue(spinners)
        os.kill(runner.pid, signal.SIGKILL)
        runner.communicate(timeout=30)
        deadline = time.monotonic() + 5
        while any(alive(pid) for pid in spinners):
            self.assertLess(time.monotonic(), deadline, "a busy process "
                            "outlived the runner")
            time.sleep(0.05)

    def test_an_ab_run_ended_is_restored_and_a_second_signal_waits(self):
        restored = self.at("restored")
        runner = self.start("ab", "--a-build", self.build, "--b-build",
                            self.build, "--restore",
                            f"sleep 1; touch {restored}")
        below = self.started(runner)
        os.killpg(runner.pid, signal.SIGINT)
        time.sleep(0.4)  # into the restore's second
        os.killpg(runner.pid, signal.SIGINT)
        _, err, document = self.ended(runner, below, signal.SIGINT)
        self.assertTrue(os.path.exists(restored))
        self.assertIn("run.py: SIGINT again: ignored until what was measured "
                      "is written and the machine restored\n", err)
        self.assertGreaterEqual(len(document["scenarios"]["slice"]["pairs"]),
                                1)


class BusyProcessTest(unittest.TestCase):
    # A Ctrl-C reaches every process of the group, the busy ones too, and
    # some of them are always just starting.
    def test_a_ctrl_c_while_it_starts_up_prints_nothing(self):
        script = f"""
import os, signal, sys, time
sys.path[:0] = [{BENCH!r}, {os.path.dirname(os.path.abspath(__file__))!r}]
from runner.measure import launch
from signals_test import descendants
for delay in [0.0, 0.001, 0.002, 0.005, 0.01, 0.02] * 4:
    with launch.busy([None], settle=0):
        time.sleep(delay)
        for pid in descendants(os.getpid()):
            os.kill(pid, signal.SIGINT)
        time.sleep(0.05)
"""
        done = subprocess.run([sys.executable, "-c", script],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, "")


class WhileWritingTest(unittest.TestCase):
    # What runs while the runner writes what it measured (holding a
    # signal till then) is out of reach of a Ctrl-C to the runner's group:
    # it would lose the plot, or the commit measured.
    def test_the_helpers_run_in_a_process_group_of_their_own(self):
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "groups")
            for name, real in (("python3", sys.executable),
                               ("git", shutil.which("git"))):
                standins.program(os.path.join(folder, name),
                                 f"cut -d' ' -f5 /proc/$$/stat >> {log}\n"
                                 f"exec {real} \"$@\"")
            system_python, path = plot.SYSTEM_PYTHON, os.environ["PATH"]
            plot.SYSTEM_PYTHON = os.path.join(folder, "python3")
            os.environ["PATH"] = folder + os.pathsep + path
            try:
                plot._draw_elsewhere([], os.path.join(folder, "a.svg"))
                machine.build(folder, BENCH)
            finally:
                plot.SYSTEM_PYTHON, os.environ["PATH"] = system_python, path
            with open(log) as f:
                groups = [int(line) for line in f]
        self.assertGreaterEqual(len(groups), 2)
        self.assertNotIn(os.getpgid(0), groups)


if __name__ == "__main__":
    unittest.main()
