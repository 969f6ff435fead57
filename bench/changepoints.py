"""Change points in a series of sessions: where a row's figure stepped, and
where a step was undone a few sessions later, by binary segmentation with
permutation tests, written over the standard library (and numpy where it
is there).

A series is each session's figure for one row, in time order, on a log
scale (a time's changes are proportional to it).  Each turn of the search
holds the open segments' best split to a permutation test, in two stages:

    a step      the split tau of a segment of m values, into a values
                before it and b from it, where the Gaussian likelihood of
                a change of mean is largest (Vostrikova's binary
                segmentation):  Q = a b / m (mean after - mean before)^2
    a bump      where no step passes: the interval [tau, kappa) inside the
                segment, each part MIN_SEGMENT values or more, whose mean
                differs most from the rest's, the epidemic alternative of
                Levin and Kline (1985): a change undone (a regression
                mended a few kernels on) is two edges at once, which a
                search for one split at a time weighs against everything
                after it and misses

Each best Q is tested against the best Q of PERMUTATIONS shuffles of each
open segment's values (a random order has no change): its p is the share
of shuffles that reach it, counting the series itself, so never below
P_FLOOR, 1/(PERMUTATIONS + 1), which is said wherever a p is.  A test
stops at the first shuffle that reaches its Q, past which it cannot pass
(Besag and Clifford's sequential test, 1991).  Below SIGNIFICANCE, an
edge as large as the smallest change is a change point: its segment is
split there (at both edges for a bump) and the search goes on.  A split
that passes the test but is smaller than the smallest change is no change
point: its segment is closed, searched no further, and the other segments
are searched on.  The search ends where nothing left passes.  The
shuffles are drawn from a generator seeded by the row's name, so the same
history gives the same answer.

An edge's size is the difference of the two parts' means, and their
medians must move as far the same way: one wild session moves a mean,
not a median.  The smallest change is learned from the series: SMALLEST
times the spread between neighbouring sessions within the segment's new
parts (never less than the whole series', spread()), widened by the
square root of (1 + phi) / (1 - phi) where the sessions follow each other
(an AR(1) series of coefficient phi: drift()), as a machine whose mood
moves slowly wanders further than its neighbours' spread says.  This
quiets a wander only in part: constant series of twenty sessions whose
sessions follow each other at phi 0.5 and 0.8 still show a change point
in some one in five and two in five (changepoints_study.py), as they did
before.

A series that ends in fewer than MIN_SEGMENT sessions past its last change
point cannot have a change there confirmed; where those last sessions lie
beyond the smallest change from the segment before them, the series says
so: unknown, take so many more sessions.

A series longer than WINDOW sessions is searched in windows (find()): the
work grows with the sessions rather than their square.

Parameters and why:
    MIN_SEGMENT   3: two sessions a side can be one slow moment of the
                  machine each; three are the fewest whose spread says
                  anything.
    PERMUTATIONS  199: a p to the nearest 0.005 (its floor, P_FLOOR), in
                  well under a second for a series of a few dozen
                  sessions.  A change with three or four sessions on its
                  short side in a series of a dozen lies at that floor,
                  and is found about half the time.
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
# The most a series' drift is taken to be: past it, a handful of sessions
# cannot tell a wander from a trend.
MOST_DRIFT = 0.9


def _sums(x):
    """c[i] = x[0] + ... + x[i - 1], added in order."""
    sums = [0.0]
    for v in x:
        sums.append(sums[-1] + v)
    return sums


def _q_best(x, min_segment, bump=False):
    """(best Q, tau, kappa) over the splits of `x` (a single split, kappa
    the end; with `bump`, a change and its undoing, kappa before the end)
    that leave each part `min_segment` values or more; (0.0, None, None)
    where none can.  With numpy where a segment is long enough to pay for
    it (_q_best_numpy), else in plain Python (_q_best_plain): the same
    operations in the same order, so the same answer to the last bit."""
    if NUMPY is not None and len(x) >= NUMPY_FROM:
        return _q_best_numpy(x, min_segment, bump)
    return _q_best_plain(x, min_segment, bump)


def _q_best_plain(x, min_segment, bump=False):
    m = len(x)
    if m < (3 if bump else 2) * min_segment:
        return 0.0, None, None
    sums = _sums(x)
    total = sums[m]
    best, at, until = 0.0, None, None
    for tau in range(min_segment, m - min_segment + 1):
        kappas = (range(tau + min_segment, m - min_segment + 1) if bump
                  else (m,))
        for kappa in kappas:
            b = kappa - tau
            a = m - b
            inside = sums[kappa] - sums[tau]
            d = inside / b - (total - inside) / a
            q = a * b / m * d * d
            if q > best:
                best, at, until = q, tau, kappa
    return best, at, until


@functools.lru_cache(maxsize=64)
def _grid(m, min_segment, bump):
    """The (tau, kappa) pairs that _q_best_plain visits, in its order, as
    numpy arrays: tau, kappa, and the parts' sizes b (inside) and a."""
    pairs = [(tau, kappa) for tau in range(min_segment, m - min_segment + 1)
             for kappa in (range(tau + min_segment, m - min_segment + 1)
                           if bump else (m,))]
    tau = NUMPY.array([t for t, _ in pairs], dtype=NUMPY.int64)
    kappa = NUMPY.array([k for _, k in pairs], dtype=NUMPY.int64)
    return tau, kappa, kappa - tau, m - (kappa - tau)


def _q_best_numpy(x, min_segment, bump=False):
    np = NUMPY
    m = len(x)
    if m < (3 if bump else 2) * min_segment:
        return 0.0, None, None
    sums = np.zeros(m + 1)
    sums[1:] = np.cumsum(np.asarray(x, dtype=np.float64))
    total = sums[m]
    tau, kappa, b, a = _grid(m, min_segment, bump)
    inside = sums[kappa] - sums[tau]
    d = inside / b - (total - inside) / a
    q = a * b / m * d * d
    at = int(np.argmax(q))
    if not q[at] > 0:
        return 0.0, None, None
    return float(q[at]), int(tau[at]), int(kappa[at])


def _best(x, segments, min_segment, bump=False):
    """(Q, segment index, tau, kappa) of the best split over the
    segments."""
    found = (0.0, None, None, None)
    for k, (start, end) in enumerate(segments):
        q, at, until = _q_best(x[start:end], min_segment, bump)
        if at is not None and q > found[0]:
            found = (q, k, start + at, start + until)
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


def within(x, bounds):
    """The spread of a series about its segments' medians, as a standard
    deviation of one value (the median absolute deviation, scaled as a
    normal's): `bounds` are the segments' edges, [0, ..., len(x)]."""
    deviations = []
    for start, end in zip(bounds, bounds[1:]):
        middle = statistics.median(x[start:end])
        deviations += [abs(v - middle) for v in x[start:end]]
    return 1.4826 * statistics.median(deviations) if deviations else 0.0


def _lag_spread(x, bounds, lag):
    """The spread of sessions `lag` apart within the segments, as a
    standard deviation of one value: the median absolute difference,
    scaled as a normal's, over the square root of 2; robust to the few
    differences across a change the segments do not hold.  0 for fewer
    than two differences."""
    differences = [abs(x[i + lag] - x[i]) for start, end
                   in zip(bounds, bounds[1:]) for i in range(start, end - lag)]
    if len(differences) < 2:
        return 0.0
    return 1.4826 * statistics.median(differences) / math.sqrt(2)


def drift(x, bounds):
    """How much each session follows the one before it within the
    segments (phi of an AR(1) series), between 0 and MOST_DRIFT; 0 where
    sessions are drawn afresh.  Two estimates, the lesser taken: the
    lag-one autocorrelation of the residuals about each segment's mean
    (the bias a short series puts on it, some (1 + 3 phi) / n, taken off),
    which a change the segments do not hold inflates; and how much
    further apart sessions two apart lie than neighbours, (s2 / s1)^2 - 1,
    which such a change hardly moves but a short series makes noisy."""
    residuals = []
    for start, end in zip(bounds, bounds[1:]):
        mean = statistics.fmean(x[start:end])
        residuals.append([v - mean for v in x[start:end]])
    squares = sum(r * r for part in residuals for r in part)
    if squares == 0:
        return 0.0
    follows = sum(a * b for part in residuals for a, b in zip(part, part[1:]))
    found = follows / squares
    found += (1 + 3 * found) / max(len(x) - len(residuals), 1)
    s1, s2 = _lag_spread(x, bounds, 1), _lag_spread(x, bounds, 2)
    if s1 > 0:
        found = min(found, (s2 / s1) ** 2 - 1)
    return min(max(found, 0.0), MOST_DRIFT)


def smallest_change(x, bounds, least=0.0):
    """The smallest change a split of `x` at `bounds` must have: SMALLEST
    times the spread between neighbouring sessions within the segments
    (never less than the whole series', spread()), widened by the square
    root of (1 + phi) / (1 - phi) for their drift (drift()), and never
    below `least`."""
    phi = drift(x, bounds)
    # A few sessions' spread is no measure: never below the series'.
    base = max(_lag_spread(x, bounds, 1), spread(x))
    return max(SMALLEST * base * math.sqrt((1 + phi) / (1 - phi)), least)


def _test(x, segments, q, draw, permutations, significance,
          min_segment, bump):
    """The permutation test of a best split of Q `q`: its p, or None
    where so many shuffles reached it that it cannot pass."""
    # Past this many shuffles that reach q, p is at least significance.
    enough = max(math.ceil(significance * (permutations + 1)) - 1, 1)
    reached = 0
    for _ in range(permutations):
        shuffled = list(x)
        for start, end in segments:
            part = shuffled[start:end]
            draw.shuffle(part)
            shuffled[start:end] = part
        if _best(shuffled, segments, min_segment, bump)[0] >= q:
            reached += 1
            if reached >= enough:
                return None
    return (reached + 1) / (permutations + 1)


def find(x, seed=0, min_segment=MIN_SEGMENT, permutations=PERMUTATIONS,
         significance=SIGNIFICANCE, smallest=None, least=0.0):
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
    kept.  The work grows with the sessions, not their square."""
    if len(x) <= WINDOW:
        return _find(x, seed, min_segment, permutations, significance,
                     smallest, least)
    found = []
    spans = windows(len(x))
    for k, (start, end, owned_from, owned_to) in enumerate(spans):
        for point in _find(x[start:end], seed + k, min_segment,
                           permutations, significance, smallest, least):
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


def _find(x, seed, min_segment, permutations, significance, smallest,
          least):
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
            q, k, at, until = _best(x, segments, min_segment, bump)
            if at is None:
                continue
            p = _test(x, segments, q, draw, permutations, significance,
                      min_segment, bump)
            if p is None or p >= significance:
                continue
            kept = _kept(x, segments[k], at, until, p, q, smallest, least)
            if kept:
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
        found += kept
        cuts = [start] + [c["at"] for c in kept] + [end]
        segments[k:k + 1] = list(zip(cuts, cuts[1:]))
    return sorted(found, key=lambda c: c["at"])


def _kept(x, segment, at, until, p, q, smallest, least):
    """The edges of a split of `segment` that are as large as the
    smallest change: [{"at", "p", "q", "size"}]."""
    start, end = segment
    edges = [at] + ([until] if until < end else [])
    local = [0] + [edge - start for edge in edges] + [end - start]
    part = x[start:end]
    least_size = (smallest if smallest is not None else
                  smallest_change(part, local, least))
    kept = []
    for i, edge in enumerate(edges, 1):
        before, after = (part[local[i - 1]:local[i]],
                         part[local[i]:local[i + 1]])
        size = statistics.fmean(after) - statistics.fmean(before)
        # The parts' medians must move as far the same way: one wild
        # session moves a mean, not a median.
        middle = statistics.median(after) - statistics.median(before)
        if min(abs(size), abs(middle)) >= least_size and size * middle > 0:
            kept.append({"at": edge, "p": p, "q": q, "size": size})
    return kept


def unknown_tail(x, points, min_segment=MIN_SEGMENT, smallest=None):
    """Where the series' last sessions, too few past its last change point
    to confirm a change there, all lie beyond the smallest change from the
    segment before them, the same way (a last session alone, LONE times
    beyond it: one session in twenty lies twice its spread from the rest
    by chance, one in three hundred three times): {"at": the first of
    them, "size": their mean less the segment's, "more": how many more
    sessions it takes to confirm or clear it}; else None."""
    start = points[-1]["at"] if points else 0
    if smallest is None:
        smallest = smallest_change(
            x, [0] + [p["at"] for p in points] + [len(x)])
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
