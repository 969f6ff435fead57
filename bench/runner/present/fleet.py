"""What a fleet's history says of each machine, for its page: the
machine as its sessions recorded it, its sessions, its rows as series with
their change points, and the latest label held against the one before it
as compare holds them.  Computation alone: publish.py makes the pages."""

import functools

from runner.verdict import apart, compare
from runner.verdict import series
from runner.results import session_rows

# A side of the latest comparison holds at most this many sessions of its
# label, the latest: enough for its noise, however long a label ran.
SIDE_SESSIONS = 12
# The latest change points said of a machine on the fleet's index.
LATEST = 5


def machine(store, key, row):
    """A machine as the history knows it: {"id", "hostname", "cpu_model",
    "clock_source", "kernels" (each kernel release its sessions ran, in
    the order first seen), "sessions", "first", "last"}, from its row of
    machines() and its sessions."""
    sessions = store.sessions(machine=key)
    described = store.described(key)
    kernels = list(dict.fromkeys(s["kernel"] for s in sessions
                                 if s["kernel"]))
    return {"id": key, "hostname": row["hostname"],
            "cpu_model": row["cpu_model"],
            "clock_source": described.get("clock_source"),
            "kernels": kernels, "sessions": len(sessions),
            "first": row["first"], "last": row["last"]}, sessions


def latest_labels(sessions):
    """The latest label of a machine's whole plain sessions and the one
    before it (the label of the last session before the latest label's
    first), or None where there are not two."""
    whole = [s for s in sessions if session_rows.whole(s)]
    if not whole:
        return None
    last = whole[-1]["label"]
    first_of_last = next(k for k, s in enumerate(whole)
                         if s["label"] == last
                         and all(t["label"] == last for t in whole[k:]))
    if first_of_last == 0:
        return None
    return whole[first_of_last - 1]["label"], last


def latest_comparison(store, key, sessions):
    """The latest label's whole sessions held against the label's before
    it, as compare holds @BEFORE @LATEST (each side its latest
    SIDE_SESSIONS sessions), or None."""
    labels = latest_labels(sessions)
    if labels is None:
        return None
    sides = []
    for label in labels:
        rows = [s for s in sessions if s["label"] == label
                and session_rows.whole(s)][-SIDE_SESSIONS:]
        sides.append(store.side(rows))
    return compare.comparison(sides, store)


def latest_changes(analysed, count=LATEST):
    """The latest change point of each row that has one, the latest
    first, at most `count`: [(row, change)]."""
    found = [(name, row["changes"][-1]) for name, row
             in analysed["rows"].items() if row["changes"]]
    found.sort(key=lambda item: item[1]["after"]["started"], reverse=True)
    return found[:count]


def latest_cpus(sessions, documents):
    """The map of the CPUs of the latest whole session, where it swept
    three CPUs or more: {"session", "relative" ({cpu: its figure over the
    median CPU's}), "apart" (the CPUs that lie apart)}; else None."""
    whole = [s for s in sessions if session_rows.whole(s)]
    if not whole:
        return None
    relative, named = apart.mapped(documents(whole[-1]["id"])["scenarios"])
    if not relative:
        return None
    return {"session": whole[-1], "relative": relative, "apart": named}


def view(store, key, row):
    """Everything a machine's page shows: {"machine", "sessions", "series"
    (series.analyse()'s), "latest" (compare's, or None), "changes"
    (latest_changes()), "cpus" (latest_cpus())}."""
    described, sessions = machine(store, key, row)
    # A change's sessions are read for its commands and what differs,
    # each more than once.
    documents = functools.lru_cache(maxsize=64)(store.document)
    analysed = series.analyse(series.build(store, key), documents=documents)
    return {"machine": described, "sessions": sessions, "series": analysed,
            "latest": latest_comparison(store, key, sessions),
            "changes": latest_changes(analysed),
            "cpus": latest_cpus(sessions, documents)}
