"""The runner's manual page, quorvel-bench(1): made from its parser, it
names every command and every option that --help shows, and renders
without a warning."""

import os
import re
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.join(HERE, "..", "..", "bench")
RUN_PY = os.path.join(BENCH, "run.py")


def page():
    done = subprocess.run([sys.executable, os.path.join(BENCH, "manual.py"),
                           "15 Dec 2026"], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done.stdout


def helped(*words):
    done = subprocess.run([sys.executable, RUN_PY, *words, "--help"],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done.stdout


def commands(words=()):
    """Every command and the commands in them, as --help lists them: the
    names under its COMMAND, each with its help beside it."""
    found = []
    listed = helped(*words).split("\n  COMMAND\n", 1)
    names = (re.findall(r"^    (\w+) ", listed[1].split("\n\n")[0], re.M)
             if len(listed) == 2 else [])
    for name in names:
        found.append(words + (name,))
        found += commands(words + (name,))
    return found


class ManualTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.page = page()

    def test_every_command_and_option_of_the_help(self):
        everything = commands()
        self.assertIn(("history", "publish"), everything)
        self.assertIn(("ab",), everything)
        for words in [()] + everything:
            if words:
                self.assertIn(".SS " + " ".join(words), self.page)
            for option in set(re.findall(r"(?<![\w-])--[a-z][a-z-]*",
                                         helped(*words))):
                # Named in bold where the page says what it does, not
                # only in a synopsis.
                with self.subTest(command=words, option=option):
                    self.assertIn("\\fB" + option.replace("-", "\\-")
                                  + "\\fR", self.page)

    def test_it_renders_without_a_warning(self):
        if not shutil.which("groff"):
            self.skipTest("no groff")
        done = subprocess.run(["groff", "-man", "-ww", "-z"], input=self.page,
                              capture_output=True, text=True)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertTrue(self.page.startswith(
            '.TH QUORVEL\\-BENCH 1 "15 Dec 2026" "quorvel '))


if __name__ == "__main__":
    unittest.main()
