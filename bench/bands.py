"""Session bands from A/A sessions: how far apart sessions of one machine
and setting lie, for each kind of row, beyond what their rounds show.

Every pair of sessions is compared, every row of both, with the rounds as
units; a row is called when its verdict is faster or slower.  For each
kind of row the band is the smallest (in steps of STEP) at which no more
than TARGET of its rows are called.  A kind whose band is no narrower than
Quorvel's own figure's is no steadier between sessions than the yield
itself, and is described rather than judged between single sessions."""

import itertools

import compare
import result
import stats

TARGET = 0.02
STEP = 0.01
WIDEST = 1.0


def cells(sessions, threshold=stats.THRESHOLD):
    """{kind: [(ratio, low, high)]} of every row of every pair of the
    sessions, [(path, document)], compared with no band."""
    found = {}
    series = [(path, result.series(document)) for path, document in sessions]
    for (_, a), (_, b) in itertools.combinations(series, 2):
        for row in a.keys() & b.keys():
            unit, kind, a_units = a[row]
            cell = compare.cell((unit, kind, [a_units]), b[row][:2] + (
                [b[row][2]],), bands={kind: 0.0}, threshold=threshold)
            if isinstance(cell, dict) and cell["low"] is not None:
                found.setdefault(kind, []).append(
                    (cell["ratio"], cell["low"], cell["high"]))
    return found


def called(found, band, threshold=stats.THRESHOLD):
    """How many of the cells a band calls faster or slower."""
    return sum(stats.verdict(ratio, low, high, band, threshold)
               in (stats.FASTER, stats.SLOWER)
               for ratio, low, high in found)


def bands(sessions, threshold=stats.THRESHOLD, target=TARGET):
    """{kind: {"rows", "called", "band", "called_at_band"}} from the
    sessions: rows compared, rows called with no band, the band that calls
    no more than `target` of them (None where even WIDEST calls more), and
    how many that band calls."""
    found = {}
    for kind, compared in cells(sessions, threshold).items():
        band = 0.0
        while band <= WIDEST and called(compared, band, threshold) > \
                target * len(compared):
            band = round(band + STEP, 6)
        band = band if band <= WIDEST else None
        found[kind] = {"rows": len(compared),
                       "called": called(compared, 0.0, threshold),
                       "band": band,
                       "called_at_band": (None if band is None else
                                          called(compared, band, threshold))}
    return found


def judged(found):
    """{kind: band} to judge by: a kind whose band is no narrower than
    Quorvel's own figure's (result.YIELD) gets None, described only."""
    yield_band = found.get(result.YIELD, {}).get("band")
    return {kind: (None if entry["band"] is None or (
        kind != result.YIELD and yield_band is not None
        and entry["band"] >= yield_band) else entry["band"])
        for kind, entry in found.items()}
