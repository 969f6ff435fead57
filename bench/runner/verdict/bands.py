"""Session bands from A/A sessions: how far apart sessions of one machine
and setting lie, for each kind of row, beyond what their rounds show.

Every pair of sessions is compared, every row of both, with the rounds as
units; a row is called when its verdict is faster or slower.  For each
kind of row the band is the smallest (in steps of STEP) at which no more
than TARGET of its rows are called.  How steady a kind is between
sessions is the spread of its rows' centres from session to session (the
standard deviation of their logarithms, the median over its rows); a row
made of the yield and the null call that is no steadier than Quorvel's
own figure is described rather than judged between single sessions: it
adds nothing the yield's own row does not say."""

import itertools
import math
import statistics

from runner.verdict import compare
from runner.verdict import noise
from runner.results import result
from runner import scenarios, stats

TARGET = 0.02
KINDS = (result.YIELD, result.PERCENTILE, result.WAITS, result.CALL,
         result.BEYOND, result.CALLS, result.ACCOUNT, result.BEHAVIOUR)
STEP = 0.01
WIDEST = 1.0


def cells(sessions, threshold=stats.THRESHOLD):
    """{kind: [(change, low, high)]} of every row of every pair of the
    sessions, [(path, document)], compared with no band: a ratio, or of a
    row of behaviour a difference (compare.cell)."""
    found = {}
    series = [(path, result.series(document)) for path, document in sessions]
    def one_session(entry):
        unit, kind, units = entry
        return unit, kind, [units]
    for (_, a), (_, b) in itertools.combinations(series, 2):
        for row in a.keys() & b.keys():
            kind = a[row][1]
            cell = compare.cell(one_session(a[row]), one_session(b[row]),
                                bands={kind: 0.0}, threshold=threshold)
            if isinstance(cell, dict) and cell["low"] is not None:
                found.setdefault(kind, []).append(
                    (cell.get("ratio", cell.get("difference")),
                     cell["low"], cell["high"]))
    return found


def called(found, band, threshold=stats.THRESHOLD, kind=None):
    """How many of the cells (of rows of `kind`) a band calls."""
    points = result.points(kind)
    threshold = compare.practical(kind, threshold)
    return sum(stats.judged(change, low, high, band, threshold, points)
               in stats.CALLED for change, low, high in found)


def smallest_band(compared, target=TARGET, threshold=stats.THRESHOLD,
                  kind=None):
    """The smallest band, in steps of STEP (a share, or of a row of
    behaviour points), that calls no more than `target` of the cells
    [(change, low, high)] of rows of `kind`; None where even WIDEST calls
    more."""
    band = 0.0
    while called(compared, band, threshold, kind) > target * len(compared):
        band = round(band + STEP, 6)
        if band > WIDEST:
            return None
    return band


def spreads(sessions):
    """{kind: the median over its rows of the standard deviation of the
    levels of the rows' centres (stats.level: of a time, its logarithm),
    one a session}, of each row that three sessions or more give."""
    series = [result.series(document) for _, document in sessions]
    found = {}
    for row in sorted(set().union(*series)):
        kind = next(s[row][1] for s in series if row in s)
        points = result.points(kind)
        units = [s[row][2] for s in series if row in s and s[row][2]]
        units = [u for u in units
                 if points or min(v for unit in u for v in unit) > 0]
        if len(units) < 3:
            continue
        logs = [stats.level(stats.centre(u, points), points) for u in units]
        found.setdefault(kind, []).append(math.sqrt(stats.variance(logs)))
    return {kind: statistics.median(values) for kind, values in found.items()}


def bands(sessions, threshold=stats.THRESHOLD, target=TARGET):
    """{kind: {"rows", "called", "band", "called_at_band", "spread"}} from
    the sessions: rows compared, rows called with no band, the band that
    calls no more than `target` of them (None where even WIDEST calls
    more), how many that band calls, and how far the kind's centres
    spread from session to session (spreads())."""
    found = {}
    spread = spreads(sessions)
    compared_by_kind = cells(sessions, threshold)
    for kind in sorted(compared_by_kind, key=KINDS.index):
        compared = compared_by_kind[kind]
        band = smallest_band(compared, target, threshold, kind)
        found[kind] = {"rows": len(compared),
                       "called": called(compared, 0.0, threshold, kind),
                       "band": band,
                       "called_at_band": (None if band is None else
                                          called(compared, band, threshold,
                                                 kind)),
                       "spread": spread.get(kind)}
    return found


# The kinds of rows made of the yield and the null call: each is there to
# say more than the yield's own row, and is judged only where it does.
DERIVED = (result.CALL, result.BEYOND, result.CALLS)


def judged(found):
    """{kind: band} to judge by: a kind with no band, or a kind of DERIVED
    no steadier between sessions than Quorvel's own figure
    (result.YIELD), gets None: described only."""
    steady = found.get(result.YIELD, {}).get("spread")
    return {kind: (None if entry["band"] is None or (
        kind in DERIVED and steady is not None
        and (entry["spread"] is None or entry["spread"] >= steady))
        else entry["band"])
        for kind, entry in found.items()}


# The shapes of comparison an A/A (and a known change) is held to:
# sessions on side A and on side B.
SHAPES = ((1, 1), (3, 1), (1, 3), (2, 2), (5, 5))
# How many comparisons of each shape, drawn at random (seeded) where
# there are more.
SAMPLE = 300
# The rows whose power shapes() tells one by one: the yield in null calls
# of each offer, what a change of the scheduler moves most surely.
POWER_ROWS = scenarios.power_rows()


def _combinations(n, shape, draw, sample, changed=0):
    """(A, B) groups of session indices of the shape: disjoint ones of
    the n sessions for an A/A, or with `changed` sessions after them, A
    of the first n and B of the changed; all of them where there are no
    more than `sample`, else `sample` of them drawn at random, each once.
    They are counted first and drawn one by one: the pairs of five
    against five of two dozen sessions are a quarter of a billion, more
    than a machine's memory holds as a list."""
    a_size, b_size = shape
    if changed:
        count = math.comb(n, a_size) * math.comb(changed, b_size)
    else:
        count = math.comb(n, a_size) * math.comb(n - a_size, b_size)
        if a_size == b_size:
            # Sides of one size are the same comparison either way round.
            count //= 2
    if count <= sample:
        if changed:
            return [(a, b) for a in itertools.combinations(range(n), a_size)
                    for b in itertools.combinations(range(n, n + changed),
                                                    b_size)]
        return [(a, b) for a in itertools.combinations(range(n), a_size)
                for b in itertools.combinations(
                    [k for k in range(n) if k not in a], b_size)
                if a_size != b_size or a[0] < b[0]]
    seen, drawn = set(), []
    while len(drawn) < sample:
        if changed:
            a = tuple(sorted(draw.sample(range(n), a_size)))
            b = tuple(sorted(draw.sample(range(n, n + changed), b_size)))
        else:
            both = draw.sample(range(n), a_size + b_size)
            a, b = tuple(sorted(both[:a_size])), tuple(sorted(both[a_size:]))
            if a_size == b_size and b[0] < a[0]:
                a, b = b, a
        if (a, b) not in seen:
            seen.add((a, b))
            drawn.append((a, b))
    return drawn


def _prepared(sessions):
    """Each session's rows, the levels of their centres (stats.level) and
    boot."""
    found = []
    for _, document in sessions:
        series = result.series(document)
        logs = {row: stats.level(centre, result.points(series[row][1]))
                for row, centre in noise.centres(series).items()}
        boot = (document.get("machine") or {}).get("boot_id") or ""
        found.append((series, logs, boot,
                      noise.busy(document.get("warnings"))))
    return found


def _tally():
    return {"kinds": {}, "any": 0, "behaviour": 0, "rows": {}}


def shapes(sessions, changed=(), threshold=stats.THRESHOLD, sample=SAMPLE,
           seed=0, bands_=None):
    """How comparisons of every shape of SHAPES are judged, as compare
    judges them, on the sessions [(path, document)] of one setup: A/A
    comparisons among them, or, given sessions of a known `changed`
    setup, each side A of the first and B of the changed.  {shape:
    {"comparisons", "learned": tally, "alone": tally}}: "learned" with the
    sessions' noise learned as compare learns it from a history that
    holds the sessions of each setup not compared (the sides two groups
    of their own); "alone", without a history (the sessions' own spread
    from compare.MIN_DF degrees of freedom, else the shipped bands).  A
    tally is {"kinds": {kind: [judged, called before the correction,
    called]}, "any": the comparisons that called a row, "behaviour": those
    that called a row of behaviour, "rows": {row: {verdict:
    comparisons}}}, each comparison's rows corrected together
    (compare.correct)."""
    import random
    draw = random.Random(seed)
    prepared = _prepared(list(sessions) + list(changed))
    n = len(sessions)
    found = {}
    for shape in SHAPES:
        if (not changed and sum(shape) > n) or (
                changed and (shape[0] > n or shape[1] > len(changed))):
            continue
        combinations = _combinations(n, shape, draw, sample, len(changed))
        tally = {"comparisons": len(combinations), "learned": _tally(),
                 "alone": _tally()}
        for a, b in combinations:
            compared = set(a + b)
            # The history's sessions whose runner warned of a busy
            # machine are left out, as compare leaves them out.
            held = [[k for k in range(n) if k not in compared
                     and not prepared[k][3]]]
            if changed:
                held.append([k for k in range(n, len(prepared))
                             if k not in compared and not prepared[k][3]])
            rows = set.intersection(*(set(prepared[k][1]) for k in a + b))
            cells = {"learned": [], "alone": []}
            for row in sorted(rows):
                unit, kind, _ = prepared[a[0]][0][row]

                def members(indices):
                    return [(k, prepared[k][1][row], prepared[k][2], None)
                            for k in indices if row in prepared[k][1]]
                left = (unit, kind, [prepared[k][0][row][2] for k in a])
                right = (unit, kind, [prepared[k][0][row][2] for k in b])
                boots = ([prepared[k][2] for k in a],
                         [prepared[k][2] for k in b])
                learned = noise.estimate(
                    [members(g) for g in held if g], [members(a), members(b)],
                    rounds=[noise.rounds_of(prepared[k][0][row][2],
                                            result.points(kind))
                            for g in held for k in g
                            if row in prepared[k][0]])
                for how, spread in (("learned", learned), ("alone", None)):
                    cell = compare.cell(left, right, bands_, threshold,
                                        spread, boots,
                                        described=compare.erratic(row))
                    if isinstance(cell, dict):
                        cells[how].append((row, kind, cell))
            for how, judged in cells.items():
                before = {row: c["verdict"] for row, _, c in judged}
                compare.correct([c for _, _, c in judged])
                counts = tally[how]
                any_called = behaved = False
                for row, kind, c in judged:
                    if not compare.is_judged(c):
                        continue
                    of_kind = counts["kinds"].setdefault(kind, [0, 0, 0])
                    of_kind[0] += 1
                    of_kind[1] += before[row] in stats.CALLED
                    called = c["verdict"] in stats.CALLED
                    of_kind[2] += called
                    any_called = any_called or called
                    behaved = behaved or called and result.points(kind)
                    by_verdict = counts["rows"].setdefault(row, {})
                    by_verdict[c["verdict"]] = by_verdict.get(
                        c["verdict"], 0) + 1
                counts["any"] += any_called
                counts["behaviour"] += behaved
        found[shape] = tally
    return found
