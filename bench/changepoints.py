"""Change points in a series of sessions: where a row's figure stepped, by
E-Divisive means with a permutation test, written over the standard
library.

A series is each session's figure for one row, in time order, on a log
scale (a time's changes are proportional to it).  E-Divisive means
(Matteson and James, 2014, with alpha = 1) splits a segment where the
energy distance between its two parts, weighted by their sizes, is
largest:

    Q(tau) = tau (m - tau) / m * (2/(tau (m - tau)) sum |x_i - x_j|
             - sum_left |x_i - x_k| / C(tau, 2)
             - sum_right |x_j - x_k| / C(m - tau, 2))

over the splits that leave each part MIN_SEGMENT sessions or more.  The
largest Q over every open segment of the series is tested against the
largest Q of PERMUTATIONS shuffles of each open segment's values (a random
order has no step): its p value is the share of shuffles that reach it,
counting the series itself, so never below P_FLOOR, 1/(PERMUTATIONS + 1),
which is said wherever a p is.  Below SIGNIFICANCE, and as large as the
row's smallest change, it is a change point: its segment is split and the
search goes on in both parts.  A split that passes the test but is
smaller than the smallest change is no change point: its segment is
closed, searched no further, and the other segments are searched on.
The search ends where the largest split left passes no test.  The
shuffles are drawn from a generator seeded by the row's name, so the same
history gives the same answer; a test stops as soon as a shuffle reaches
its Q, past which it cannot pass (Besag and Clifford's sequential test,
1991), which spares most of the shuffles of a series with no change.

A series longer than WINDOW sessions is searched in windows (find()): the
work grows with the sessions rather than their square.  The energy
statistic is worked out with numpy where Debian's python3-numpy is there,
to the same bits as without it.

The smallest change is learned from the series itself: SMALLEST times its
spread between sessions, estimated from the differences of neighbouring
sessions (their median absolute deviation about 0, as a standard
deviation, over the square root of 2), which a step moves only once.

A series that ends in fewer than MIN_SEGMENT sessions past its last change
point cannot have a change there confirmed; where those last sessions lie
beyond the smallest change from the segment before them, the series says
so: unknown, take so many more sessions.

Parameters and why:
    MIN_SEGMENT   3: two sessions a side can be one slow moment of the
                  machine each; three are the fewest whose spread says
                  anything.
    PERMUTATIONS  199: a p value to the nearest 0.005 (its floor, P_FLOOR),
                  in well under a second for a series of a few dozen
                  sessions.
    SIGNIFICANCE  0.01: a history holds some forty rows, each a series;
                  at 0.05 a history of one setup would show two change
                  points that are not there.
    SMALLEST      2: a step of twice the spread between sessions is one a
                  reader of the series can see; smaller ones, however
                  sure, are the machine's drift over hours."""

import functools
import math
import random
import statistics
import zlib

import optional

MIN_SEGMENT = 3
PERMUTATIONS = 199
P_FLOOR = 1 / (PERMUTATIONS + 1)
SIGNIFICANCE = 0.01
SMALLEST = 2.0
# A last session alone is said to have moved only this many times as far.
LONE = 1.5
# numpy where Debian's python3-numpy is there, for segments this long or
# longer: below, the plain loops are as quick.
NUMPY = optional.module("numpy")
NUMPY_FROM = 24


def _q_all(x, min_segment):
    """(best Q, its split) over the splits of `x` that leave each part
    `min_segment` values or more; (0.0, None) where none can.  With numpy
    where a segment is long enough to pay for it (_q_all_numpy), else in
    plain Python (_q_all_plain): the same operations in the same order, so
    the same answer to the last bit."""
    if NUMPY is not None and len(x) >= NUMPY_FROM:
        return _q_all_numpy(x, min_segment)
    return _q_all_plain(x, min_segment)


def _q_all_plain(x, min_segment):
    m = len(x)
    if m < 2 * min_segment:
        return 0.0, None
    # Each value's distance sums to the values before and after it, each
    # added in order.
    before, after = [], []
    for k in range(m):
        total = 0.0
        for i in range(k):
            total += abs(x[i] - x[k])
        before.append(total)
        total = 0.0
        for j in range(k + 1, m):
            total += abs(x[j] - x[k])
        after.append(total)
    return _q_from(m, min_segment, before, after)


@functools.lru_cache(maxsize=64)
def _upper(m):
    """The mask of the pairs (k, j), j > k, of m values."""
    return NUMPY.triu(NUMPY.ones((m, m), dtype=bool), 1)


def _q_all_numpy(x, min_segment):
    np = NUMPY
    m = len(x)
    if m < 2 * min_segment:
        return 0.0, None
    v = np.asarray(x, dtype=np.float64)
    distance = np.abs(v[:, None] - v[None, :])  # |x[i] - x[k]| at [i, k]
    # Added in order, as _q_all_plain adds them: down a column from its
    # top for before[k], along a row from the left (zeros first, which add
    # nothing) for after[k].
    before = np.zeros(m)
    before[1:] = np.diagonal(np.cumsum(distance, axis=0), offset=1)
    after = np.cumsum(np.where(_upper(m), distance, 0.0), axis=1)[:, -1]
    return _q_from(m, min_segment, before.tolist(), after.tolist())


def _q_from(m, min_segment, before, after):
    """(best Q, its split) of a segment of m values from each value's
    distance sums to the values before and after it."""
    right = 0.0
    for value in after:
        right += value
    left, between = 0.0, 0.0
    best, at = 0.0, None
    for tau in range(1, m):
        # Move x[tau - 1] from the right part to the left.
        k = tau - 1
        left += before[k]
        right -= after[k]
        between += after[k] - before[k]
        if tau < min_segment or m - tau < min_segment:
            continue
        n_left, n_right = tau, m - tau
        energy = (2 * between / (n_left * n_right)
                  - left / (n_left * (n_left - 1) / 2)
                  - right / (n_right * (n_right - 1) / 2))
        q = n_left * n_right / m * energy
        if q > best:
            best, at = q, tau
    return best, at


def _best(x, segments, min_segment):
    """(Q, segment index, split) of the best split over the segments."""
    found = (0.0, None, None)
    for k, (start, end) in enumerate(segments):
        q, at = _q_all(x[start:end], min_segment)
        if at is not None and q > found[0]:
            found = (q, k, start + at)
    return found


def spread(x):
    """The spread between neighbouring values of a series, as a standard
    deviation of one value: the median absolute difference of neighbours,
    scaled as a normal's (1.4826), over the square root of 2; 0 for fewer
    than three values."""
    differences = [abs(b - a) for a, b in zip(x, x[1:])]
    if len(differences) < 2:
        return 0.0
    return 1.4826 * statistics.median(differences) / math.sqrt(2)


def find(x, seed=0, min_segment=MIN_SEGMENT, permutations=PERMUTATIONS,
         significance=SIGNIFICANCE, smallest=None):
    """The change points of the series `x` (values on a log scale, in
    time order): [{"at": the index of the first value after it, "p", "q",
    "size": the difference of the two parts' means}], in order of place.
    `smallest` is the least size a change point must have (default
    SMALLEST times the series' spread).

    A series longer than WINDOW sessions is searched in windows of WINDOW
    sessions, each half over the one before (windows()): each window's
    change points nearer its middle than any other window's are the
    series', and where two windows place one change within MIN_SEGMENT
    sessions, the surer is kept."""
    if smallest is None:
        smallest = SMALLEST * spread(x)
    if len(x) <= WINDOW:
        return _find(x, seed, min_segment, permutations, significance,
                     smallest)
    found = []
    for k, (start, end, owned_from, owned_to) in enumerate(windows(len(x))):
        for point in _find(x[start:end], seed + k, min_segment,
                           permutations, significance, smallest):
            at = start + point["at"]
            if owned_from <= at < owned_to:
                found.append(dict(point, at=at))
    kept = []
    for point in sorted(found, key=lambda c: c["at"]):
        if kept and point["at"] - kept[-1]["at"] < min_segment:
            if (point["p"], -abs(point["size"])) < (kept[-1]["p"],
                                                    -abs(kept[-1]["size"])):
                kept[-1] = point
            continue
        kept.append(point)
    return kept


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


def _find(x, seed, min_segment, permutations, significance, smallest):
    """find() in one window, or in a series no longer than one."""
    n = len(x)
    draw = random.Random(seed)
    segments = [(0, n)]  # open: searched on
    found = []
    while segments:
        q, k, at = _best(x, segments, min_segment)
        if at is None or q <= 0:
            break
        p = _test(x, segments, q, draw, permutations, significance,
                  min_segment)
        if p is None or p >= significance:
            break
        start, end = segments[k]
        size = (statistics.fmean(x[at:end]) - statistics.fmean(x[start:at]))
        if abs(size) < smallest:
            # Sure but small: no change point, and nothing in its segment
            # is searched for further; the others are.
            del segments[k]
            continue
        found.append({"at": at, "p": p, "q": q, "size": size})
        segments[k:k + 1] = [(start, at), (at, end)]
    return sorted(found, key=lambda c: c["at"])


def _test(x, segments, q, draw, permutations, significance, min_segment):
    """The permutation test of a best split of Q `q`: its p, or None where
    so many shuffles reached q that it cannot pass (past this many, p is
    at least `significance`)."""
    enough = max(math.ceil(significance * (permutations + 1)) - 1, 1)
    reached = 0
    for _ in range(permutations):
        shuffled = list(x)
        for start, end in segments:
            part = shuffled[start:end]
            draw.shuffle(part)
            shuffled[start:end] = part
        if _best(shuffled, segments, min_segment)[0] >= q:
            reached += 1
            if reached >= enough:
                return None
    return (reached + 1) / (permutations + 1)


def unknown_tail(x, points, min_segment=MIN_SEGMENT, smallest=None):
    """Where the series' last sessions, too few past its last change point
    to confirm a change there, all lie beyond the smallest change from the
    segment before them, the same way (a last session alone, LONE times
    beyond it: one session in twenty lies twice its spread from the rest
    by chance, one in three hundred three times): {"at": the first of
    them, "size": their mean less the segment's, "more": how many more
    sessions it takes to confirm or clear it}; else None."""
    if smallest is None:
        smallest = SMALLEST * spread(x)
    start = points[-1]["at"] if points else 0
    n = len(x)
    for tail in range(min_segment - 1, 0, -1):
        at = n - tail
        if at - start < min_segment:
            continue
        base = statistics.fmean(x[start:at])
        moved = [v - base for v in x[at:]]
        beyond = smallest * (LONE if tail == 1 else 1.0)
        if all(abs(d) >= beyond for d in moved) and (
                all(d > 0 for d in moved) or all(d < 0 for d in moved)):
            return {"at": at, "size": statistics.fmean(moved),
                    "more": min_segment - tail}
    return None


def seed_of(name):
    """A generator's seed for a row, the same on every machine."""
    return zlib.crc32(name.encode())
