"""A history that outlives the runner's upgrades, on real results: a
row's noise learned from every session that measured that row the same
way, whatever else the session took; results of every earlier format
read as what they measured; a history of the format before brought up
on its first write, its figures kept; machines that a key made without
the CPUs had joined told apart."""

import json
import os
import sqlite3
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.join(HERE, "..", "..", "bench")
FIXTURES = os.path.join(HERE, "fixtures")
sys.path.insert(0, BENCH)
from runner.results import earlier  # noqa: E402
from runner.results import recording  # noqa: E402
from runner.results import result  # noqa: E402
from runner.results import session_rows  # noqa: E402
from runner.storage import history  # noqa: E402
from runner.verdict import noise  # noqa: E402
from runner.verdict import series  # noqa: E402
import fifteen  # noqa: E402

from real_verdicts_test import BASES, fixture, variant  # noqa: E402

RUN_PY = os.path.join(BENCH, "run.py")


def only(*names):
    """A session as `--scenario` for each of `names` would have taken it."""
    def change(document):
        document["scenarios"] = {n: r for n, r in
                                 document["scenarios"].items() if n in names}
    return change


def gained_a_kind(document):
    """A session of a runner that knows one kind more than the one that
    took it, as every upgrade that adds a kind makes."""
    document["sizes"]["switch.fifo"] = dict(document["sizes"]["switch"])


def offer_counted(count):
    def change(document):
        document["sizes"]["offer"] = dict(document["sizes"]["offer"],
                                          count=count)
    return change


class Folder(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        self.path = os.path.join(self.folder, "history.sqlite")

    def record(self, documents, path=None):
        with history.connect(path or self.path, write=True) as store:
            return [store.record(d) for d in documents]

    def write(self, name, document):
        path = os.path.join(self.folder, name)
        with open(path, "w") as f:
            json.dump(document, f)
        return path

    def run_py(self, *args):
        return subprocess.run([sys.executable, RUN_PY, *args,
                               "--history", self.path],
                              capture_output=True, text=True, timeout=120)


class RowSetupTest(Folder):
    def test_a_rows_noise_rests_on_every_session_that_measured_it_so(self):
        # base1 against base5; the history holds base2 taken with
        # --scenario offer.cpu0 alone, base3 as a runner that gained a kind
        # since recorded it, and base4 with the offer measured otherwise
        # (another count).  offer.cpu0's noise rests on base2 and base3,
        # not base4; the switch's on base3 and base4, which took it.
        a, b = fixture(BASES[0]), fixture(BASES[4])
        kept = [variant(fixture(BASES[1]), "only", only("offer.cpu0")),
                variant(fixture(BASES[2]), "gained", gained_a_kind),
                variant(fixture(BASES[3]), "counted", offer_counted(100000))]
        self.record(kept)
        with history.connect(self.path) as store:
            learned, held, _, _ = noise.learned(store, [[("a", a)],
                                                        [("b", b)]])
        self.assertEqual(learned["offer.cpu0"]["sessions"], 4)
        self.assertEqual(learned["offer.cpu0/p50"]["sessions"], 4)
        self.assertEqual(learned["switch"]["sessions"], 4)
        self.assertEqual(learned["slice"]["sessions"], 4)
        # The sessions some row's noise rests on: all three, once each.
        self.assertEqual(sorted(r["id"][-8:] for rows in held.values()
                                for r in rows),
                         sorted(d["session"]["id"][-8:] for d in kept))

    def test_the_same_noise_whatever_else_the_sessions_took(self):
        # The offer's noise of A/A sessions, the history's taken whole, and
        # again with each of them taken with --scenario offer.cpu0 alone or
        # by an older runner: the same to the last bit.
        a, b = fixture(BASES[0]), fixture(BASES[1])
        changes = [only("offer.cpu0"), gained_a_kind, only("offer.cpu0")]
        found = []
        for name, change in (("whole", lambda d: None), ("other", None)):
            path = os.path.join(self.folder, f"{name}.sqlite")
            self.record([variant(fixture(n), f"v{k}", change or changes[k])
                         for k, n in enumerate(BASES[2:])], path=path)
            with history.connect(path) as store:
                learned, _, _, _ = noise.learned(store, [[("a", a)],
                                                         [("b", b)]])
            found.append(learned["offer.cpu0"])
        self.assertEqual(found[0]["sessions"], 5)
        for part in ("sd", "df", "sessions"):
            self.assertEqual(found[0][part], found[1][part], part)

    def test_a_row_held_against_another_scenario_is_of_both(self):
        row = {c: c for c in session_rows.SETUP}
        row["scenario_setups"] = json.dumps({"offer.cpu0": "k0",
                                             "sweep": "ks"})
        cases = [("offer.cpu0", "k0"), ("offer.cpu0/p50", "k0"),
                 ("offer.cpu0/sweep", "k0+ks"), ("switch", "")]
        for name, own in cases:
            with self.subTest(name=name):
                self.assertEqual(session_rows.row_setup(row, name)[-1], own)


class EarlierFormatsTest(Folder):
    def test_each_format_read_as_what_it_measured(self):
        first = fixture("format1_1.json")
        second = fixture("format2_whole1.json")
        quick = fixture("format2.json")
        for name, document in (("format 1", first), ("format 2", second),
                               ("format 2, quick", quick)):
            with self.subTest(name):
                read = earlier.as_current(document)
                result.checked(name, read)
                self.assertEqual(earlier.session_id(read),
                                 earlier.session_id(document))
                self.assertEqual({run["round"] for record in
                                  read["scenarios"].values()
                                  for run in record["runs"]}, {0})
                self.assertEqual(recording.complete(read),
                                 name != "format 2, quick")
        # The first runner's rates are read as times of a yield.
        read = earlier.as_current(first)
        self.assertEqual(sorted(read["scenarios"]), ["offer.unpinned",
                                                     "slice"])
        rates = first["fidelity"]["quorvel"]["rates"]
        self.assertEqual([run["value"] for run in
                          read["scenarios"]["offer.unpinned"]["runs"]],
                         [1e9 / rate for rate in rates])
        self.assertEqual(read["scenarios"]["slice"]["cpu"],
                         first["competitor"]["cpu"])
        # The second's pair carries its share alone beside each run, and
        # its probe's runs are in the round.
        read = earlier.as_current(second)
        switch = read["scenarios"]["switch"]
        self.assertEqual([run["solo"] for run in switch["runs"]],
                         second["scenarios"]["switch"]["solo_fraction"])
        self.assertEqual({run["round"] for run in switch["probe"]["runs"]},
                         {0})
        self.assertIn("switch/alone", result.series(read))
        self.assertIn("offer.cpu0/p99", result.series(read))
        current = fixture("run1.json")
        self.assertIs(earlier.as_current(current), current)

    def test_imported_sessions_of_every_format_join_the_noise_and_series(self):
        # Two sessions of format 2, one of format 1 and the A/A sessions of
        # format 3, of one machine: each whole one is in the series, and
        # the noise of the offer it took rests on all of them.
        key = "m-formats"
        names = ["format2_whole1.json", "format2_whole2.json",
                 "format1_1.json", "format1_2.json", "format2.json"]
        paths = [os.path.join(FIXTURES, name) for name in names]
        done = self.run_py("history", "import", "--machine", key, *paths)
        self.assertEqual(done.returncode, 0, done.stderr)
        with history.connect(self.path) as store:
            rows = store.sessions(machine=key)
            self.assertEqual(sorted(r["format"] for r in rows),
                             [1, 1, 2, 2, 2])
            whole = [r for r in rows if session_rows.whole(r)]
            self.assertEqual(len(whole), 4)  # not the quick one
            found = series.build(store, key)
            learned, _ = noise.of_machine(store, key)
        self.assertEqual(len(found["sessions"]), 4)
        # The offer unpinned of both formats, each format's two sessions
        # a setup about its own mean; the pinned offer of format 2 alone.
        self.assertEqual(learned["offer.unpinned"]["sessions"], 4)
        self.assertEqual(learned["offer.unpinned"]["df"], 2)
        self.assertEqual(learned["offer.cpu0"]["sessions"], 2)
        self.assertEqual(learned["offer.cpu0"]["df"], 1)
        self.assertGreater(learned["offer.cpu0"]["sd"], 0)
        # The machine, first seen in results that named no host, is
        # described by the first session that does.
        now = fixture("fifteen.json")
        now["machine"]["key"] = key
        self.record([now])
        with history.connect(self.path) as store:
            (machine,) = store.machines()
        self.assertEqual((machine["hostname"], machine["cpu_model"]),
                         (now["machine"]["hostname"],
                          now["machine"]["cpu_model"]))

    def test_a_result_that_records_nothing_of_its_machine_needs_a_key(self):
        path = os.path.join(FIXTURES, "format1_1.json")
        done = self.run_py("history", "import", path)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
        self.assertIn("records nothing of its machine to know it by",
                      done.stderr)
        self.assertIn("--machine KEY", done.stderr)
        self.assertFalse(os.path.exists(self.path)
                         and self.sessions_of(None))

    def sessions_of(self, machine):
        with history.connect(self.path) as store:
            return store.sessions(machine=machine)


class MachineKeyTest(Folder):
    def test_a_key_made_without_the_cpus_parts_one_images_machines(self):
        # The AMD machine's 2-CPU sessions and the 15-CPU machine's, both
        # of the runner before the key held the CPUs, recorded the same
        # key: one image.  Imported, they are two machines.
        small = fixture(BASES[0])
        large = fifteen.document("idle-01")
        self.assertEqual(small["machine"]["key"], large["machine"]["key"])
        paths = [self.write("small.json", small),
                 self.write("large.json", large)]
        done = self.run_py("history", "import", *paths)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("was made without the CPUs", done.stdout)
        with history.connect(self.path) as store:
            machines = store.machines()
        self.assertEqual(len(machines), 2)
        self.assertTrue(all(m["id"].startswith("c-") for m in machines))
        # A key that holds the CPUs is kept as it is.
        now = fixture("fifteen.json")
        self.assertEqual(recording.machine_key(now), now["machine"]["key"])


# The history's tables as the runner before this format made them.
SECOND_FORMAT = [statement.replace(
    ", scenario_setups TEXT NOT NULL DEFAULT '{{}}'", "")
    for statement in history.SCHEMA]


class BroughtUpTest(Folder):
    def test_a_history_of_the_format_before_is_read_then_brought_up(self):
        # As the runner before wrote it: its sessions' setups keyed with
        # every kind's sizes, a pre-topology machine key, no figures for
        # a session of an earlier format.
        old = fixture(BASES[0])
        second = fixture("format2_whole1.json")
        db = sqlite3.connect(self.path)
        for statement in SECOND_FORMAT:
            db.execute(statement.format(blob="BLOB"))
        db.execute("INSERT INTO meta VALUES ('format', '2')")
        columns = [c for c in history.SESSION_COLUMNS
                   if c != "scenario_setups"]
        kept_centre = {}
        for document, machine_key in ((old, old["machine"]["key"]),
                                      (second, "m2")):
            row = recording.describe_session(
                document, started="2026-12-16T00:00:00Z", machine=machine_key)
            row["setup"] = "a key of the format before"
            db.execute("INSERT OR IGNORE INTO machines VALUES "
                       "(?, '', '', '', '{}')", (machine_key,))
            db.execute(f"INSERT INTO sessions ({', '.join(columns)}, packed, "
                       f"document) VALUES "
                       f"({', '.join('?' * (len(columns) + 2))})",
                       [row[c] for c in columns]
                       + [recording.pack(document), ""])
            if document is old:
                figures = recording.figures(document)
                db.executemany(
                    "INSERT INTO figures VALUES (?, ?, ?, ?, ?, ?, ?)",
                    [(row["id"], side, name, kind, unit or "",
                      # A centre as an earlier runner made it: kept.
                      centre * 1.5 if name == "offer.cpu0" else centre,
                      json.dumps(units))
                     for side, name, kind, unit, centre, units in figures])
                kept_centre = {"id": row["id"], "name": "offer.cpu0"}
        db.commit()
        db.close()
        wanted = {earlier.session_id(d): recording.describe_session(d)
                  for d in (old, second)}
        # Read as it is: each session's setups found from its result.
        with history.connect(self.path) as store:
            for row in store.sessions():
                self.assertEqual(row["setup"], wanted[row["id"]]["setup"])
                self.assertEqual(row["scenario_setups"],
                                 wanted[row["id"]]["scenario_setups"])
            self.assertEqual(store.centres([wanted_id(second)])
                             [wanted_id(second)], {})
        # Brought up by the first write: the format, the setups, the
        # machine key with the CPUs, figures for the session of format 2;
        # the figures recorded kept.
        self.record([fixture(BASES[1])])
        with history.connect(self.path) as store:
            rows = {r["id"]: r for r in store.sessions()}
            centres = store.centres(list(rows))
            machines = {m["id"] for m in store.machines()}
        db = sqlite3.connect(self.path)
        self.assertEqual(db.execute("SELECT value FROM meta").fetchone(),
                         (str(history.FORMAT),))
        stored = dict(db.execute("SELECT id, setup FROM sessions"))
        db.close()
        for session, row in wanted.items():
            self.assertEqual(stored[session], row["setup"])
        moved = rows[wanted_id(old)]["machine"]
        self.assertEqual(moved, recording.machine_key(old))
        self.assertTrue(moved.startswith("c-"))
        # The key it moved from names no machine now; the other's kept.
        self.assertEqual(machines, {moved, "m2"})
        self.assertEqual(rows[wanted_id(second)]["machine"], "m2")
        self.assertIn("offer.cpu0", centres[wanted_id(second)])
        first = recording.centre(result.series(old)["offer.cpu0"][2])
        self.assertAlmostEqual(
            centres[kept_centre["id"]]["offer.cpu0"][2], first * 1.5)


def wanted_id(document):
    return earlier.session_id(document)


if __name__ == "__main__":
    unittest.main()
