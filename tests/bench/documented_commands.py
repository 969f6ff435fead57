"""Every command line of the runner that the README, the docs and the
manual page show, run as written in a folder of
its own: on stand-in programs in build/ (and build-clang/, build-windows/
under a stand-in Wine), and for compare and the history's commands on
result files trimmed from real runs of the machine of docs/index.md
(fixtures/), recorded in a history of the folder's own.  Each must end
with status 0 and no traceback; the results it writes must be ones
compare takes.

The runner runs as a user runs it but for what it starts: each program of
a build is stand_in.c, which answers at once, and the busy processes
sleep (stand_in_runner.py); what the busy processes and signals do is the
test of runs_test.py and signals_test.py.

Usage: documented_commands.py [SLOWING_LIBRARY]   (tests/libslow_yield.so
of the build, for the commands that preload it: they are skipped without
it; the stand-in is the build's where QUORVEL_STAND_IN names it)
"""

import concurrent.futures
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import schema
from standins import program, stand_in_build

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "bench"))
from runner.storage import history  # noqa: E402
from runner.measure import machine  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
FIXTURES = os.path.join(HERE, "fixtures")
DOCUMENTS = ("README.md", *sorted(
    os.path.relpath(path, SOURCE) for path in glob.glob(
        os.path.join(SOURCE, "docs", "*.md"))), "docs/Quorvel.1")
SLOWING = sys.argv[1] if len(sys.argv) > 1 else None
RUNNER = os.path.join(HERE, "stand_in_runner.py")

# Stand-ins for what the commands call beside the runner: a wrap, a
# setup, Wine's loader and server.
TOOLS = {
    "sysctl": "exit 0",
    "stand-in-wine": 'case "$1" in wineboot) exit 0 ;; esac\nexec "$@"',
    "stand-in-wineserver": "exit 0",
}


def commands(text):
    """The runner's command lines in a document: each line of an indented
    block (its continuation lines joined, a trailing comment dropped), and
    each `inline` span (its lines joined), that runs bench/run.py."""
    found = []
    pending = ""
    for line in text.splitlines():
        if not (line.startswith("    ") or pending):
            continue
        piece = line.strip()
        if piece.endswith("\\"):
            pending += piece[:-1].strip() + " "
            continue
        command = re.sub(r"\s+#.*$", "", pending + piece).strip()
        pending = ""
        if "bench/run.py" in command:
            found.append(command)
    for span in re.findall(r"`([^`]*bench/run\.py[^`]*)`", text):
        span = " ".join(span.split())
        if span.startswith(("python3 ", "LD_PRELOAD=")) and span not in found:
            found.append(span)
    return found


def documented():
    found = {}
    for name in DOCUMENTS:
        with open(os.path.join(SOURCE, name)) as f:
            text = f.read()
        if name.endswith(".1"):  # roff: its escapes of - and of blanks
            text = text.replace("\\-", "-").replace("\\ ", " ")
        for command in commands(text):
            found.setdefault(command, name)
    return found


class Folder:
    """A folder to run one command in: stand-in builds, stand-in tools on
    the PATH, and result files under every name a compare shows."""

    def __init__(self, root):
        self.root = root
        for build, exe in (("build", ""), ("build-clang", ""),
                           ("build-windows", ".exe")):
            stand_in_build(os.path.join(root, build), exe)
            with open(os.path.join(root, build, "CMakeCache.txt"), "w") as f:
                f.write("CMAKE_PROJECT_VERSION:STATIC=1.0.0\n")
        if SLOWING:
            os.makedirs(os.path.join(root, "build", "tests"))
            shutil.copy(SLOWING, os.path.join(root, "build", "tests"))
        self.tools = os.path.join(root, "tools")
        for name, text in TOOLS.items():
            program(os.path.join(self.tools, name), text)

    def results_for(self, command):
        """Copies of the fixtures under every FILE.json the command names
        (compare's, bands'), that no earlier command here wrote; for a
        pattern (aa*.json), six that match it."""
        runs = sorted(f for f in os.listdir(FIXTURES)
                      if f.startswith("run") and f.endswith(".json"))
        names = [n for word in command.split() for n in word.split(",")
                 if n.endswith(".json") and "/" not in n]
        names = [name.replace("*", f"{k:02d}") if "*" in name else name
                 for name in names for k in range(1, 7 if "*" in name else 2)]
        for i, name in enumerate(dict.fromkeys(names)):
            path = os.path.join(self.root, name)
            if not os.path.exists(path):
                shutil.copy(os.path.join(FIXTURES, runs[i % len(runs)]),
                            path)

    def history_for(self, command):
        """This folder's history (the default one, under its data folder),
        with sessions of this machine trimmed from real runs: three of each
        label the command names (@LABEL, --label LABEL), and three of the
        label `base` besides."""
        labels = set(re.findall(r"(?:^|\s)@(\S+)", command))
        labels |= set(re.findall(r"--label (\S+)", command)) | {"base"}
        runs = sorted(f for f in os.listdir(FIXTURES)
                      if f.startswith("run") and f.endswith(".json"))
        key = machine.describe().get("key")
        location = history.default_location({"XDG_DATA_HOME": self.root})
        os.makedirs(os.path.dirname(location), exist_ok=True)
        with history.connect(location, write=True) as found:
            for k, (label, name) in enumerate(
                    (label, name) for label in sorted(labels)
                    for name in runs):
                with open(os.path.join(FIXTURES, name)) as f:
                    document = json.load(f)
                document["label"] = label
                document["machine"]["key"] = key
                document["session"] = dict(
                    document["session"], id=f"documented{k:04d}",
                    start=f"2026-12-15T{k // 60:02d}:{k % 60:02d}:00Z")
                found.record(document)

    def run(self, command):
        environment = dict(
            os.environ, PATH=self.tools + os.pathsep + os.environ["PATH"],
            WINELOADER=os.path.join(self.tools, "stand-in-wine"),
            WINESERVER=os.path.join(self.tools, "stand-in-wineserver"),
            WINEPREFIX=os.path.join(self.root, "wine"),
            XDG_DATA_HOME=self.root)
        environment.pop("QUORVEL_HISTORY", None)
        if any(f" {word} " in f" {command} "
               for word in ("compare", "bands", "import")):
            self.results_for(command)
        # A build folder the command names that is not one of the usual.
        for name in re.findall(r"--(?:a-|b-)?build (\S+)", command):
            if not os.path.exists(os.path.join(self.root, name)):
                stand_in_build(os.path.join(self.root, name))
        if " history " in f" {command} " or " @" in command:
            self.history_for(command)
        as_run = command.replace("python3 bench/run.py",
                                 f"{sys.executable} {RUNNER}")
        return subprocess.run(["sh", "-c", as_run], cwd=self.root,
                              env=environment, capture_output=True,
                              text=True, stdin=subprocess.DEVNULL,
                              timeout=600)


class DocumentedCommandsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.found = documented()

    def test_the_documents_show_every_command(self):
        kinds = {("compare" if " compare " in c else "ab" if " ab " in c
                  else "history" if " history " in c else "plain")
                 for c in self.found}
        self.assertEqual(kinds, {"plain", "compare", "ab", "history"},
                         self.found)
        self.assertTrue(any("," in c and " compare " in c
                            for c in self.found))
        self.assertTrue(any("--windows" in c for c in self.found))

    def test_each_runs_as_written(self):
        def attempt(command):
            if "libslow_yield" in command and not SLOWING:
                return command, None
            with tempfile.TemporaryDirectory() as root:
                folder = Folder(root)
                done = folder.run(command)
                written = {}
                for word in command.split():
                    path = os.path.join(root, word)
                    if word.endswith(".json") and os.path.isfile(path):
                        with open(path) as f:
                            written[word] = json.load(f)
                return command, (done, written)

        # A whole run on stand-ins is mostly the runner's own work: one
        # command a CPU, and one more for what waits.
        with concurrent.futures.ThreadPoolExecutor(
                len(os.sched_getaffinity(0)) + 1) as pool:
            outcomes = list(pool.map(attempt, self.found))
        for command, outcome in outcomes:
            with self.subTest(command=command, document=self.found[command]):
                if outcome is None:
                    self.skipTest("no slowing library given")
                done, written = outcome
                # --fail-on's own status, where a row is called so.
                allowed = (0, 3) if "--fail-on" in command else (0,)
                self.assertIn(done.returncode, allowed, done.stderr[-2000:])
                self.assertNotIn("Traceback", done.stderr)
                self.assertNotIn("Traceback", done.stdout)
                for name, document in written.items():
                    self.assertEqual(document["runner"]["format"], 3, name)
                    # A measuring command's result; compare's and the
                    # series' documents are of other shapes.
                    if schema.VALIDATOR is not None and not re.search(
                            r" (compare|bands|history) ", command):
                        self.assertEqual(schema.errors(document), [], name)


class ExtractionTest(unittest.TestCase):
    def test_blocks_spans_and_continuations(self):
        text = "\n".join([
            "Run it:",
            "",
            "    python3 bench/run.py --json a.json    # 75 seconds",
            "    python3 bench/run.py ab --a-setup x \\",
            "        --b-setup y",
            "    taskset -c 0 Quorvel 1000",
            "",
            "or `python3 bench/run.py --windows --markdown",
            "wine.md`, and `bench/run.py` alone is a name."])
        self.assertEqual(commands(text), [
            "python3 bench/run.py --json a.json",
            "python3 bench/run.py ab --a-setup x --b-setup y",
            "python3 bench/run.py --windows --markdown wine.md"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
