"""The history on a real PostgreSQL server, as a fleet uses it: a
throwaway server of Debian's postgresql package, started in a folder of
the test's own (its socket there, no port open), the same sessions
recorded and read as in a file, two runners recording at once, a history
of a newer format refused, and the server stopped during a run: one line,
the run's JSON written, nothing recorded earlier lost.  A password in the
server's address is never shown.

Skipped, with the reason, where PostgreSQL's server or psycopg is not
installed (scripts/install-deps installs both)."""

import glob
import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.join(HERE, "..", "..", "bench")
sys.path.insert(0, BENCH)
from runner.storage import history  # noqa: E402
from runner import optional  # noqa: E402
import history_test  # noqa: E402
import upgrades_test  # noqa: E402
from runner.results import recording  # noqa: E402
from runner.results import setups  # noqa: E402
import standins  # noqa: E402,F401  (the tests' own history)
from runner.results import session_rows

RUN_PY = os.path.join(BENCH, "run.py")


def server_programs():
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/pg_ctl"))
    return os.path.dirname(found[-1]) if found else None


class Server:
    """A PostgreSQL server of its own in `folder`, run as the postgres
    user where the tests run as root (the server refuses root)."""

    def __init__(self, folder):
        self.bin = server_programs()
        self.folder = folder
        self.data = os.path.join(folder, "data")
        self.socket = os.path.join(folder, "socket")
        os.mkdir(self.socket)
        self.as_owner = []
        if os.geteuid() == 0:
            owner = pwd.getpwnam("postgres")
            os.chmod(folder, 0o755)
            os.chown(self.socket, owner.pw_uid, owner.pw_gid)
            os.mkdir(self.data, 0o700)
            os.chown(self.data, owner.pw_uid, owner.pw_gid)
            self.as_owner = ["setpriv", f"--reuid={owner.pw_uid}",
                             f"--regid={owner.pw_gid}", "--clear-groups"]
            self.user = "postgres"
        else:
            self.user = pwd.getpwuid(os.geteuid()).pw_name
        self.run("initdb", "-D", self.data, "-A", "trust", "-U", self.user,
                 "--no-sync")
        self.start()

    def run(self, program, *args):
        done = subprocess.run(self.as_owner + [os.path.join(self.bin,
                                                            program), *args],
                              capture_output=True, text=True, cwd="/")
        if done.returncode != 0:
            raise RuntimeError(f"{program}: {done.stderr or done.stdout}")
        return done

    def start(self):
        self.run("pg_ctl", "-D", self.data, "-w", "-l",
                 os.path.join(self.data, "log"), "-o",
                 f"-k {self.socket} -c listen_addresses='' -c fsync=off",
                 "start")

    def stop(self):
        self.run("pg_ctl", "-D", self.data, "-w", "-m", "fast", "stop")

    def address(self, database, password=None):
        who = self.user + (f":{password}" if password else "")
        return f"postgresql://{who}@/{database}?host={self.socket}"

    def database(self, name):
        psycopg = optional.module("psycopg")
        with psycopg.connect(self.address("postgres"),
                             autocommit=True) as db:
            db.execute(f"CREATE DATABASE {name}")
        return self.address(name)


@unittest.skipUnless(server_programs(), "PostgreSQL's server is not "
                     "installed (scripts/install-deps installs it)")
@unittest.skipUnless(optional.module("psycopg"), "psycopg is not installed "
                     "(scripts/install-deps installs python3-psycopg)")
class PostgresTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="quorvel-postgres-")
        cls.server = Server(cls.folder)
        cls.databases = 0

    @classmethod
    def tearDownClass(cls):
        try:
            cls.server.stop()
        finally:
            shutil.rmtree(cls.folder, ignore_errors=True)

    def fresh(self):
        PostgresTest.databases += 1
        return self.server.database(f"history{self.databases}")

    def test_sessions_recorded_and_read_as_in_a_file(self):
        address = self.fresh()
        original = history_test.session(1, machine_key="m1")
        with history.connect(address, write=True) as found:
            self.assertFalse(found.record(original)[1])
            self.assertTrue(found.record(original)[1])
        with history.connect(address) as found:
            self.assertEqual(found.document("s0001"), original)
            (row,) = found.sessions(machine="m1")
            setup = {c: row[c] for c in session_rows.SETUP}
            self.assertEqual([r["id"] for r in found.setup_sessions(setup)],
                             ["s0001"])
        listed = subprocess.run(
            [sys.executable, RUN_PY, "history", "list", "--history", address,
             "--machine", "m1"], capture_output=True, text=True)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertIn("machine m1 (bench1, ", listed.stdout)
        self.assertIn(" s0001    plain ", listed.stdout)

    def test_a_history_of_the_format_before_is_brought_up(self):
        # As the runner before made it on a server: no scenario_setups, a
        # setup key of that format, a machine key made without the CPUs.
        address = self.fresh()
        old = upgrades_test.fixture("amd_base1.json")
        row = recording.describe_session(old, machine=old["machine"]["key"])
        row["setup"] = "a key of the format before"
        columns = [c for c in history.SESSION_COLUMNS
                   if c != "scenario_setups"]
        psycopg = optional.module("psycopg")
        with psycopg.connect(address, autocommit=True) as db:
            for statement in upgrades_test.SECOND_FORMAT:
                db.execute(statement.format(blob="BYTEA"))
            db.execute("INSERT INTO meta VALUES ('format', '2')")
            db.execute("INSERT INTO machines VALUES (%s, '', '', '', '{}')",
                       (row["machine"],))
            db.execute(f"INSERT INTO sessions ({', '.join(columns)}, packed, "
                       f"document) VALUES "
                       f"({', '.join(['%s'] * (len(columns) + 2))})",
                       [row[c] for c in columns]
                       + [recording.pack(old), ""])
        with history.connect(address, write=True) as found:
            found.record(history_test.session(2, machine_key="m1"))
        with history.connect(address) as found:
            (kept,) = found.sessions(ids=[row["id"]])
            self.assertEqual(kept["machine"], recording.machine_key(old))
            self.assertEqual(kept["setup"], setups.key(old))
            self.assertEqual(json.loads(kept["scenario_setups"]),
                             setups.scenario_keys(old))
            self.assertIn("offer.cpu0", found.centres([row["id"]])[row["id"]])
            self.assertEqual(found.db.format, history.FORMAT)

    def test_a_statement_with_a_literal_question_mark_and_percent(self):
        # A ? inside quotes is text, a % is a %, on the server as in a file.
        address = self.fresh()
        statement = "SELECT '?' || ? || 'x%y', 'it''s ?' LIKE ?"
        for where in (address, os.path.join(self.folder, "h.sqlite")):
            with self.subTest(where=where):
                with history.connect(where, write=True) as found:
                    (row,) = found.db.query(statement, ["a", "it%"])
                    self.assertEqual(list(row), ["?ax%y", True] if
                                     where == address else ["?ax%y", 1])

    def test_two_runners_at_once_lose_nothing(self):
        address = self.fresh()
        children = [history_test.recorder(address, first, 20)
                    for first in (0, 1000)]
        for child in children:
            child.communicate()
            self.assertEqual(child.returncode, 0)
        with history.connect(address) as found:
            self.assertEqual(len(found.sessions()), 40)

    def test_a_history_of_a_newer_format_is_left_as_it_is(self):
        address = self.fresh()
        with history.connect(address, write=True) as found:
            found.record(history_test.session(1))
            found.db.query("UPDATE meta SET value = '7' WHERE key = 'format'")
        with self.assertRaises(history.HistoryError) as raised:
            with history.connect(address, write=True) as found:
                found.record(history_test.session(2))
        self.assertIn("of format 7, newer than this runner's",
                      str(raised.exception))

    def test_the_server_stopped_during_a_run(self):
        address = self.fresh()
        with history.connect(address, write=True) as found:
            found.record(history_test.session(1))
        with tempfile.TemporaryDirectory() as folder:
            # Runs of 0.3 s each: the server stops while they are taken.
            build = standins.build(folder, delay=0.3)
            written = os.path.join(folder, "a.json")
            said = address.replace(f"{self.server.user}@",
                                   f"{self.server.user}:hunter2@")
            child = subprocess.Popen(
                [sys.executable, RUN_PY, "--build", build, "--rounds", "3",
                 "--scenario", f"offer.cpu{max(os.sched_getaffinity(0))}",
                 "--history", said, "--json", written],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            child.stdout.readline()  # its look at the machine: measuring
            self.server.stop()
            try:
                out, err = child.communicate(timeout=120)
            finally:
                self.server.start()
            self.assertEqual(child.returncode, 1, err)
            self.assertNotIn("Traceback", err)
            self.assertNotIn("hunter2", err)
            self.assertEqual(len([line for line in err.splitlines()
                                  if "not recorded" in line]), 1, err)
            self.assertIn(":***@", err)
            with open(written) as f:
                self.assertEqual(json.load(f)["runner"]["kind"],
                                 "quorvel-bench")
        with history.connect(address) as found:
            self.assertEqual([r["id"] for r in found.sessions()], ["s0001"])


class AddressTest(unittest.TestCase):
    def test_a_password_is_never_shown(self):
        cases = [
            ("postgresql://bench:s3cret@db.example/quorvel",
             "postgresql://bench:***@db.example/quorvel"),
            ("postgres://bench@db.example:5433/q?password=s3cret&x=1",
             "postgres://bench@db.example:5433/q?password=***&x=1"),
            ("postgresql://db.example/quorvel",
             "postgresql://db.example/quorvel"),
            ("/home/me/history.sqlite", "/home/me/history.sqlite"),
        ]
        for given, expected in cases:
            with self.subTest(given=given):
                self.assertEqual(history.shown(given), expected)


if __name__ == "__main__":
    unittest.main()
