"""The search for change points: binary segmentation whose every split is
tested against the draws, in windows for a long series, and the sessions
at a series' end too few to confirm a change."""

import math
import random
import statistics
import zlib

from runner.verdict.changepoints import bootstrap, splits

# Two sessions a side can be one slow moment of the machine each; three
# are the fewest whose spread says anything.
MIN_SEGMENT = 3
# A last session alone is said to have moved only this many times as far.
LONE = 1.5


def find(x, seed=0, min_segment=MIN_SEGMENT, draws=bootstrap.DRAWS,
         significance=bootstrap.SIGNIFICANCE, smallest=None, least=0.0):
    """The change points of the series `x` (values on a log scale, in
    time order): [{"at": the index of the first value after it, "p", "q",
    "size": the mean of the values from it (up to the bump's end, where
    the search saw one) less that of its segment before it}], in order of
    place.  `smallest` is the least size a change point must have (by
    default smallest_change() of each split, never below `least`).

    A series longer than WINDOW sessions is searched in windows of WINDOW
    sessions, each half over the one before (windows()): each window's
    change points in its middle half are the series', and where two
    windows place one change within MIN_SEGMENT sessions, the surer is
    standing.  The work grows with the sessions, not their square."""
    if len(x) <= WINDOW:
        return _find(x, seed, min_segment, draws, significance,
                     smallest, least)
    found = []
    spans = windows(len(x))
    for k, (start, end, owned_from, owned_to) in enumerate(spans):
        for point in _find(x[start:end], seed + k, min_segment,
                           draws, significance, smallest, least):
            at = start + point["at"]
            if owned_from <= at < owned_to:
                found.append(dict(point, at=at))
    standing = []
    for point in sorted(found, key=lambda c: c["at"]):
        if standing and point["at"] - standing[-1]["at"] < min_segment:
            last = standing[-1]
            if (point["p"], -abs(point["size"])) < (last["p"],
                                                    -abs(last["size"])):
                standing[-1] = point
            continue
        standing.append(point)
    return standing


# A series longer than this is searched in windows of this many sessions:
# the permutation test of a split of m sessions costs m^2, and a window a
# few dozen sessions long finds what a series of a few dozen does.  The
# studies' series (changepoints_study.py), of 14 to 34 sessions, are
# searched whole.
WINDOW = 48


def windows(n, window=WINDOW):
    """[(start, end, owned_from, owned_to)] of the windows of a series of
    n sessions: `window` long, each starting half a window after the one
    before, the last ending with the series; each owns the sessions
    nearer its middle than any other's."""
    starts = list(range(0, n - window + 1, window // 2))
    if starts[-1] != n - window:
        starts.append(n - window)
    middles = [start + window / 2 for start in starts]
    spans = []
    for k, start in enumerate(starts):
        owned_from = (0 if k == 0 else
                      math.floor((middles[k - 1] + middles[k]) / 2) + 1)
        owned_to = (n if k == len(starts) - 1 else
                    math.floor((middles[k] + middles[k + 1]) / 2) + 1)
        spans.append((start, start + window, owned_from, owned_to))
    return spans


def _find(x, seed, min_segment, draws, significance, smallest, least):
    """find() in one window, or a series no longer than one: in each turn
    the best single split of the open segments is tested, then the best
    change undone (a bump); the first that passes and is large enough
    splits its segment, at both its edges for a bump.  Where what passes
    is too small, its segment is closed."""
    n = len(x)
    draw = random.Random(seed)
    segments = [(0, n)]  # open: searched on
    found = []
    while segments:
        sure = None  # the segment of a split that passed, too small
        for bump in (False, True):
            q, k, at, until = splits._best(x, segments, min_segment, bump)
            if at is None:
                continue
            p = bootstrap._test(x, segments, draw, draws, significance,
                                min_segment, bump)
            if p is None or p >= significance:
                continue
            standing = _standing(x, segments[k], at, until, p, q, smallest,
                                 least, [c["at"] for c in found],
                                 min_segment)
            if standing:
                break
            sure = k
        else:
            if sure is None:
                break
            # Sure but small: no change point, and nothing in its
            # segment is searched for further.
            del segments[sure]
            continue
        start, end = segments[k]
        found += standing
        cuts = [start] + [c["at"] for c in standing] + [end]
        segments[k:k + 1] = list(zip(cuts, cuts[1:]))
    return sorted(found, key=lambda c: c["at"])


def _standing(x, segment, at, until, p, q, smallest, least, points,
          min_segment):
    """The edges of a split of `segment` that are as large as the
    smallest change: [{"at", "p", "q", "size"}].  The smallest change
    comes from the whole series' spread about its levels (_levels())."""
    start, end = segment
    edges = [at] + ([until] if until < end else [])
    local = [0] + [edge - start for edge in edges] + [end - start]
    part = x[start:end]
    least_size = smallest if smallest is not None else \
        splits.smallest_change(
            x, _levels(x, points, segment, edges, min_segment), least)
    standing = []
    for i, edge in enumerate(edges, 1):
        before, after = (part[local[i - 1]:local[i]],
                         part[local[i]:local[i + 1]])
        size = statistics.fmean(after) - statistics.fmean(before)
        # The parts' medians must move as far the same way: one wild
        # session moves a mean, not a median.
        middle = statistics.median(after) - statistics.median(before)
        if min(abs(size), abs(middle)) >= least_size and size * middle > 0:
            standing.append({"at": edge, "p": p, "q": q, "size": size})
    return standing


def _levels(x, points, segment, edges, min_segment):
    """The edges of the levels a series' spread is taken about while a
    split of `segment` at `edges` is weighed: the change points found so
    far (`points`), these edges, and each other segment's best split.  A
    change too small to report, or not yet searched, elsewhere in the
    series is a level of its own, not spread: counted as spread, it would
    raise the smallest change of every split after it."""
    bounds = sorted({0, len(x), *points})
    levels = set(bounds) | set(edges)
    for start, end in zip(bounds, bounds[1:]):
        if (start, end) != segment:
            _, at, _ = splits._q_best(x[start:end], min_segment)
            if at is not None:
                levels.add(start + at)
    return sorted(levels)


def unknown_tail(x, points, min_segment=MIN_SEGMENT, smallest=None,
                 least=0.0):
    """Where the series' last sessions, too few past its last change point
    to confirm a change there, all lie beyond the smallest change from the
    segment before them, the same way (a last session alone, LONE times
    beyond it: one session in twenty lies twice its spread from the rest
    by chance, one in three hundred three times): {"at": the first of
    them, "size": their mean less the segment's, "more": how many more
    sessions it takes to confirm or clear it}; else None.  The smallest
    change is `smallest`, or that of the sessions before the last ones
    (never below `least`): sessions that moved are no measure of the
    spread they are weighed against."""
    start = points[-1]["at"] if points else 0
    n = len(x)
    for tail in range(min_segment - 1, 0, -1):
        at = n - tail
        if at - start < min_segment:
            continue
        base = statistics.fmean(x[start:at])
        moved = [v - base for v in x[at:]]
        least_size = smallest if smallest is not None else \
            splits.smallest_change(
                x[:at], [0] + [p["at"] for p in points] + [at], least)
        beyond = least_size * (LONE if tail == 1 else 1.0)
        if all(abs(d) >= beyond for d in moved) and (
                all(d > 0 for d in moved) or all(d < 0 for d in moved)):
            return {"at": at, "size": statistics.fmean(moved),
                    "more": min_segment - tail}
    return None


def seed_of(name):
    """A generator's seed for a row, the same on every machine."""
    return zlib.crc32(name.encode())
