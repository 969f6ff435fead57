"""The history: every session the runner measures, recorded whole, with
what it ran on, in SQLite or PostgreSQL, one schema in either.  Each
session is recorded in one transaction; whatever keeps a history from
being read or written is one HistoryError, whose message is one line.
docs/CONTRIBUTING.md gives the tables column by column."""

import contextlib
import json
import os
import re
import sqlite3
import urllib.parse

from runner import optional
from runner.results import earlier
from runner.results import recording
from runner.results import result
from runner.results import session_rows
from runner.errors import RunnerError

# 2: a session's result is kept compressed (packed), with its warnings
# beside it; a runner of format 1 would read the empty document column.
# 3: a session's setup leaves out its scenarios, their sizes and CPUs,
# which each scenario's own key holds (scenario_setups), and a machine
# key made before the key held the CPUs has them added; a runner of
# format 2 would find no session of a setup it measures.
FORMAT = 3
# How long a runner waits for another that is recording into the same
# SQLite file before it gives up.
WAIT_SECONDS = 30.0

SCHEMA = (
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, "
    "value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS machines (id TEXT PRIMARY KEY, "
    "hostname TEXT NOT NULL, cpu_model TEXT NOT NULL, "
    "first_seen TEXT NOT NULL, described TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS sessions (id TEXT PRIMARY KEY, "
    "machine TEXT NOT NULL REFERENCES machines (id), "
    "started TEXT NOT NULL, finished TEXT NOT NULL, label TEXT NOT NULL, "
    "mode TEXT NOT NULL, platform TEXT NOT NULL, kernel TEXT NOT NULL, "
    "kernel_version TEXT NOT NULL, boot TEXT NOT NULL, build TEXT NOT NULL, "
    "rounds INTEGER NOT NULL, complete INTEGER NOT NULL, "
    "format INTEGER NOT NULL, origin TEXT NOT NULL, recorded TEXT NOT NULL, "
    "setup TEXT NOT NULL DEFAULT '', warnings TEXT NOT NULL DEFAULT '[]', "
    "packed {blob}, document TEXT NOT NULL DEFAULT '', "
    "scenario_setups TEXT NOT NULL DEFAULT '{{}}')",
    "CREATE INDEX IF NOT EXISTS sessions_in_time "
    "ON sessions (machine, started)",
    "CREATE TABLE IF NOT EXISTS figures ("
    "session TEXT NOT NULL REFERENCES sessions (id), side TEXT NOT NULL, "
    "name TEXT NOT NULL, kind TEXT NOT NULL, unit TEXT NOT NULL, "
    "centre DOUBLE PRECISION, units TEXT NOT NULL, "
    "PRIMARY KEY (session, side, name))",
)
SESSION_COLUMNS = ("id", "machine", "started", "finished", "label", "mode",
                   "platform", "kernel", "kernel_version", "boot", "build",
                   "rounds", "complete", "format", "origin", "recorded",
                   "setup", "warnings", "scenario_setups")
# The columns a history of an earlier format may lack, and what stands
# for them.
ADDED = {"setup": ("TEXT NOT NULL DEFAULT ''", "''"),
         "warnings": ("TEXT NOT NULL DEFAULT '[]'", "'[]'"),
         "packed": ("{blob}", "NULL"),
         "scenario_setups": ("TEXT NOT NULL DEFAULT '{{}}'", "''")}
class HistoryError(RunnerError):
    """A history that cannot be read or written; the message is one line
    that names it."""


def default_location(environ=None):
    """QUORVEL_HISTORY where set, else the file in the user's data
    folder."""
    environ = os.environ if environ is None else environ
    if environ.get("QUORVEL_HISTORY"):
        return environ["QUORVEL_HISTORY"]
    data = environ.get("XDG_DATA_HOME", "")
    if not os.path.isabs(data):  # a relative one is no data folder: unset
        data = os.path.join(os.path.expanduser("~"), ".local", "share")
    return os.path.join(data, "quorvel", "history.sqlite")


def is_server(location):
    return location.startswith(("postgresql://", "postgres://"))


def shown(location):
    """The history's name as said in a line: a server's address with any
    password in it replaced by ***."""
    if not is_server(location):
        return location
    location = re.sub(r"^(\w+://[^/@:]*):[^/@]*@", r"\1:***@", location)
    return re.sub(r"(?i)([?&]password=)[^&]*", r"\1***", location)



# The databases.

class _Database:
    """A connection and the few things the history asks of it: a query
    with ? for each value, and a transaction that writes all or
    nothing."""

    def __init__(self, location, connection, server):
        self.location = location
        self.connection = connection
        self.server = server
        # The sessions table's columns of ADDED that it has (_ready).
        self.columns = set(SESSION_COLUMNS) | {"packed"}
        self.format = FORMAT

    def query(self, sql, values=()):
        if self.server:
            sql = for_server(sql)
        cursor = self.connection.cursor()
        cursor.execute(sql, tuple(values))
        return cursor.fetchall() if cursor.description else []

    def many(self, sql, rows):
        if self.server:
            sql = for_server(sql)
        self.connection.cursor().executemany(sql, rows)

    @contextlib.contextmanager
    def transaction(self):
        if self.server:
            with self.connection.transaction():
                # One schema made at a time, however many runners start.
                self.query("SELECT pg_advisory_xact_lock(7263)")
                yield
            return
        # IMMEDIATE: the write lock at once, so that two runners do not
        # both read and then both wait to write.
        self.connection.execute("BEGIN IMMEDIATE")
        try:
            yield
        except BaseException:
            self.connection.rollback()
            raise
        self.connection.commit()

    def close(self):
        self.connection.close()


class History:
    """An open history.  connect() makes it."""

    def __init__(self, database):
        self.db = database
        self.location = database.location

    def close(self):
        self.db.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _errors(self):
        return _errors(self.location, self.db.server)

    def record(self, document, origin="run", started=None, machine=None,
               label=None):
        """Records a session whole, or not at all.  Returns (its row of
        the sessions table, whether it was there already, in which case
        the row is the one recorded then).  A label given to a result
        that has none is written into the document, with the session's
        id, so that the file exported from it is still that session."""
        return self.write(recording.prepare(document, origin, started, machine,
                                  label))

    def write(self, prepared):
        """Records a session that recording.prepare() made ready
        (record())."""
        row, rows, described, packed = prepared
        with self._errors():
            with self.db.transaction():
                _check_format(self.db, self.location)
                there = self._rows(["id = ?"], [row["id"]])
                if there:
                    return there[0], True
                # A machine first seen in a result that did not name its
                # host (an earlier runner's, put under a key given to it)
                # is described by the first session that does.
                self.db.query(
                    "INSERT INTO machines (id, hostname, cpu_model, "
                    "first_seen, described) VALUES (?, ?, ?, ?, ?) "
                    "ON CONFLICT (id) DO UPDATE SET "
                    "hostname = excluded.hostname, "
                    "cpu_model = excluded.cpu_model, "
                    "described = excluded.described "
                    "WHERE machines.hostname = '' AND excluded.hostname <> ''",
                    (row["machine"], described.get("hostname") or "",
                     described.get("cpu_model") or "", row["started"],
                     json.dumps(described)))
                # The document column is named, empty: a history of
                # format 1 has it without a default.
                self.db.query(
                    f"INSERT INTO sessions ({', '.join(SESSION_COLUMNS)}, "
                    f"packed, document) VALUES "
                    f"({', '.join('?' * (len(SESSION_COLUMNS) + 2))})",
                    [row[c] for c in SESSION_COLUMNS] + [packed, ""])
                self.db.many(
                    "INSERT INTO figures (session, side, name, kind, unit, "
                    "centre, units) VALUES (?, ?, ?, ?, ?, ?, ?)",
                    [(row["id"], side, name, kind, unit or "", centre,
                      json.dumps(units, separators=(",", ":")))
                     for side, name, kind, unit, centre, units in rows])
        return row, False

    def sessions(self, machine=None, label=None, ids=None):
        """The sessions' rows (without documents), in time order: of a
        machine (all where None), with a label, or of the ids given."""
        where, values = _where(machine=machine, label=label)
        if ids is not None:
            if not ids:
                return []
            where.append(f"id IN ({', '.join('?' * len(ids))})")
            values += list(ids)
        return self._rows(where, values)

    def _rows(self, where, values):
        """The rows of the sessions table (without documents) that the
        conditions `where` pick, in time order, each with its setup's keys:
        in a history of an earlier format, not yet written by this runner,
        they are found from the sessions' documents."""
        columns = [c if c in self.db.columns else f"{ADDED[c][1]} AS {c}"
                   for c in SESSION_COLUMNS]
        with self._errors():
            found = self.db.query(
                f"SELECT {', '.join(columns)} FROM sessions"
                + (" WHERE " + " AND ".join(where) if where else "")
                + " ORDER BY started, id", values)
        rows = [dict(zip(SESSION_COLUMNS, r)) for r in found]
        stale = [r["id"] for r in rows
                 if self.db.format < FORMAT or not r["setup"]]
        keys = _setup_keys(self.db, stale)
        for row in rows:
            row.update(keys.get(row["id"], {}))
        return rows

    def document(self, session):
        """A session's result, as it was recorded."""
        with self._errors():
            found = self.db.query(
                f"SELECT {_packed(self.db)}, document FROM sessions "
                "WHERE id = ?", (session,))
        if not found:
            raise HistoryError(f"history {shown(self.location)}: no session "
                               f"{session}")
        return recording.unpack(*found[0])

    def side(self, sessions):
        """A side as compare takes it, [(name, result)], of sessions (their
        rows of the sessions table): each named history:ID, its result
        checked as a file's is."""
        return [(f"history:{row['id'][:8]}",
                 result.checked(f"session {row['id'][:8]}",
                                earlier.as_current(
                                    self.document(row["id"]))))
                for row in sessions]

    def machines(self):
        """[{"id", "hostname", "cpu_model", "sessions", "first", "last"}]
        of every machine in the history."""
        with self._errors():
            found = self.db.query(
                "SELECT m.id, m.hostname, m.cpu_model, count(s.id), "
                "min(s.started), max(s.started) FROM machines m "
                "LEFT JOIN sessions s ON s.machine = m.id "
                "GROUP BY m.id, m.hostname, m.cpu_model ORDER BY m.id")
        return [dict(zip(("id", "hostname", "cpu_model", "sessions", "first",
                          "last"), r)) for r in found]

    def described(self, machine):
        """A machine's description as its first session recorded it, {}
        where the history holds none."""
        with self._errors():
            found = self.db.query(
                "SELECT described FROM machines WHERE id = ?", (machine,))
        return json.loads(found[0][0]) if found else {}

    def setup_sessions(self, setup):
        """The complete plain sessions of a setup ({column: value} of
        session_rows.SETUP), in time order."""
        # The key of the setup's other parts is matched here, not in the
        # query: a row an earlier runner wrote has it found from its
        # document.
        where, values = _where(**{k: v for k, v in setup.items()
                                  if k != "setup"})
        where += ["mode = ?", "complete = 1"]
        values += ["plain"]
        return [row for row in self._rows(where, values)
                if "setup" not in setup or row["setup"] == setup["setup"]]

    def centres(self, sessions, side="", units=False):
        """{session id: {row: (kind, unit, centre)}} of the sessions named,
        each row whose units give a centre; with its units after them
        where `units`."""
        ids = list(sessions)
        if not ids:
            return {}
        with self._errors():
            found = self.db.query(
                "SELECT session, name, kind, unit, centre, units FROM figures "
                f"WHERE side = ? AND session IN ({', '.join('?' * len(ids))})",
                [side] + ids)
        centres = {i: {} for i in ids}
        for session, name, kind, unit, centre, text in found:
            figure = _figure(name, kind, unit, centre, text)
            if figure:
                centres[session][name] = figure[:3] + (
                    (figure[3],) if units else ())
        return centres

    def series(self, machine):
        """A machine's whole plain sessions in time order, each with its
        rows: [(session row, {row: (kind, unit, centre, units)})], the rows
        whose units give a centre."""
        sessions = [row for row in self.sessions(machine=machine)
                    if session_rows.whole(row)]
        if not sessions:
            return []
        with self._errors():
            found = self.db.query(
                "SELECT f.session, f.name, f.kind, f.unit, f.centre, f.units "
                "FROM figures f JOIN sessions s ON s.id = f.session "
                "WHERE s.machine = ? AND s.mode = 'plain' AND s.complete = 1 "
                "AND f.side = ''", (machine,))
        rows = {row["id"]: {} for row in sessions}
        for session, name, kind, unit, centre, text in found:
            figure = _figure(name, kind, unit, centre, text)
            if figure:
                rows[session][name] = figure
        return [(row, rows[row["id"]]) for row in sessions]


def _figure(name, kind, unit, centre, text):
    """A row of the figures table as this runner reads it: (kind, unit,
    centre, units), or None where its units give no centre.  A row that is
    one of behaviour now (result.row_kind), recorded by a runner that held
    it as a time, is read as one, its centre made again from its units."""
    units = json.loads(text)
    now = result.row_kind(name)
    if now and now != kind:
        kind, centre = now, recording.centre(units, now)
    if centre is None:
        return None
    return kind, unit, centre, units


def for_server(sql):
    """A statement written with ? for each value, as PostgreSQL's driver
    takes it: each ? outside a quoted literal or name is %s, and every %
    is %%, which the driver reads as one %.  A ? inside quotes is text."""
    found, quote = [], None
    for character in sql:
        if character == "%":
            found.append("%%")
        elif quote:
            found.append(character)
            if character == quote:
                quote = None
        elif character in "'\"":
            quote = character
            found.append(character)
        elif character == "?":
            found.append("%s")
        else:
            found.append(character)
    return "".join(found)


def _where(**columns):
    where, values = [], []
    for column, value in columns.items():
        if value is not None:
            where.append(f"{column} = ?")
            values.append(value)
    return where, values


def _check_format(db, location):
    """The history's format, checked: one newer than this runner's is
    left as it is."""
    found = db.query("SELECT value FROM meta WHERE key = 'format'")
    if not found:
        raise HistoryError(f"history {shown(location)}: not a history (it "
                           "holds no format)")
    if int(found[0][0]) > FORMAT:
        raise HistoryError(
            f"history {shown(location)}: of format {found[0][0]}, newer "
            f"than this runner's {FORMAT}: use the runner that wrote it; "
            "this one leaves it as it is")
    return int(found[0][0])


@contextlib.contextmanager
def _errors(location, server):
    """The database's own errors, as one line that names the history."""
    name = f"history {shown(location)}"
    try:
        yield
    except sqlite3.Error as error:
        said = str(error)
        if "not a database" in said:
            said = "not a history: the file is not an SQLite database"
        elif "readonly" in said or "unable to open" in said:
            said = f"cannot be written by this user here ({said})"
        elif "locked" in said:
            said = (f"locked by another process for over {WAIT_SECONDS:g} "
                    "s: try again when it is done")
        raise HistoryError(f"{name}: {said}") from None
    except Exception as error:  # psycopg's errors, when it is there
        if not server or type(error).__module__.split(".")[0] != "psycopg":
            raise
        said = (str(error).strip().splitlines() or [type(error).__name__])
        raise HistoryError(f"{name}: {said[0]}") from None


def connect(location, write=False, wait=WAIT_SECONDS):
    """The history at `location` (a file's path, or a server's address).
    For writing, a file or schema not there yet is made (the default
    file's folders too); for reading, one not there is an error."""
    if is_server(location):
        return _open_server(location, write)
    return _open_file(location, write, wait)


def _open_file(location, write, wait):
    name = f"history {location}"
    if os.path.isdir(location):
        raise HistoryError(f"{name}: is a folder")
    folder = os.path.dirname(os.path.abspath(location))
    if write and not os.path.isdir(folder) and \
            location == default_location():
        try:
            os.makedirs(folder, exist_ok=True)
        except OSError as error:
            raise HistoryError(f"{name}: cannot make {folder}: "
                               f"{error.strerror}") from None
    if not os.path.isdir(folder):
        raise HistoryError(f"{name}: there is no folder {folder}")
    if not write and not os.path.isfile(location):
        raise HistoryError(f"{name}: there is no history there yet")
    mode = "rwc" if write else "ro"
    with _errors(location, False):
        connection = sqlite3.connect(
            f"file:{urllib.parse.quote(os.path.abspath(location))}"
            f"?mode={mode}", uri=True, timeout=wait, isolation_level=None)
        db = _Database(location, connection, server=False)
        try:
            _ready(db, location, write)
        except BaseException:
            connection.close()
            raise
    return History(db)


def _open_server(location, write):
    psycopg = optional.module("psycopg")
    if psycopg is None:
        raise HistoryError(f"history {shown(location)}: a server's history "
                           "needs psycopg (apt-get install python3-psycopg)")
    with _errors(location, True):
        connection = psycopg.connect(location, autocommit=True,
                                     connect_timeout=10)
        db = _Database(location, connection, server=True)
        try:
            _ready(db, location, write)
        except BaseException:
            connection.close()
            raise
    return History(db)


def _ready(db, location, write):
    """The history's schema, made where the database is empty and asked to
    be written; its format checked either way.  A database that holds
    tables of something else is not a history, and not ours to write
    into."""
    if db.server:
        tables = [name for (name,) in db.query(
            "SELECT table_name FROM information_schema.tables "
            "WHERE table_schema = current_schema()")]
    else:
        tables = [name for (name,) in db.query(
            "SELECT name FROM sqlite_master WHERE type = 'table'")]
    if "meta" not in tables:
        if tables or not write:
            raise HistoryError(f"history {shown(location)}: not a history "
                               "(it holds no format)")
        with db.transaction():
            for statement in SCHEMA:
                db.query(statement.format(blob=_blob(db)))
            db.query("INSERT INTO meta (key, value) VALUES ('format', ?) "
                     "ON CONFLICT (key) DO NOTHING", (str(FORMAT),))
    with db.transaction() if write else contextlib.nullcontext():
        db.format = _check_format(db, location)
        db.columns = _columns(db)
        if write and db.format < FORMAT:
            _bring_up(db)
            db.columns = _columns(db)
            db.format = FORMAT


def _blob(db):
    return "BYTEA" if db.server else "BLOB"


def _columns(db):
    """The sessions table's columns."""
    if db.server:
        return {name for (name,) in db.query(
            "SELECT column_name FROM information_schema.columns WHERE "
            "table_schema = current_schema() AND table_name = 'sessions'")}
    return {row[1] for row in db.query("PRAGMA table_info(sessions)")}


def _packed(db):
    return "packed" if "packed" in db.columns else "NULL"


def _bring_up(db):
    """A history of an earlier format brought to this one, in the
    transaction that found it earlier: the columns of ADDED; each
    session's setup, its scenarios' keys and its warnings found from its
    document; a machine key made before keys held the CPUs given them
    (recording.machine_key); figures for the sessions of results whose
    format an earlier runner made none of.  The figures recorded are kept
    as they are, and so are the documents: a session recorded from now on
    is packed."""
    for column in set(ADDED) - _columns(db):
        db.query(f"ALTER TABLE sessions ADD COLUMN {column} "
                 + ADDED[column][0].format(blob=_blob(db)))
    db.columns = _columns(db)
    ids = [i for (i,) in db.query("SELECT id FROM sessions")]
    figured = {i for (i,) in db.query("SELECT DISTINCT session FROM figures")}
    moved_from = set()
    for start in range(0, len(ids), BATCH):
        chunk = ids[start:start + BATCH]
        documents = _documents(db, chunk)
        keys = {i: _keys_of(documents[i]) for i in chunk}
        db.many("UPDATE sessions SET setup = ?, scenario_setups = ?, "
                "warnings = ? WHERE id = ?",
                [(keys[i]["setup"], keys[i]["scenario_setups"],
                  json.dumps(recording.warned(documents[i])), i)
                 for i in chunk])
        moved_from.update(filter(None, (_rekey(db, i, documents[i])
                                        for i in chunk)))
        db.many(
            "INSERT INTO figures (session, side, name, kind, unit, centre, "
            "units) VALUES (?, ?, ?, ?, ?, ?, ?)",
            [(i, side, name, kind, unit or "", centre,
              json.dumps(units, separators=(",", ":")))
             for i in chunk if i not in figured
             for side, name, kind, unit, centre, units
             in recording.figures(documents[i])])
    for key in sorted(moved_from):
        # A key every session of which moved names no machine now.
        db.query("DELETE FROM machines WHERE id = ? AND NOT EXISTS "
                 "(SELECT 1 FROM sessions WHERE machine = ?)", (key, key))
    db.query("UPDATE meta SET value = ? WHERE key = 'format'",
             (str(FORMAT),))


def _rekey(db, session, document):
    """A session recorded under the key its result held, where that key
    was made before keys held the CPUs, moved to the key with them (and
    its machine recorded under it).  Returns the key it moved from, or
    None."""
    held = (document.get("machine") or {}).get("key")
    now = recording.machine_key(document)
    if not held or now == held:
        return None
    found = db.query("SELECT machine, started FROM sessions WHERE id = ?",
                     (session,))
    if not found or found[0][0] != held:
        return None  # recorded under a key given to it: left as it is
    described = document.get("machine") or {}
    db.query("INSERT INTO machines (id, hostname, cpu_model, first_seen, "
             "described) VALUES (?, ?, ?, ?, ?) ON CONFLICT (id) DO NOTHING",
             (now, described.get("hostname") or "",
              described.get("cpu_model") or "", found[0][1],
              json.dumps(described)))
    db.query("UPDATE sessions SET machine = ? WHERE id = ?", (now, session))
    return held


# How many sessions' documents are read at a time.
BATCH = 200


def _documents(db, ids):
    """{id: its result} of the sessions named (at most BATCH)."""
    return {session: recording.unpack(packed, text) for session, packed, text
            in db.query(f"SELECT id, {_packed(db)}, document FROM sessions "
                        f"WHERE id IN ({', '.join('?' * len(ids))})", ids)}


def _keys_of(document):
    """{"setup", "scenario_setups"} of a session, from its result."""
    row = recording.describe_session(document)
    return {k: row[k] for k in ("setup", "scenario_setups")}


def _setup_keys(db, ids):
    """{id: {"setup", "scenario_setups"}} of the sessions named, from
    their documents."""
    keys = {}
    for start in range(0, len(ids), BATCH):
        documents = _documents(db, ids[start:start + BATCH])
        keys.update({i: _keys_of(d) for i, d in documents.items()})
    return keys



