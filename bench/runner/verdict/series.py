"""A machine's history as series: for each row compare shows, every whole
session's figure in time order, with its label, where it changed
(changepoints/), by how much, between which two labelled sessions, how
sure that is, and whose the change is: where the null system call ran in
the same rounds, a change of the yield that the call did not share is the
scheduler's, and one the call shared is the way into the kernel and out.

What build() and analyse() give (and --json writes):

    runner      {"kind", "format", "mode": "series"}
    machine     the machine's key
    sessions    [{"id", "started", "label", "kernel", "boot", "build"}], in
                time order: its whole plain sessions
    change_points
                how they were found (changepoints/): {"method",
                "draws", "p_floor": the least p so many draws give, which
                a change point's p is at most where no draw reached it,
                "significance", "min_segment", "smallest_spreads": the
                smallest change in the row's spreads}
    rows        {row: {"unit", "kind", "points": [{"session", "label",
                "started", "centre", "low", "high"}] (the session's centre
                and its 95% interval from its rounds), "smallest": the
                least change a change point must have, a share,
                "spread": the series' spread about its segments' means,
                a share,
                "changes": [change], "unknown": null or {"after": the last
                session before the sessions that moved, "sessions": how
                many moved, "size", "more": sessions to take}}}

    a change    {"before": {"id", "label", "started", "command"} of the
                last session before it, "after": the first after it,
                "sessions_before", "sessions_after" (of its segments),
                "ratio": after over before (of a row of behaviour,
                "difference": after less before, in its unit), "low",
                "high" (95%), "unit",
                "spread_before", "spread_after" (each segment's, a share),
                "p": the change point's test's, "direction": "slower" or
                "faster" (of a behaviour, "higher" or "lower"), "call":
                null, or the null call's "ratio", "low",
                "high" across the same change and "moved" (whether it
                changed too), "whose", "differs": what differs between the
                two sessions (described.differences), "headline"}"""

import math
import statistics

from runner.verdict import changepoints
from runner import formatting
from runner.verdict import noise
from runner.results import result
from runner import stats
from runner.results import described

# The confidence of a change's size, and of whether the null call moved
# with it.
CONFIDENCE = 0.95


def build(store, machine_key, rows=None):
    """The series of a machine's rows (all, or those named) from an open
    history."""
    sessions = store.series(machine_key)
    names = []
    for _, figures in sessions:
        for name in figures:
            if name not in names:
                names.append(name)
    if rows:
        names = [name for name in names if name in rows]
    series = {}
    for name in names:
        points, unit, kind = [], None, None
        for row, figures in sessions:
            if name not in figures:
                continue
            kind, unit, centre, units = figures[name]
            found_ = (stats.centre_interval(units, CONFIDENCE,
                                            result.points(kind))
                      if units and all(units) else None) or (None, None)
            if result.points(kind) and found_[0] is not None:
                # A share, a count: never below 0.
                found_ = (max(0.0, found_[0]), found_[1])
            points.append({"session": row["id"], "label": row["label"],
                           "started": row["started"], "centre": centre,
                           "low": found_[0], "high": found_[1]})
        series[name] = {"unit": unit, "kind": kind, "points": points}
    return {"runner": {"kind": result.KIND, "format": result.FORMAT,
                       "mode": "series"},
            "machine": machine_key,
            "sessions": [{k: row[k] for k in ("id", "started", "label",
                                              "kernel", "boot", "build")}
                         for row, _ in sessions],
            "rows": series}


def _segment_ratio(before, after, confidence=CONFIDENCE, points=False):
    """(ratio, low, high) of the geometric mean of `after` over that of
    `before` (values on a log scale), with the parts' pooled spread; in
    `points` (a row of behaviour, its values as they are), the difference
    of their means."""
    spread = noise.spread([before, after])
    return noise.ratio([stats.from_level(v, points) for v in before],
                       [stats.from_level(v, points) for v in after], spread,
                       confidence, points=points)


def _points(row):
    """Whether a row of the series is held in points (a behaviour)."""
    return bool(row) and result.points(row.get("kind"))


def _least(row):
    """The least change a change point of the row must have, on its
    scale: the practical threshold."""
    return stats.POINTS_THRESHOLD if _points(row) else LEAST


def _as_share(row, value):
    """A spread or size on a row's scale as the series says it: of a time,
    a share; of a behaviour, as it is."""
    return value if _points(row) else math.expm1(value)


def _share(values):
    return math.sqrt(stats.variance(values)) if len(values) > 1 else 0.0


def analyse(series, documents=None):
    """Adds to each row of build()'s series its change points and the
    unknown at its end; `documents` gives a session's result by its id
    (for the commands that took each side, and what differs), or None."""
    series["change_points"] = {
        "method": "binary segmentation of a change of mean, steps "
                  "then bumps, each tested against draws of the series' "
                  "own AR(1) model of no change",
        "draws": changepoints.DRAWS,
        "p_floor": changepoints.P_FLOOR,
        "significance": changepoints.SIGNIFICANCE,
        "min_segment": changepoints.MIN_SEGMENT,
        "smallest_spreads": changepoints.SMALLEST}
    for name, row in series["rows"].items():
        x = _x(row)
        least = _least(row)
        found = changepoints.find(x, seed=changepoints.seed_of(name),
                                  least=least)
        bounds = [0] + [c["at"] for c in found] + [len(x)]
        smallest = changepoints.smallest_change(x, bounds, least)
        row["spread"] = _as_share(row, changepoints.spread(x, bounds))
        row["smallest"] = _as_share(row, smallest)
        row["changes"] = []
        for k, change in enumerate(found):
            row["changes"].append(_change(series, name, row, x, bounds[k],
                                          change["at"], bounds[k + 2],
                                          change, documents))
        tail = changepoints.unknown_tail(x, found, least=least)
        row["unknown"] = None
        if tail:
            row["unknown"] = {
                "after": _named(row["points"][tail["at"] - 1]),
                "sessions": len(x) - tail["at"],
                "size": _as_share(row, tail["size"]), "more": tail["more"]}
    return series


def _named(point, documents=None):
    found = {"id": point["session"], "label": point["label"],
             "started": point["started"]}
    if documents is not None:
        document = documents(point["session"]) or {}
        found["command"] = document.get("command")
    return found


def _change(series, name, row, x, start, at, end, change, documents):
    """A change point of a row, between the segments x[start:at] and
    x[at:end]: its sides, size, strength, and whether the null call moved
    with it."""
    points = row["points"]
    behaviour = _points(row)
    moved, low, high = _segment_ratio(x[start:at], x[at:end],
                                      points=behaviour)
    found = {
        "before": _named(points[at - 1], documents),
        "after": _named(points[at], documents),
        "sessions_before": at - start, "sessions_after": end - at,
        ("difference" if behaviour else "ratio"): moved,
        "low": low, "high": high, "unit": row.get("unit"),
        "spread_before": _as_share(row, _share(x[start:at])),
        "spread_after": _as_share(row, _share(x[at:end])),
        "p": change["p"],
        "direction": ((stats.HIGHER if moved > 0 else stats.LOWER)
                      if behaviour else
                      stats.SLOWER if moved > 1 else stats.FASTER),
        # What a yield did moves with the scheduler alone: no null call
        # shares it.
        "call": None if behaviour else _call(
            series, name, points[start]["session"], points[at]["session"],
            points[end - 1]["session"]),
        "differs": [],
    }
    if documents is not None:
        a = documents(points[at - 1]["session"]) or {}
        b = documents(points[at]["session"]) or {}
        parts = [k for k in ("kernel", "kernel_version", "cmdline", "tick",
                            "preemption", "boot_id")]
        found["differs"] = described.differences(
            {"label": a.get("label"), "build": (a.get("build") or {}).get(
                "programs"), **{k: (a.get("machine") or {}).get(k)
                                for k in parts}},
            {"label": b.get("label"), "build": (b.get("build") or {}).get(
                "programs"), **{k: (b.get("machine") or {}).get(k)
                                for k in parts}})
    found["whose"] = None if behaviour else whose(name, found["call"])
    found["headline"] = headline(name, found)
    return found


# As in compare, no change below the practical threshold is one: however
# sure, nobody acts on it.
LEAST = math.log1p(stats.THRESHOLD)


def _across(row, first, at, last):
    """A row's change across the sessions from `first` to `last`, split at
    `at`: {"ratio", "low", "high" (99%), "moved": beyond its interval and
    its smallest change}, or None where the row lacks one of them."""
    cut = _cut(row, first, at, last)
    if cut is None:
        return None
    x, start, split, end = cut
    if split - start < 2 or end - split < 1:
        return None
    ratio, low, high = _segment_ratio(x[start:split], x[split:end],
                                      confidence=0.99)
    smallest = changepoints.smallest_change(
        x, [0, split, len(x)] if 0 < split < len(x) else [0, len(x)], LEAST)
    moved = (low is not None and (low > 1 or high < 1)
             and abs(math.log(ratio)) >= smallest)
    return {"ratio": ratio, "low": low, "high": high, "moved": moved}


def _call(series, name, first, at, last):
    """The null call's row across the same change: {"ratio", "low",
    "high", "moved", "share": how much of the yield's own change (in ns,
    the scenario's own row across the same split) the call's is}, or None
    where the call did not run."""
    row = call_row(name)
    if row is None:
        return None
    call_series = series["rows"].get(row)
    found = _across(call_series, first, at, last)
    if found is None:
        return None
    found["share"] = None
    call = _levels(call_series, first, at, last)
    own = _levels(series["rows"].get(name.split("/")[0]), first, at, last)
    if call and own and own[1] != own[0]:
        found["share"] = (call[1] - call[0]) / (own[1] - own[0])
    return found


def _levels(row, first, at, last):
    """A row's geometric means before and after the split, or None."""
    cut = _cut(row, first, at, last)
    if cut is None:
        return None
    x, start, split, end = cut
    return (math.exp(statistics.fmean(x[start:split])),
            math.exp(statistics.fmean(x[split:end])))


def _cut(row, first, at, last):
    """A row's log centres and where the sessions `first`, `at` and
    `last` fall in them: (x, start, split, end), x[start:split] before
    the split and x[split:end] after it; None where the row lacks one of
    them."""
    if not row:
        return None
    ids = [p["session"] for p in row["points"]]
    if first not in ids or at not in ids or last not in ids:
        return None
    return _x(row), ids.index(first), ids.index(at), ids.index(last) + 1


def _x(row):
    """A row's levels: its sessions' log centres, or of a row of behaviour
    the centres themselves (stats.level)."""
    return [stats.level(p["centre"], _points(row)) for p in row["points"]]


def call_row(name):
    """The null call's row of the scenario a row belongs to, or None for
    the null call's own row."""
    scenario, _, suffix = name.partition("/")
    if suffix == "call":
        return None
    return f"{scenario}/call"


# Past this share of the yield's change, the null call's is the change;
# under its complement's, the scheduler's is.
MOST = 0.8


def whose(name, call):
    """Whose a row's change is, in words, from what the null call, taken
    in the same rounds, did across it: the scheduler's where the call did
    not move, or moved the other way, or made a fifth of the yield's
    change at most; the way into the kernel and out where it made four
    fifths or more; both between (as when the machine's speed moves, the
    call and the rest alike)."""
    if call_row(name) is None:
        return "the null call's own: the way into the kernel and out"
    if call is None:
        return None
    if not call["moved"]:
        return "null call unchanged: the scheduler's"
    moved = f"null call {formatting.percent(call['ratio'])}"
    share = call.get("share")
    if share is None:
        return f"{moved} too"
    share = round(share, 2)  # the words as the figure is shown
    if share <= 0:
        return f"{moved}, the other way: the scheduler's"
    part = f"{moved}, {min(share, 9.99):.0%} of the yield's change"
    if share >= MOST:
        return f"{part}: the way into the kernel and out"
    if share <= round(1 - MOST, 2):  # 1 - 0.8 is 0.1999... in binary
        return f"{part}: the scheduler's"
    return f"{part}: both"


ROW_WORDS = {"calls": "in null calls", "call": "null call",
             "beyond": "beyond the call", "cpu": "on a CPU",
             "runqueue": "queued", "switches": "times scheduled in a yield",
             "on-cpu": "share of the time on a CPU",
             "alone": "share of the time alone",
             "waited": "share of yields that waited"}


def row_words(name):
    """A row's name in a headline: offer.cpu0 in null calls."""
    scenario, _, suffix = name.partition("/")
    return f"{scenario} {ROW_WORDS.get(suffix, suffix)}".strip()


def headline(name, change):
    """One line a kernel developer acts on: the row, the size with its
    interval, between which two labelled sessions, how many on each side,
    and whose the change is."""
    if "difference" in change:
        size = formatting.change(change)
        interval = ("" if change["low"] is None
                    else f" {formatting.change_interval(change)}")
    else:
        size = formatting.percent(change["ratio"])
        interval = ("" if change["low"] is None else
                    f" [{formatting.percent(change['low'])}, "
                    f"{formatting.percent(change['high'])}]")
    before, after = change["before"], change["after"]
    where = (f"between {before['label'] or before['id'][:8]} and "
             f"{after['label'] or after['id'][:8]}"
             if before["label"] != after["label"] else
             f"between sessions {before['id'][:8]} and {after['id'][:8]} "
             f"(both {before['label'] or 'unlabelled'})")
    return (f"{row_words(name)} {size}"
            f"{interval} {where}, "
            f"{change['sessions_before']} sessions before, "
            f"{change['sessions_after']} after"
            + (f"; {change['whose']}" if change["whose"] else ""))


def called(series, which):
    """[(row, change)] of the rows whose last change point goes the way
    of `which` (stats.SLOWER, stats.FASTER)."""
    return [(name, row["changes"][-1]) for name, row in series["rows"].items()
            if row.get("changes") and row["changes"][-1]["direction"]
            in which]
