"""How far sessions of one setup lie apart: the noise a verdict between
sessions must allow for, learned from the sessions themselves.

A session's figure for a row is its centre (the geometric mean of its
rounds' medians).  Sessions of one setup (one machine, build, kernel and
label: history.SETUP) taken at different moments differ by more than their
rounds show: the machine's mood over minutes and hours.  Their centres'
spread, on a log scale, is that noise, whole: it holds each session's own
uncertainty too.  It is learned for each row, from every session of each
setup compared that the history holds, and from the sessions compared
(each counted once): the spread about each setup's own mean, pooled over
the setups, with as many degrees of freedom as the sessions give less one
for each setup.

A comparison of side A, of n_a sessions, with side B, of n_b, then holds
the difference of the sides' mean logarithms against that spread:
standard error sd * sqrt(1/n_a + 1/n_b), Student's t with the pooled
degrees of freedom.  One session a side is as sound as three: the spread
is the history's, not that of the two or three sessions at hand."""

import math
import statistics

import history
import result
import stats


def _pooled(groups):
    """(variance, degrees of freedom) of the values of each group about
    its own mean, pooled over the groups."""
    squares = sum((x - statistics.fmean(g)) ** 2 for g in groups if g
                  for x in g)
    df = sum(len(g) - 1 for g in groups if g)
    return (squares / df if df else 0.0), df


def spread(groups, sessions=None, first=None, last=None):
    """A row's noise from groups of its sessions' log centres, a group a
    setup: {"sd", "df", "sessions", "first", "last"}, sd the pooled
    standard deviation, first and last the span of time the sessions
    cover where known."""
    variance, df = _pooled(groups)
    return {"sd": math.sqrt(variance), "df": df,
            "sessions": sum(len(g) for g in groups)
            if sessions is None else sessions,
            "first": first, "last": last}


def within_sides(a_centres, b_centres):
    """The noise of the sessions compared alone, each side a group."""
    return spread([[math.log(c) for c in a_centres],
                   [math.log(c) for c in b_centres]])


def geometric_mean(values):
    return math.exp(statistics.fmean(math.log(v) for v in values))


def ratio(a_centres, b_centres, found, confidence):
    """B against A from the sessions' centres: (ratio of the sides'
    geometric means, low, high) at `confidence` with the noise `found`;
    no interval (None, None) where it has no degrees of freedom or its
    spread is 0 (sessions that agree exactly)."""
    a = [math.log(c) for c in a_centres]
    b = [math.log(c) for c in b_centres]
    centre = math.exp(statistics.fmean(b) - statistics.fmean(a))
    if found["df"] < 1 or found["sd"] == 0:
        return centre, None, None
    half = (stats.t_quantile((1 + confidence) / 2, found["df"]) * found["sd"]
            * math.sqrt(1 / len(a) + 1 / len(b)))
    return centre, centre * math.exp(-half), centre * math.exp(half)


def centres(document):
    """{row: centre} of a plain session's rows whose units give one."""
    found = {}
    for row, (_, _, units) in result.series(document).items():
        if units and all(units) and min(v for u in units for v in u) > 0:
            found[row] = stats.centre(units)
    return found


def setup_of(document, recorded=None):
    """A session's setup: its row of the history where it is there
    (`recorded`), else as its result says."""
    row = recorded or history.describe_session(document)
    return tuple(row[column] for column in history.SETUP)


def learned(found, sides):
    """{row: noise} for the rows of the sessions compared, from the history
    `found` (an open history.History, or None) and the sessions
    themselves: `sides` is [[(path, document)]].  The sessions are grouped
    by setup, the history's and those compared alike: each setup's spread
    is its sessions' about their own mean, one of them far from the rest
    included.  Sessions of one setup on both sides are one group, as an
    A/A is: what differs between them counts as noise, which is why what
    is measured is given a label of its own.  Also returns the history's
    sessions of each setup compared, {setup: [rows of the sessions
    table]}, and each side's setups, [{setup}]."""
    compared = {}  # id: (group, {row: centre}, started)
    recorded = {}
    documents = [d for side in sides for _, d in side]
    if found is not None:
        recorded = {row["id"]: row for row in found.sessions(
            ids=[history.session_id(d) for d in documents])}
    of_sides = []
    for side in sides:
        here = set()
        for _, document in side:
            sid = history.session_id(document)
            row = recorded.get(sid)
            setup = setup_of(document, row)
            here.add(setup)
            started = (row or {}).get("started") or (
                document.get("session") or {}).get("start")
            compared[sid] = (setup, centres(document), started)
        of_sides.append(here)
    setups = set().union(*of_sides)
    held = {}
    if found is not None:
        for setup in setups:
            rows = found.setup_sessions(dict(zip(history.SETUP, setup)))
            held[setup] = rows
            others = [r for r in rows if r["id"] not in compared]
            kept = found.centres([r["id"] for r in others])
            for r in others:
                compared[r["id"]] = (setup, {
                    name: centre for name, (_, _, centre)
                    in kept[r["id"]].items()}, r["started"])
    found_noise = {}
    for name in {n for _, rows, _ in compared.values() for n in rows}:
        groups = {}
        times = []
        for group, rows, started in compared.values():
            if name in rows:
                groups.setdefault(group, []).append(math.log(rows[name]))
                if started:
                    times.append(started)
        found_noise[name] = spread(list(groups.values()),
                                   first=min(times, default=None),
                                   last=max(times, default=None))
    return found_noise, held, of_sides


def of_machine(found, machine_key, label=None):
    """{row: noise} of a machine's whole sessions in the history `found`
    (of one label, or all), each setup's about its own mean, with the
    setups whose sessions it rests on: ({row: noise}, {setup: sessions})."""
    sessions = [row for row in found.sessions(machine=machine_key,
                                              label=label)
                if row["mode"] == "plain" and row["complete"]
                and row["format"] == result.FORMAT]
    setups = {}
    for row in sessions:
        setups.setdefault(tuple(row[c] for c in history.SETUP),
                          []).append(row)
    kept = found.centres([row["id"] for row in sessions])
    noise = {}
    for name in sorted({n for rows in kept.values() for n in rows}):
        noise[name] = spread([[math.log(kept[r["id"]][name][2])
                               for r in rows if name in kept[r["id"]]]
                              for rows in setups.values()])
    return noise, setups


# The power a change must be found with, for the table of what sessions
# a side can tell: four times in five.
POWER = 0.8


def detectable(found, sessions, confidence=0.99, power=POWER):
    """The smallest change, a share, that `sessions` a side find `power`
    of the time with the noise `found` at `confidence`; None without
    degrees of freedom."""
    if found["df"] < 1:
        return None
    t = (stats.t_quantile((1 + confidence) / 2, found["df"])
         + stats.t_quantile(power, found["df"]))
    return math.expm1(t * found["sd"] * math.sqrt(2 / sessions))
