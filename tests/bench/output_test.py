"""Where the runner writes: bad output paths refused before anything is
measured, and results kept when a write fails anyway."""

import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                     "bench")
sys.path.insert(0, BENCH)
from runner.present import output  # noqa: E402
from runner import scenarios  # noqa: E402
import standins  # noqa: E402,F401  (the tests' own history)


class OutputTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name

    def at(self, name):
        return os.path.join(self.folder, name)

    def test_paths_refused_with_the_reason(self):
        open(self.at("old.json"), "w").close()
        cases = [
            (self.at("a.json"), False, None),
            (self.at("old.json"), False, None),  # overwritten
            (self.at("a.svg"), True, None),
            (self.at("a.PNG"), True, None),
            (self.at("none/a.json"), False,
             f"{self.at('none/a.json')}: there is no folder "
             f"{self.at('none')}"),
            (self.at("old.json/a.json"), False, "there is no folder"),
            (self.folder, False, f"{self.folder}: is a folder"),
            (self.at("a.pdfx"), True, "a.pdfx: a plot's name must end in "
                                      "one of .eps, .jpeg"),
            (self.at("a"), True, "a plot's name must end in"),
            (self.at("none/a.svg"), True, "there is no folder"),
            # A folder that looks writable, where nobody can make a file.
            ("/proc/a.json", False,
             "/proc/a.json: cannot write in /proc: "),
        ]
        for path, plot, reason in cases:
            with self.subTest(path=path):
                said = output.problem(path, plot_file=plot)
                if reason is None:
                    self.assertIsNone(said)
                else:
                    self.assertIn(reason, said)
                    self.assertNotIn("\n", said)

    @unittest.skipIf(os.geteuid() == 0, "root may write anywhere")
    def test_a_folder_without_write_permission(self):
        os.mkdir(self.at("locked"), 0o555)
        self.assertEqual(output.problem(self.at("locked/a.json")),
                         f"{self.at('locked/a.json')}: folder "
                         f"{self.at('locked')} is not writable")

    def test_results_survive_a_write_that_fails(self):
        results = {"scenarios": {"offer.unpinned": {"runs": [1.5, 2.5]}}}
        self.assertEqual(output.write_json(results, self.at("a.json")),
                         (f"json: {self.at('a.json')}", False))
        with open(self.at("a.json")) as f:
            self.assertEqual(json.load(f), results)

        # The folder is gone by the end: the results go to the working
        # folder, and the one line says where.
        cwd = os.getcwd()
        self.addCleanup(os.chdir, cwd)
        os.chdir(self.folder)
        said, failed = output.write_json(results, self.at("gone/a.json"))
        self.assertTrue(failed)
        self.assertRegex(said, r"\Arun\.py: cannot write .*gone/a\.json: "
                               r"No such file"
                               r" or directory; the results are in "
                               + self.folder + r"/quorvel-bench-\d{8}-\d{6}"
                               r"\.json\Z")
        with open(said.rsplit(" ", 1)[1]) as f:
            self.assertEqual(json.load(f), results)

    def test_results_on_standard_output_when_no_file_will_take_them(self):
        # The working folder is gone too: only standard output is left.
        script = (
            "import os, sys, tempfile\n"
            f"sys.path.insert(0, {BENCH!r})\n"
            "from runner.present import output\n"
            "gone = tempfile.mkdtemp()\n"
            "os.chdir(gone)\n"
            "os.rmdir(gone)\n"
            "said, _ = output.write_json({'runs': [1.5]}, gone + '/a.json')\n"
            "print(said, file=sys.stderr)\n")
        run = subprocess.run([sys.executable, "-c", script],
                             capture_output=True, text=True)
        self.assertEqual(json.loads(run.stdout), {"runs": [1.5]})
        self.assertRegex(run.stderr, r"the results are on standard output\n\Z")


class VersionTest(unittest.TestCase):
    def test_the_version_is_the_projects(self):
        # From a clone: the version the top CMakeLists.txt gives Quorvel.
        with open(os.path.join(BENCH, "..", "CMakeLists.txt")) as f:
            wanted = re.search(r"project\(Quorvel VERSION ([\d.]+)",
                               f.read())[1]
        run = subprocess.run([sys.executable, os.path.join(BENCH, "run.py"),
                              "--version"], capture_output=True, text=True)
        self.assertEqual((run.returncode, run.stdout),
                         (0, f"run.py {wanted}\n"))


class RunnerRefusesBadArgumentsTest(unittest.TestCase):
    def test_at_once_with_one_line_and_status_2(self):
        cases = [
            (["--json", "/nonexistent/x.json"],
             "/nonexistent/x.json: there is no folder /nonexistent"),
            (["--plot", "x.pdfx"], "x.pdfx: a plot's name must end in"),
            (["--plot", "/nonexistent/x.svg"],
             "/nonexistent/x.svg: there is no folder /nonexistent"),
            (["--markdown", "/nonexistent/x.md"],
             "/nonexistent/x.md: there is no folder /nonexistent"),
            (["--scenario", "switch", "--scenario", "offer.cpu999"],
             "no scenario offer.cpu999: the scenarios are offer.unpinned, "
             "offer.cpu"),
            (["--scenario", "offer"],
             ", ".join(name for name in scenarios.listed([0])
                       if not name.startswith("offer"))),
            (["--json", "/proc/x.json"],
             "/proc/x.json: cannot write in /proc"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                # The build does not exist either: the path is judged
                # first, before the build is looked for, let alone run.
                run = subprocess.run(
                    [sys.executable, os.path.join(BENCH, "run.py"), "--quick",
                     "--build", "/nonexistent", *args],
                    capture_output=True, text=True)
                self.assertEqual(run.returncode, 2)
                self.assertEqual(run.stdout, "")
                self.assertRegex(run.stderr, r"\Arun\.py: [^\n]*\n\Z")
                self.assertIn(message, run.stderr)


if __name__ == "__main__":
    unittest.main()
