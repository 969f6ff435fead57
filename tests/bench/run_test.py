"""The runner's own command: what it pins, the status when a file cannot
be written at the end, and one line, not a traceback, when a program of the
build fails."""

import io
import json
import os
import re
import subprocess
import sys
import tempfile
import types
import unittest
from contextlib import redirect_stderr, redirect_stdout

BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                     "bench")
sys.path.insert(0, BENCH)
from runner.commands import measure  # noqa: E402
from runner.storage import history  # noqa: E402
from runner.present import report  # noqa: E402
import run  # noqa: E402
from runner.measure import launch  # noqa: E402
import standins  # noqa: E402

RESULT = {"scenarios": {"offer.cpu0": {
    "unit": "ns per yield",
    "runs": [{"value": 1200.0, "round": 0, "t": 0.0},
             {"value": 1210.0, "round": 1, "t": 1.0}],
    "summary": {"runs": 2, "units": 2, "min": 1200.0, "median": 1205.0,
                "max": 1210.0, "cv": 0.006, "within_cv": None,
                "median_low": 1150.0, "median_high": 1260.0}}},
    "warnings": []}


class HelpTest(unittest.TestCase):
    def test_every_command_says_what_it_does(self):
        cases = [([], "Measures Quorvel on this machine"),
                 (["compare"], "Holds results of run.py --json against"),
                 (["ab"], "Measures two sides, A and B, turn about"),
                 (["bands"], "Compares every pair of sessions of one build")]
        for command, said in cases:
            with self.subTest(command=command):
                run = subprocess.run(
                    [sys.executable, os.path.join(BENCH, "run.py"), *command,
                     "--help"], capture_output=True, text=True)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stderr, "")
                self.assertTrue(run.stdout.startswith("usage: run.py"))
                self.assertIn(" ".join(said.split()),
                              " ".join(run.stdout.split()))
        top = subprocess.run([sys.executable, os.path.join(BENCH, "run.py"),
                              "--help"], capture_output=True, text=True)
        for command in ("compare", "ab", "bands"):
            self.assertRegex(top.stdout, rf"\n    {command} +\w")

    def test_a_plain_runs_options_before_a_command_are_refused(self):
        run = subprocess.run(
            [sys.executable, os.path.join(BENCH, "run.py"), "--quick", "ab"],
            capture_output=True, text=True)
        self.assertEqual(run.returncode, 2)
        self.assertIn("a plain run's options go without a command", run.stderr)


class OptionsTest(unittest.TestCase):
    def test_a_count_is_a_whole_number_above_0(self):
        for given, rounds in (("3", 3), ("12", 12), ("0", None),
                              ("-2", None), ("x", None), ("2.5", None)):
            with self.subTest(given=given):
                err = io.StringIO()
                with redirect_stderr(err):
                    try:
                        got = run.parse(["--rounds", given]).rounds
                    except SystemExit as ended:
                        self.assertEqual(ended.code, 2)
                        got = None
                self.assertEqual(got, rounds, err.getvalue())
                if rounds is None:
                    self.assertIn("not a whole number above 0", err.getvalue())

    def test_compare_refuses_an_output_it_cannot_write_before_reading(self):
        # At once, with status 2 and nothing on standard output, as a run
        # does: not after the comparison, with its result elsewhere.
        with tempfile.TemporaryDirectory() as folder:
            gone = os.path.join(folder, "gone")
            result_file = os.path.join(BENCH, "..", "tests", "bench",
                                       "fixtures", "run1.json")
            for option in ("--json", "--markdown"):
                with self.subTest(option=option):
                    done = subprocess.run(
                        [sys.executable, os.path.join(BENCH, "run.py"),
                         "compare", result_file, result_file, "--history",
                         os.path.join(folder, "h.sqlite"), option,
                         os.path.join(gone, "v")],
                        capture_output=True, text=True, cwd=folder)
                    self.assertEqual(
                        (done.returncode, done.stdout, done.stderr),
                        (2, "", f"run.py: {gone}/v: there is no folder "
                                f"{gone}\n"))


class PinTest(unittest.TestCase):
    def test_a_pinned_child_runs_on_that_cpu_alone(self):
        # And the runner, which pinned itself to start it, is free again.
        everywhere = os.sched_getaffinity(0)
        command = [sys.executable, "-c",
                   "import os; print(sorted(os.sched_getaffinity(0)))"]
        for cpu in sorted(everywhere) + [None]:
            with self.subTest(cpu=cpu):
                child = launch.started(command, cpu, stdout=subprocess.PIPE,
                                     text=True)
                expected = sorted(everywhere) if cpu is None else [cpu]
                self.assertEqual(child.communicate()[0], f"{expected}\n")
                self.assertEqual(os.sched_getaffinity(0), everywhere)


class WriteTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        cwd = os.getcwd()
        self.addCleanup(os.chdir, cwd)
        os.chdir(self.folder)  # where a rescued JSON goes

    def written(self, **paths):
        args = types.SimpleNamespace(json=None, markdown=None, plot=None)
        vars(args).update(paths)
        out, err = io.StringIO(), io.StringIO()
        with redirect_stdout(out), redirect_stderr(err):
            failed = measure.write(RESULT, args, report.text, report.markdown,
                                lambda document: [("this run", document)])
        return failed, out.getvalue(), err.getvalue()

    def test_a_write_that_fails_at_the_end_fails_the_run(self):
        gone = os.path.join(self.folder, "gone")
        cases = [
            ({"markdown": os.path.join(self.folder, "a.md")}, False,
             "markdown: "),
            ({"markdown": os.path.join(gone, "a.md")}, True,
             f"run.py: cannot write {gone}/a.md: No such file or directory"),
            ({"json": os.path.join(gone, "a.json")}, True,
             "; the results are in " + self.folder + "/quorvel-bench-"),
            ({"plot": os.path.join(gone, "a.svg")}, True, "plot "),
        ]
        for paths, failed, said in cases:
            with self.subTest(paths=paths):
                got, out, err = self.written(**paths)
                if "plot" in paths and err.startswith("plot skipped"):
                    self.skipTest("matplotlib is not installed")
                self.assertEqual(got, failed, err)
                self.assertIn(said, err)
                self.assertTrue(out.startswith("scenarios: "), out)


class ClosedReaderTest(unittest.TestCase):
    """A reader of its output that has gone (| head, done reading): the
    runner ends quietly, as a filter does, and a run writes and records
    what it measured all the same."""

    def closed(self, *options, cwd):
        """run.py's status and standard error, its standard output a pipe
        nobody reads."""
        read, write = os.pipe()
        os.close(read)
        try:
            done = subprocess.run(
                [sys.executable, os.path.join(BENCH, "run.py"), *options],
                stdout=write, stderr=subprocess.PIPE, text=True, cwd=cwd)
        finally:
            os.close(write)
        return done.returncode, done.stderr

    def test_a_run_and_a_compare_with_no_reader(self):
        with tempfile.TemporaryDirectory() as folder:
            build = standins.build(folder)
            kept = os.path.join(folder, "history.sqlite")
            written = os.path.join(folder, "a.json")
            status, err = self.closed(
                "--quick", "--build", build, "--scenario",
                f"offer.cpu{max(os.sched_getaffinity(0))}", "--json",
                written, "--history", kept, cwd=folder)
            self.assertEqual(status, 0, err)
            self.assertNotIn("Traceback", err)
            with open(written) as f:
                self.assertEqual(json.load(f)["label"], None)
            with history.connect(kept) as found:
                self.assertEqual(len(found.sessions()), 1)
            # Standard output was the result's only place: kept in a file.
            for only in (["--json", "-"], []):
                with self.subTest(only=only):
                    status, err = self.closed(
                        "--quick", "--build", build, "--scenario",
                        f"offer.cpu{max(os.sched_getaffinity(0))}", *only,
                        "--no-history", cwd=folder)
                    self.assertEqual(status, 1, err)
                    kept = re.search(
                        r"run\.py: standard output was closed before the "
                        r"result was written to it; the results are in "
                        r"(\S+quorvel-bench-\S+\.json)", err)
                    self.assertTrue(kept, err)
                    with open(kept[1]) as f:
                        self.assertEqual(len(json.load(f)["scenarios"]), 1)
                    os.unlink(kept[1])
            self.assertEqual(self.closed("compare", written, written,
                                         cwd=folder), (141, ""))


class FailingProgramTest(unittest.TestCase):
    def test_one_line_and_status_1(self):
        with tempfile.TemporaryDirectory() as build:
            report = ("echo 'This program did 2000 reschedules in 0.002500 "
                      "seconds or '; echo '    800000 iterations/second'")
            for name, script in (("Quorvel", report),
                                 ("bench/reference_yield", "exit 3"),
                                 ("bench/null_call", "exit 0"),
                                 ("bench/yield_probe", "exit 0")):
                standins.program(os.path.join(build, name), script)
            run_py = subprocess.run(
                [sys.executable, os.path.join(BENCH, "run.py"), "--quick",
                 "--build", build, "--scenario", "offer.unpinned"],
                capture_output=True, text=True)
        self.assertEqual(run_py.returncode, 1)
        # A line a round on its way; what it measured before (one run) is
        # kept in the history, said in a line of its own; the failure is
        # the last line.
        self.assertRegex(run_py.stderr,
                         r"\A(round \d of 2: \d+:\d\d elapsed, about "
                         r"\d+:\d\d left\n)*(history: .* \(session \w{8}\)\n)?"
                         r"run\.py: \S+/bench/reference_yield 2000 ended "
                         r"with status 3\n\Z")


if __name__ == "__main__":
    unittest.main()
