"""What a result makes in the history: a session's row of the sessions
table (its id, machine, start, label, build, setup, warnings), its
figures (each row compare shows, with its units and their centre), and
the result itself, packed.  Pure functions of a result document, in any
process: recording one into a history (history.py) is the storing."""

import datetime
import hashlib
import json
import lzma
import os
import time

from runner.results import earlier
from runner.results import result
from runner.results import setups
from runner import stats

# How hard a result is compressed: lzma's sixth preset keeps a whole run's
# some 250 KB of JSON in under 40 KB, in a sixth of a second.
PACKING = 6


def now():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


def machine_key(document):
    """The machine's key as its result recorded it, with the CPUs it
    recorded where the key was made without them (marked "c-"); for a
    result that recorded none, one made of what it did record (its CPU
    model, CPUs, clock source and hypervisor), marked as such with
    "d-"."""
    described = document.get("machine") or {}
    if described.get("key"):
        made_of = described.get("key_from")
        if isinstance(made_of, list) and "cpus" not in made_of and \
                described.get("online_cpus"):
            # A key made before keys held the CPUs: one image's 2-CPU and
            # 15-CPU machines shared it.  The CPUs it recorded part them.
            text = f"{described['key']}\ncpus={described['online_cpus']}"
            return "c-" + hashlib.sha256(text.encode()).hexdigest()[:14]
        return described["key"]
    parts = [str(part) for part in described_parts(described)]
    return "d-" + hashlib.sha256("\n".join(parts).encode()).hexdigest()[:14]


# What a machine key made of a description is made of.
DESCRIBED_BY = ("cpu_model", "online_cpus", "clock_source",
                "virtual_machine")


def described_parts(described):
    """A machine's description's parts that a key made of it rests on."""
    return tuple(described.get(k) for k in DESCRIBED_BY)


def build_key(build):
    """A build's key: the hash of its programs, else its commit and build
    type."""
    build = build or {}
    if build.get("programs"):
        return build["programs"]
    return f"{build.get('commit', 'unknown')} {build.get('build_type', '')}" \
        .strip()


def _mode(document):
    return "ab" if document["runner"].get("mode") == "ab" else "plain"


def _builds(document):
    if _mode(document) == "ab":
        return " | ".join(build_key(side.get("build_info"))
                          for side in document["sides"].values())
    return build_key(document.get("build"))


def complete(document):
    """Whether the session is a whole run: not quick, not ended early."""
    quick = any(w.get("about") == "quick run"
                for w in document.get("warnings") or [])
    return not quick and not document.get("ended")


def describe_session(document, origin="run", started=None, machine=None,
                     label=None):
    """The session's row of the sessions table (without its document),
    from a result; `started`, `machine` and `label` stand in where the
    result holds none."""
    written = earlier.format_of(document)
    document = earlier.as_current(document)
    described = document.get("machine") or {}
    session = document.get("session") or {}
    started = session.get("start") or started
    finished = session.get("end") or started
    return {"id": earlier.session_id(document),
            "machine": machine or machine_key(document),
            "started": started, "finished": finished,
            "label": document.get("label") or label or "",
            "mode": _mode(document),
            "platform": document.get("platform") or "linux",
            "kernel": described.get("kernel") or "",
            "kernel_version": described.get("kernel_version") or "",
            "boot": described.get("boot_id") or "",
            "build": _builds(document),
            "rounds": int(session.get("rounds")
                          or document.get("sizes", {}).get("rounds") or 0),
            "complete": int(complete(document)),
            "format": int(written or 0),
            "origin": origin, "recorded": now(),
            "setup": setups.key(document),
            "scenario_setups": json.dumps(setups.scenario_keys(document),
                                          sort_keys=True),
            "warnings": json.dumps(warned(document))}


def warned(document):
    """A session's warnings, [[about, text]], as the sessions table keeps
    them beside its result."""
    return [[w.get("about", ""), w.get("text", "")]
            for w in document.get("warnings") or []
            if isinstance(w, dict)]


def pack(document):
    """A result as the history keeps it: its JSON, compressed."""
    return lzma.compress(json.dumps(document, separators=(",", ":"))
                         .encode(), preset=PACKING)


def unpack(packed, document):
    """A result from its row: the packed column where the runner packed
    it, else the document column (a history of format 1)."""
    if packed is not None:
        return json.loads(lzma.decompress(bytes(packed)))
    return json.loads(document)


def figures(document):
    """[(side, name, kind, unit, centre, units)] of a session: each row
    compare shows, with its units and their centre.  A result of an
    earlier format is read as what it measured (earlier.as_current)."""
    document = earlier.as_current(document)
    found = []
    if _mode(document) == "ab":
        for name, record in document["scenarios"].items():
            for row, (unit, kind, pairs) in result.ab_series(
                    name, record).items():
                for i, side in enumerate(result.SIDES):
                    units = (None if pairs is None
                             else [pair[i] for pair in pairs])
                    found.append((side, row, kind, unit,
                                  centre(units, kind), units))
        return found
    for row, (unit, kind, units) in result.series(document).items():
        found.append(("", row, kind, unit, centre(units, kind), units))
    return found


def centre(units, kind=None):
    """The centre of a row's units (stats.centre()), or None where they
    cannot give one: none, an empty unit, a time not above 0 (a row of
    behaviour, held in points, may be 0: result.points(kind))."""
    points = result.points(kind)
    if not units or not all(units) or not points and min(
            v for unit in units for v in unit) <= 0:
        return None
    return stats.centre(units, points)


def prepare(document, origin="run", started=None, machine=None,
            label=None):
    """What recording a session writes, made before the write lock is
    taken (packing takes a while), in any process: (its row of the
    sessions table, its figures, its machine's description, its packed
    result).  The arguments are record()'s."""
    row = describe_session(document, origin, started, machine, label)
    if row["label"] != (document.get("label") or ""):
        document = dict(document, label=row["label"],
                        session=dict(document.get("session") or {},
                                     id=row["id"]))
    return (row, figures(document), document.get("machine") or {},
            pack(document))


def file_time(path):
    """A file's modification time, as a session's start."""
    return datetime.datetime.fromtimestamp(
        os.stat(path).st_mtime, datetime.timezone.utc).strftime(
            "%Y-%m-%dT%H:%M:%SZ")
