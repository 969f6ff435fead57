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
largest Q over every segment of the series is tested against the largest Q
of PERMUTATIONS shuffles of each segment's values (a random order has no
step): its p value is the share of shuffles that reach it.  Below
SIGNIFICANCE, and as large as the row's smallest change, it is a change
point: its segment is split and the search goes on in both parts, until no
split passes.  The shuffles are drawn from a generator seeded by the row's
name, so the same history gives the same answer.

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
    PERMUTATIONS  199: a p value to the nearest 0.005, in well under a
                  second for a series of a few dozen sessions.
    SIGNIFICANCE  0.01: a history holds some forty rows, each a series;
                  at 0.05 a history of one setup would show two change
                  points that are not there.
    SMALLEST      2: a step of twice the spread between sessions is one a
                  reader of the series can see; smaller ones, however
                  sure, are the machine's drift over hours."""

import math
import random
import statistics
import zlib

MIN_SEGMENT = 3
PERMUTATIONS = 199
SIGNIFICANCE = 0.01
SMALLEST = 2.0
# A last session alone is said to have moved only this many times as far.
LONE = 1.5


def _q_all(x, min_segment):
    """(best Q, its split) over the splits of `x` that leave each part
    `min_segment` values or more; (0.0, None) where none can."""
    m = len(x)
    if m < 2 * min_segment:
        return 0.0, None
    # Each value's distance sums to the values before and after it.
    before = [sum(abs(x[i] - x[k]) for i in range(k)) for k in range(m)]
    after = [sum(abs(x[k] - x[j]) for j in range(k + 1, m))
             for k in range(m)]
    left, right = 0.0, sum(after)
    between = 0.0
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
    SMALLEST times the series' spread)."""
    n = len(x)
    if smallest is None:
        smallest = SMALLEST * spread(x)
    draw = random.Random(seed)
    segments = [(0, n)]
    found = []
    while True:
        q, k, at = _best(x, segments, min_segment)
        if at is None or q <= 0:
            break
        reached = 0
        for _ in range(permutations):
            shuffled = list(x)
            for start, end in segments:
                part = shuffled[start:end]
                draw.shuffle(part)
                shuffled[start:end] = part
            if _best(shuffled, segments, min_segment)[0] >= q:
                reached += 1
        p = (reached + 1) / (permutations + 1)
        start, end = segments[k]
        size = (statistics.fmean(x[at:end]) - statistics.fmean(x[start:at]))
        if p >= significance or abs(size) < smallest:
            break
        found.append({"at": at, "p": p, "q": q, "size": size})
        segments[k:k + 1] = [(start, at), (at, end)]
    return sorted(found, key=lambda c: c["at"])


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
