"""Results of earlier runners, read as what they measured, so that no
change of format drops a session from compare, the series or the noise.

    format 1  the first runner: Quorvel unpinned (its "fidelity") and
              pinned beside a busy process on the last CPU (its
              "competitor"), each a block of runs, kept as rates; no
              probe, no rounds.  Read as offer.unpinned and slice.
    format 2  every scenario of today but the sweep, each a block of runs
              one after the other, no rounds.
    format 3  today's: runs in rounds.

A block of runs is one round: its runs were taken one after the other,
in one of the machine's moods, so they say how steady a run is, not how
far two moods lie apart.  Nothing here reads a file or starts a process."""

import hashlib
import json

# The runner's own format (result.FORMAT): a change that breaks compare
# bumps it, and teaches as_current() to read the one before.
FORMAT = 3


def session_id(document):
    """The session's own id; for a file written before sessions had one,
    a hash of its content, so that importing it twice finds it there."""
    found = (document.get("session") or {}).get("id")
    if isinstance(found, str) and found:
        return found
    text = json.dumps(document, sort_keys=True, separators=(",", ":"))
    return hashlib.sha256(text.encode()).hexdigest()[:32]


def format_of(document):
    """A result's format: its runner's, or 1 for the first runner's, which
    named none."""
    runner = document.get("runner")
    if isinstance(runner, dict):
        return runner.get("format")
    return 1 if isinstance(document.get("fidelity"), dict) else None


def as_current(document):
    """A result of any format as this runner reads one of its own: runs
    in rounds, the earlier runners' blocks each one round.  The session
    keeps its id (session_id() of the document as it was), so
    that its row in a history is still found.  A result of this format is
    returned as it is."""
    found = format_of(document)
    if found == FORMAT:
        return document
    read = _first(document) if found == 1 else _second(document)
    session = dict(document.get("session") or {},
                   id=session_id(document))
    return dict(read, session=session)


# The offer's count in an earlier runner's --quick run, which said
# nothing else of being one: such a run is no whole session.
QUICK_COUNT = 2000
QUICK = {"about": "quick run",
         "text": "a quick run of an earlier runner (its offer's count "
                 f"{QUICK_COUNT}): it judges nothing"}


def _warnings(document, offer_count):
    found = list(document.get("warnings") or [])
    return found + [QUICK] if offer_count == QUICK_COUNT else found


def _round(run):
    return dict(run, round=0) if isinstance(run, dict) else run


def _cpu(value):
    """A CPU as an earlier runner wrote it ("1", or None)."""
    try:
        return int(value)
    except (TypeError, ValueError):
        return None


def _second(document):
    """A result of format 2: each scenario's runs, plain numbers, as runs
    of one round; its probe's runs in that round; a pair's shares alone
    beside its runs."""
    scenarios = {}
    for name, record in (document.get("scenarios") or {}).items():
        solos = record.get("solo_fraction") or []
        runs = []
        for k, value in enumerate(record.get("runs") or []):
            run = (dict(value, round=0) if isinstance(value, dict)
                   else {"value": value, "round": 0})
            if k < len(solos):
                run["solo"] = solos[k]
            runs.append(run)
        read = dict(record, runs=runs, cpu=_cpu(record.get("cpu")))
        if isinstance(record.get("probe"), dict):
            read["probe"] = dict(record["probe"], runs=[
                _round(run) for run in record["probe"].get("runs") or []])
        scenarios[name] = read
    offer = (document.get("sizes") or {}).get("offer") or {}
    return dict(document, runner=dict(document["runner"], format=FORMAT),
                scenarios=scenarios,
                warnings=_warnings(document, offer.get("count")))


def _rates(section):
    """ns per yield of each run of a first runner's section (its
    "quorvel" side's rates, yields a second), as runs of one round."""
    rates = ((section.get("quorvel") or {}).get("rates")) or []
    return [{"value": 1e9 / rate, "round": 0} for rate in rates
            if isinstance(rate, (int, float)) and rate > 0]


# The first runner's sections, and the scenarios they are read as.
FIRST = (("fidelity", "offer.unpinned",
          "the lone yield on an idle processor, unpinned"),
         ("competitor", "slice",
          "Quorvel pinned to a CPU that a busy process shares"))


def _first(document):
    """A result of the first runner: its unpinned runs as offer.unpinned,
    its pinned runs beside a busy process as slice, the machine it named
    (its CPUs' count and the kernel) as its description."""
    sizes = document.get("sizes") or {}
    scenarios = {}
    for section, name, what in FIRST:
        found = document.get(section) or {}
        runs = _rates(found)
        if runs:
            scenarios[name] = {"unit": "ns per yield", "what": what,
                               "cpu": _cpu(found.get("cpu")),
                               "count": found.get("count"), "runs": runs}
    machine = document.get("machine") or {}
    described = {"kernel": machine.get("kernel"), "cpus": machine.get("cpus")}
    return {"runner": {"kind": "quorvel-bench", "format": FORMAT},
            "machine": {k: v for k, v in described.items() if v is not None},
            "sizes": {"offer": {"count": sizes.get("count"),
                                "runs": sizes.get("runs")},
                      "slice": {"count": sizes.get("pinned_count"),
                                "runs": sizes.get("pinned_runs")}},
            "scenarios": scenarios,
            "warnings": _warnings({}, sizes.get("count"))}
