"""The history in a real SQLite file: a session recorded whole and given
back as the file it was, earlier files imported (of every format, with the
time and machine they lack said), a session of a setup found for its
noise; and its faults, each one line with nothing earlier lost: a corrupt
file, a history of a newer format (never written to), a folder that cannot
be written, a history locked by another process, a runner killed by
SIGKILL while it records, two runners recording at once, and a run whose
history cannot be written, whose result is written all the same."""

import json
import os
import random
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.join(HERE, "..", "..", "bench")
FIXTURES = os.path.join(HERE, "fixtures")
sys.path.insert(0, BENCH)
from runner.storage import history  # noqa: E402
from runner.measure import machine  # noqa: E402
from runner.results import recording  # noqa: E402
from runner.results import result  # noqa: E402
from runner.results import session_rows  # noqa: E402
from runner.results import setups  # noqa: E402
import standins  # noqa: E402

RUN_PY = os.path.join(BENCH, "run.py")


def fixture(name):
    with open(os.path.join(FIXTURES, name)) as f:
        return json.load(f)


def session(k, label="base", machine_key="m1", start=None):
    """A whole run of the fixtures, made a session of its own: its id, its
    machine, its label and its start."""
    document = fixture(f"run{k % 3 + 1}.json")
    document["session"] = dict(document["session"], id=f"s{k:04d}",
                               start=start or f"2026-12-16T{k // 60 % 24:02d}"
                                              f":{k % 60:02d}:00Z")
    document["machine"] = dict(document["machine"], key=machine_key,
                               hostname="bench1")
    document["label"] = label
    return document


# The history's tables as its first format had them.
FIRST_FORMAT = """
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO meta VALUES ('format', '1');
CREATE TABLE machines (id TEXT PRIMARY KEY, hostname TEXT NOT NULL,
    cpu_model TEXT NOT NULL, first_seen TEXT NOT NULL,
    described TEXT NOT NULL);
CREATE TABLE sessions (id TEXT PRIMARY KEY,
    machine TEXT NOT NULL REFERENCES machines (id), started TEXT NOT NULL,
    finished TEXT NOT NULL, label TEXT NOT NULL, mode TEXT NOT NULL,
    platform TEXT NOT NULL, kernel TEXT NOT NULL,
    kernel_version TEXT NOT NULL, boot TEXT NOT NULL, build TEXT NOT NULL,
    rounds INTEGER NOT NULL, complete INTEGER NOT NULL,
    format INTEGER NOT NULL, origin TEXT NOT NULL, recorded TEXT NOT NULL,
    document TEXT NOT NULL);
CREATE INDEX sessions_in_time ON sessions (machine, started);
CREATE TABLE figures (session TEXT NOT NULL REFERENCES sessions (id),
    side TEXT NOT NULL, name TEXT NOT NULL, kind TEXT NOT NULL,
    unit TEXT NOT NULL, centre DOUBLE PRECISION, units TEXT NOT NULL,
    PRIMARY KEY (session, side, name));
"""


# A child that records sessions into a history, for the tests of runners
# killed while recording and of runners recording at once.
RECORDER = """
import sys
sys.path.insert(0, {bench!r})
sys.path.insert(0, {here!r})
from runner.storage import history
import history_test
first, count = int(sys.argv[2]), int(sys.argv[3])
for k in range(first, first + count):
    with history.connect(sys.argv[1], write=True) as found:
        found.record(history_test.session(k))
    print(k, flush=True)
"""


def recorder(path, first, count):
    return subprocess.Popen(
        [sys.executable, "-c", RECORDER.format(bench=BENCH, here=HERE), path,
         str(first), str(count)], stdout=subprocess.PIPE, text=True)


class Folder(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        self.path = self.at("history.sqlite")

    def at(self, name):
        return os.path.join(self.folder, name)

    def record(self, *documents, path=None):
        with history.connect(path or self.path, write=True) as found:
            return [found.record(d) for d in documents]


class RecordTest(Folder):
    def test_a_session_is_kept_whole_and_given_back(self):
        original = session(1)
        (row, there), = self.record(original)
        self.assertFalse(there)
        self.assertEqual((row["machine"], row["label"], row["mode"],
                          row["complete"], row["started"]),
                         ("m1", "base", "plain", 1, "2026-12-16T00:01:00Z"))
        with history.connect(self.path) as found:
            self.assertEqual(found.document("s0001"), original)
            centres = found.centres(["s0001"])["s0001"]
        # Every row compare shows, each with its centre.
        self.assertEqual(set(centres), {
            row for row, (_, _, units) in result.series(original).items()
            if units})
        self.assertEqual(self.record(original)[0][1], True)

    def test_a_history_of_the_first_format_is_read_and_then_written(self):
        # A history as the first runner wrote it: each result as JSON in
        # a document column with no default, no setup or warnings.
        first = session(1)
        first["warnings"] = [{"about": "machine", "text": "1.20 other "
                              "runnable threads on average over 0.5 s"}]
        row = recording.describe_session(first)
        columns = [c for c in history.SESSION_COLUMNS
                   if c not in history.ADDED]
        db = sqlite3.connect(self.path)
        db.executescript(FIRST_FORMAT)
        db.execute("INSERT INTO machines VALUES ('m1', 'bench1', 'X', "
                   "'2026-12-16T00:00:00Z', '{}')")
        db.execute(f"INSERT INTO sessions ({', '.join(columns)}, document) "
                   f"VALUES ({', '.join('?' * (len(columns) + 1))})",
                   [row[c] for c in columns] + [json.dumps(first)])
        db.executemany("INSERT INTO figures VALUES (?, ?, ?, ?, ?, ?, ?)",
                       [(row["id"], side, name, kind, unit or "", centre,
                         json.dumps(units))
                        for side, name, kind, unit, centre, units
                        in recording.figures(first)])
        db.commit()
        db.close()
        # Read as it is: its session's setup and warnings found from its
        # result.
        with history.connect(self.path) as found:
            (kept,) = found.sessions(machine="m1")
            self.assertEqual(kept["setup"], setups.key(first))
            self.assertEqual(found.document("s0001"), first)
        # Written: the session recorded, the first one's columns filled,
        # the history of this runner's format from then on.
        (_, there), = self.record(session(2))
        self.assertFalse(there)
        with history.connect(self.path) as found:
            kept = {r["id"]: r for r in found.sessions(machine="m1")}
            self.assertEqual(sorted(kept), ["s0001", "s0002"])
            self.assertEqual(kept["s0001"]["setup"], setups.key(first))
            self.assertIn("other runnable threads",
                          kept["s0001"]["warnings"])
            self.assertEqual(found.document("s0001"), first)
            self.assertEqual(found.document("s0002"), session(2))
        db = sqlite3.connect(self.path)
        self.assertEqual(db.execute("SELECT value FROM meta WHERE key = "
                                    "'format'").fetchone(),
                         (str(history.FORMAT),))
        db.close()

    def test_import_and_export_give_back_the_files(self):
        files = ["run1.json", "format2.json", "ab.json"]
        paths = [shutil.copy(os.path.join(FIXTURES, f), self.at(f))
                 for f in files]
        os.utime(paths[0], (0, 86400 * 365))
        done = subprocess.run(
            [sys.executable, RUN_PY, "history", "import", "--history",
             self.path, "--label", "old", "--machine", "m9", *paths],
            capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = done.stdout.splitlines()
        self.assertEqual(len(lines), 3, done.stdout)
        self.assertIn("recorded", lines[0])
        self.assertIn("no recorded time: its file's, 1971-01-01T00:00:00Z",
                      lines[0])
        self.assertIn("no machine key recorded: under m9", lines[0])
        again = subprocess.run(
            [sys.executable, RUN_PY, "history", "import", "--history",
             self.path, paths[0]], capture_output=True, text=True)
        self.assertRegex(again.stdout, r"already in the history \(session "
                                       r"\w{8}, 1971-01-01T00:00:00Z, label "
                                       r"old\)\n\Z")

        out = self.at("out")
        os.mkdir(out)
        exported = subprocess.run(
            [sys.executable, RUN_PY, "history", "export", "--history",
             self.path, "--machine", "m9", out], capture_output=True,
            text=True)
        self.assertEqual(exported.returncode, 0, exported.stderr)
        names = sorted(os.listdir(out))
        self.assertEqual(len(names), 3)
        self.assertTrue(all(n.startswith("19710101T000000Z-old-")
                            or "-old-" in n for n in names), names)
        exported = {}
        for name in names:
            with open(os.path.join(out, name)) as f:
                document = exported[name] = json.load(f)
            original = fixture(next(
                f for f in files if fixture(f)["runner"] == document["runner"]
                and fixture(f).get("scenarios").keys()
                == document["scenarios"].keys()))
            # The label given is written in, with the session's id.
            self.assertEqual(document["label"], "old")
            self.assertEqual({k: v for k, v in document.items()
                              if k not in ("label", "session")},
                             {k: v for k, v in original.items()
                              if k not in ("label", "session")})
        # An exported file is the session it came from, and compare reads
        # the plain run's.
        run1 = next(n for n, d in exported.items()
                    if d["runner"]["format"] == result.FORMAT
                    and d["runner"].get("mode") != "ab")
        reimported = subprocess.run(
            [sys.executable, RUN_PY, "history", "import", "--history",
             self.path, os.path.join(out, run1)], capture_output=True,
            text=True)
        self.assertIn("already in the history", reimported.stdout)
        result.load(os.path.join(out, run1))

    def test_an_import_that_looks_like_this_machine_says_so(self):
        # A result of an earlier runner recorded no machine key: one whose
        # CPU model, CPUs, clock source and hypervisor are this machine's
        # is offered this machine's key; one of another machine is not.
        here = machine.describe()
        alike = fixture("run1.json")
        alike["machine"] = {k: here.get(k) for k in recording.DESCRIBED_BY}
        other = fixture("run2.json")
        paths = []
        for name, document in (("alike.json", alike), ("other.json", other)):
            paths.append(self.at(name))
            with open(paths[-1], "w") as f:
                json.dump(document, f)
        done = subprocess.run(
            [sys.executable, RUN_PY, "history", "import", "--history",
             self.path, *paths], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        alike_line, other_line = done.stdout.splitlines()
        self.assertIn("; its CPU model, CPUs, clock source and hypervisor "
                      "are this machine's: import it with --machine "
                      f"{here['key']} to put it under this machine",
                      alike_line)
        self.assertNotIn("this machine's", other_line)

    def test_a_setups_sessions_in_time_order(self):
        documents = [session(k, start=f"2026-12-16T0{9 - k}:00:00Z")
                     for k in range(4)]
        documents.append(session(4, label="other"))
        quick = session(5)
        quick["warnings"] = [{"about": "quick run", "text": "few"}]
        ended = dict(session(6), ended="ended by SIGINT in round 2 of 6")
        self.record(*documents, quick, ended)
        with history.connect(self.path) as found:
            row = found.sessions(ids=["s0000"])[0]
            setup = {c: row[c] for c in session_rows.SETUP}
            kept = found.setup_sessions(setup)
        # Neither the other label, nor a quick run, nor one ended early.
        self.assertEqual([r["id"] for r in kept],
                         ["s0003", "s0002", "s0001", "s0000"])

    def test_a_label_is_a_name_not_a_path(self):
        out = self.at("out")
        os.mkdir(out)
        self.record(session(1, label="../../etc/x y"))
        done = subprocess.run(
            [sys.executable, RUN_PY, "history", "export", "--history",
             self.path, "--machine", "m1", out], capture_output=True,
            text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(os.listdir(out),
                         ["20261216T000100Z-etc_x_y-s0001.json"])


class EarlierKindsTest(Folder):
    def test_a_row_recorded_as_a_time_is_read_as_the_behaviour_it_is(self):
        # A runner before the rows of behaviour kept the times scheduled
        # in a yield as a row of the kernel's account: its centre the
        # geometric mean, none where a round gave 0.  It is read as a row
        # of behaviour, its centre the mean of its rounds' medians.
        self.record(session(0), session(1))
        units = [[0.0, 0.0], [0.001, 0.003], [0.0, 0.001]]
        with sqlite3.connect(self.path) as db:
            db.execute("INSERT INTO figures VALUES (?, '', ?, ?, ?, NULL, ?)",
                       ("s0000", "slice/switches", result.ACCOUNT,
                        "switches/yield", json.dumps(units)))
            db.execute("UPDATE figures SET kind = ?, centre = 99 WHERE "
                       "session = 's0001' AND name = 'switch/alone'",
                       (result.ACCOUNT,))
        with history.connect(self.path) as found:
            centres = found.centres(["s0000", "s0001"], units=True)
            series = {row["id"]: figures
                      for row, figures in found.series("m1")}
        kind, unit, centre, read = centres["s0000"]["slice/switches"]
        self.assertEqual((kind, unit, read), (result.BEHAVIOUR,
                                              "switches/yield", units))
        self.assertAlmostEqual(centre, (0.0 + 0.002 + 0.0005) / 3)
        # A stored centre of a row of behaviour is made again from its
        # units, whatever it says.
        kind, _, centre, _ = centres["s0001"]["switch/alone"]
        self.assertEqual(kind, result.BEHAVIOUR)
        self.assertLess(centre, 0.05)
        # The series reads it so too.
        self.assertEqual(series["s0000"]["slice/switches"][:3],
                         centres["s0000"]["slice/switches"][:3])


class FaultsTest(Folder):
    def one_line(self, error):
        self.assertNotIn("\n", str(error))
        return str(error)

    def test_each_fault_is_one_line_and_changes_nothing(self):
        self.record(session(1))
        newer = self.at("newer.sqlite")
        shutil.copy(self.path, newer)
        with sqlite3.connect(newer) as db:
            db.execute("UPDATE meta SET value = ? WHERE key = 'format'",
                       (str(history.FORMAT + 1),))
        corrupt = self.at("corrupt.sqlite")
        with open(corrupt, "wb") as f:
            f.write(b"\x00not a database at all" * 100)
        other = self.at("other.sqlite")
        with sqlite3.connect(other) as db:
            db.execute("CREATE TABLE t (x)")
        cases = [
            (newer, f"of format {history.FORMAT + 1}, newer than this "
                    f"runner's {history.FORMAT}"),
            (corrupt, "not a history: the file is not an SQLite database"),
            (other, "not a history (it holds no format)"),
            (self.at("nowhere/history.sqlite"), "there is no folder"),
            (self.folder, "is a folder"),
        ]
        for path, said in cases:
            for write in (False, True):
                with self.subTest(path=path, write=write):
                    before = None
                    if os.path.isfile(path):
                        with open(path, "rb") as f:
                            before = f.read()
                    with self.assertRaises(history.HistoryError) as raised:
                        with history.connect(path, write=write) as found:
                            found.record(session(2))
                    self.assertIn(said, self.one_line(raised.exception))
                    if before is not None:
                        with open(path, "rb") as f:
                            self.assertEqual(f.read(), before)

    def test_a_folder_that_cannot_be_written(self):
        # Its owner can write in it; another user (the tests run as root,
        # who writes anywhere, so: nobody) cannot.
        folder = self.at("kept")
        os.mkdir(folder)
        path = os.path.join(folder, "history.sqlite")
        self.record(session(1), path=path)
        bench, here = BENCH, HERE
        if os.geteuid() == 0:
            os.chmod(self.folder, 0o755)
            as_other = ["setpriv", "--reuid=65534", "--regid=65534",
                        "--clear-groups"]
            # The clone may lie where another user cannot go (a home
            # folder of mode 0700): the other user runs a copy of the
            # code, beside the history.
            bench, here = self.readable_copy()
        else:
            os.chmod(folder, 0o555)
            self.addCleanup(os.chmod, folder, 0o755)
            as_other = []
        python = self.runnable_python(as_other, bench, here)
        child = subprocess.run(
            as_other + [python, "-c", RECORDER.format(
                bench=bench, here=here), path, "2", "1"],
            capture_output=True, text=True)
        self.assertNotEqual(child.returncode, 0)
        last = child.stderr.strip().splitlines()[-1]
        self.assertRegex(last, r"HistoryError: history \S+history\.sqlite: "
                               r"cannot be written by this user here "
                               r"\((attempt to write a readonly database|"
                               r"unable to open database file)\)$")
        with history.connect(path) as found:
            self.assertEqual([r["id"] for r in found.sessions()], ["s0001"])

    def readable_copy(self):
        """The runner's modules and this test's, copied where every user
        may read them: (the runner's folder, the tests')."""
        code = self.at("code")
        shutil.copytree(BENCH, os.path.join(code, "bench"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        shutil.copytree(HERE, os.path.join(code, "tests"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        for top, folders, files in os.walk(code):
            os.chmod(top, 0o755)
            for name in files:
                os.chmod(os.path.join(top, name), 0o644)
        return os.path.join(code, "bench"), os.path.join(code, "tests")

    def runnable_python(self, as_other, bench, here):
        """A Python that the other user can run and that finds the code:
        this one, else the system's; the test is skipped, with the reason,
        where neither can (a wrong message is never taken for the
        history's)."""
        said = ""
        for python in (sys.executable, "/usr/bin/python3"):
            try:
                tried = subprocess.run(
                    as_other + [python, "-c", "import sys; "
                                f"sys.path[:0] = [{bench!r}, {here!r}]; "
                                "from runner.storage import history; "
                                "import history_test"],
                    capture_output=True, text=True)
            except OSError as error:
                said = str(error)
                continue
            if tried.returncode == 0:
                return python
            said = (tried.stderr.strip().splitlines() or ["?"])[-1]
        self.skipTest(f"another user cannot run the runner's code here: "
                      f"{said}")

    def test_a_history_locked_by_another_process(self):
        self.record(session(1))
        holder = sqlite3.connect(self.path, isolation_level=None)
        holder.execute("BEGIN EXCLUSIVE")
        try:
            with self.assertRaises(history.HistoryError) as raised:
                with history.connect(self.path, write=True, wait=0.2) as found:
                    found.record(session(2))
        finally:
            holder.execute("ROLLBACK")
            holder.close()
        self.assertIn("locked by another process", self.one_line(
            raised.exception))
        self.record(session(2))  # and once it is free, as ever

    def test_sigkill_while_recording_loses_nothing_earlier(self):
        # A runner killed at any moment leaves every session it finished
        # whole, and none half-recorded.
        self.record(session(0))
        draw = random.Random(4)
        first = 1
        for _ in range(6):
            child = recorder(self.path, first, 40)
            time.sleep(draw.uniform(0.05, 0.6))
            child.send_signal(signal.SIGKILL)
            child.wait()
            child.stdout.close()
            first += 40
        with sqlite3.connect(self.path) as db:
            self.assertEqual(db.execute("PRAGMA integrity_check").fetchone(),
                             ("ok",))
        with history.connect(self.path) as found:
            ids = [r["id"] for r in found.sessions()]
            self.assertIn("s0000", ids)
            figures = found.centres(ids)
        expected = {row for row, (_, _, units) in result.series(
            session(0)).items() if units}
        for sid in ids:
            self.assertEqual(set(figures[sid]), expected, sid)

    def test_two_runners_at_once_lose_nothing(self):
        children = [recorder(self.path, first, 25) for first in (0, 1000)]
        for child in children:
            child.communicate()
            self.assertEqual(child.returncode, 0)
        with history.connect(self.path) as found:
            self.assertEqual(len(found.sessions()), 50)


class RunTest(Folder):
    """A run whose history cannot be written: one line, status 1, and what
    it measured is in its JSON all the same."""

    def setUp(self):
        super().setUp()
        self.build = standins.build(self.folder)

    def run_py(self, *options):
        return subprocess.run(
            [sys.executable, RUN_PY, "--quick", "--build", self.build,
             "--scenario", f"offer.cpu{max(os.sched_getaffinity(0))}",
             *options], capture_output=True, text=True, cwd=self.folder)

    def test_recorded_with_its_label(self):
        done = self.run_py("--history", self.path, "--label", "6.18-rc4")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertRegex(done.stderr, r"history: \S+history.sqlite \(session "
                                      r"\w{8}, label 6\.18-rc4\)\n\Z")
        with history.connect(self.path) as found:
            (row,) = found.sessions()
            document = found.document(row["id"])
        self.assertEqual(row["label"], "6.18-rc4")
        self.assertEqual(document["label"], "6.18-rc4")
        self.assertIn("--label 6.18-rc4", document["command"])

    def test_a_history_that_cannot_be_written(self):
        corrupt = self.at("corrupt.sqlite")
        with open(corrupt, "w") as f:
            f.write("not a database\n" * 100)
        for json_asked in (True, False):
            with self.subTest(json_asked=json_asked):
                options = ["--history", corrupt]
                if json_asked:
                    options += ["--json", self.at("a.json")]
                done = self.run_py(*options)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertNotIn("Traceback", done.stderr)
                last = done.stderr.splitlines()[-1]
                self.assertIn("not a history: the file is not an SQLite "
                              "database: the session is not recorded", last)
                if json_asked:
                    kept = self.at("a.json")
                else:
                    self.assertIn("the results are in ", last)
                    kept = last.split("the results are in ")[1]
                with open(kept) as f:
                    self.assertEqual(json.load(f)["runner"]["kind"],
                                     result.KIND)
        self.assertFalse(self.run_py("--no-history").stderr.count("history"))



class ServerStatementTest(unittest.TestCase):
    def test_placeholders_outside_quotes_and_every_percent_doubled(self):
        cases = [
            ("SELECT a FROM t WHERE b = ? AND c = ?",
             "SELECT a FROM t WHERE b = %s AND c = %s"),
            ("SELECT '?' || ?", "SELECT '?' || %s"),
            ("SELECT 'it''s ?', ? LIKE 'a%'",
             "SELECT 'it''s ?', %s LIKE 'a%%'"),
            ('SELECT "we?ird" FROM t WHERE x = ?',
             'SELECT "we?ird" FROM t WHERE x = %s'),
            ("SELECT 100 % 7", "SELECT 100 %% 7"),
        ]
        for sql, server in cases:
            with self.subTest(sql=sql):
                self.assertEqual(history.for_server(sql), server)


if __name__ == "__main__":
    unittest.main()
