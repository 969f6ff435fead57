"""The figures of a split of a series of sessions (a log scale, in time
order): where a change of mean is likeliest, a step or a bump, the spread
the parts leave, the smallest change, and phi, how far the series' mood
follows itself.  docs/series-and-fleet.md gives the method and why."""

import functools
import math
import statistics

from runner import optional

# The smallest change, in spreads about the series' levels: one a reader
# of the series can see; smaller ones are the machine's drift over hours.
SMALLEST = 2.0
# Standard errors of phi added to it: twenty sessions say a slow mood only
# in part, and the margin buys quiet under one at the cost of some steps.
MARGIN = 1.5
# numpy where Debian's python3-numpy is there, for segments this long or
# longer: below, the plain loops are as quick.
NUMPY = optional.module("numpy")
NUMPY_FROM = 24
# The most phi is taken to be: past it, a handful of sessions cannot tell
# a wander from a trend.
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


def _squares(x):
    """x's sum of squares about its mean, each added in order (as
    _figures_numpy() adds them)."""
    mean = _sums(x)[-1] / len(x)
    total = 0.0
    for v in x:
        total += (v - mean) * (v - mean)
    return total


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
    numpy arrays: tau, kappa, the parts' sizes b (inside) and a as floats,
    and a b / m."""
    pairs = [(tau, kappa) for tau in range(min_segment, m - min_segment + 1)
             for kappa in (range(tau + min_segment, m - min_segment + 1)
                           if bump else (m,))]
    tau = NUMPY.array([t for t, _ in pairs], dtype=NUMPY.intp)
    kappa = NUMPY.array([k for _, k in pairs], dtype=NUMPY.intp)
    b = kappa - tau
    a = m - b
    return (tau, kappa, b.astype(NUMPY.float64), a.astype(NUMPY.float64),
            a * b / m)


def _q_best_numpy(x, min_segment, bump=False):
    np = NUMPY
    m = len(x)
    if m < (3 if bump else 2) * min_segment:
        return 0.0, None, None
    sums = np.zeros(m + 1)
    sums[1:] = np.cumsum(np.asarray(x, dtype=np.float64))
    total = sums[m]
    tau, kappa, b, a, ab_m = _grid(m, min_segment, bump)
    inside = sums[kappa] - sums[tau]
    d = inside / b - (total - inside) / a
    q = ab_m * d * d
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


def _parts(x, bounds):
    """The values of `x` between each two neighbouring `bounds`."""
    return [x[start:end] for start, end in zip(bounds, bounds[1:])
            if end > start]


def _residuals(x, bounds):
    """Each segment's values less the segment's mean: `bounds` are the
    segments' edges, [0, ..., len(x)]."""
    residuals = []
    for part in _parts(x, bounds):
        mean = statistics.fmean(part)
        residuals.append([v - mean for v in part])
    return residuals


def spread(x, bounds):
    """The spread of a series about its segments' means, as a standard
    deviation of one value: `bounds` are the segments' edges, [0, ...,
    len(x)], each segment's mean taken off; 0 where no segment holds two
    values."""
    squares, df = 0.0, 0
    for part in _residuals(x, bounds):
        squares += sum(r * r for r in part)
        df += len(part) - 1
    return math.sqrt(squares / df) if df > 0 else 0.0


def smallest_change(x, bounds, least=0.0):
    """The smallest change a split of `x` at `bounds` must have: SMALLEST
    times its spread about the segments' means (spread()), never below
    `least`."""
    return max(SMALLEST * spread(x, bounds), least)


def drift(x, bounds):
    """How much each session follows the one before it about its
    segment's mean (phi of an AR(1) series), between 0 and MOST_DRIFT:
    the lag-one correlation of the residuals, pooled over the segments,
    with the bias that taking k means off n values puts on it, some
    k (1 + 3 phi) / n, added back (Kendall, 1954), and MARGIN standard
    errors, sqrt((1 - phi^2) / n), beyond it (see the module's notes)."""
    residuals = _residuals(x, bounds)
    squares = sum(r * r for part in residuals for r in part)
    if squares == 0:
        return 0.0
    n = sum(len(part) for part in residuals)
    found = sum(a * b for part in residuals
                for a, b in zip(part, part[1:])) / squares
    found += (1 + 3 * found) * len(residuals) / n
    found += MARGIN * math.sqrt((1 - min(found * found, 1.0)) / n)
    return min(max(found, 0.0), MOST_DRIFT)


def _studentized(x, segments, min_segment, bump):
    """The best Q of a split over the open `segments` over their residual
    variance, each segment's values about its own best split's parts."""
    best, squares, df = 0.0, 0.0, 0
    for start, end in segments:
        part = x[start:end]
        q, at, until = _q_best(part, min_segment, bump)
        total = _squares(part)
        if at is None:
            squares += total
            df += len(part) - 1
            continue
        best = max(best, q)
        squares += max(total - q, 0.0)
        df += len(part) - (3 if until < len(part) else 2)
    if best == 0.0:
        return 0.0
    if squares <= 0.0 or df <= 0:
        return math.inf
    return best / (squares / df)


def _three_parts(x, min_segment):
    """(tau, kappa) that cut `x` into the three parts, each `min_segment`
    values or more, whose means leave the least spread about them; None
    where x is too short.  The pairs are the bumps' (_grid()), with numpy
    where x is long enough, in the same order and the same operations."""
    m = len(x)
    if m < 3 * min_segment:
        return None
    if NUMPY is not None and m >= NUMPY_FROM:
        sums = NUMPY.zeros(m + 1)
        sums[1:] = NUMPY.cumsum(NUMPY.asarray(x, dtype=NUMPY.float64))
        tau, kappa, b, _, _ = _grid(m, min_segment, True)
        before, inside = sums[tau], sums[kappa] - sums[tau]
        after = sums[m] - sums[kappa]
        q = (before * before / tau + inside * inside / b
             + after * after / (m - kappa))
        at = int(NUMPY.argmax(q))
        return int(tau[at]), int(kappa[at])
    sums = _sums(x)
    total = sums[m]
    best, cuts = -1.0, None
    for tau in range(min_segment, m - 2 * min_segment + 1):
        for kappa in range(tau + min_segment, m - min_segment + 1):
            before = sums[tau]
            inside = sums[kappa] - sums[tau]
            after = total - sums[kappa]
            q = (before * before / tau + inside * inside / (kappa - tau)
                 + after * after / (m - kappa))
            if q > best:
                best, cuts = q, (tau, kappa)
    return cuts


def _mood_bounds(x, segments, min_segment):
    """The edges about which the open `segments`' slow mood is measured
    (drift()): each segment cut at its best three parts (a step split at
    one, or a bump), or at its best split where it is too short for
    three; then each part cut again at its best split for as long as that
    split is one a reader sees (SMALLEST times the spread about the parts
    so far).  A change the test's split does not hold (a second step, a
    staircase) is not read as a mood."""
    bounds = {0, len(x)}
    for start, end in segments:
        cuts = _three_parts(x[start:end], min_segment)
        if cuts is None:
            _, at, _ = _q_best(x[start:end], min_segment)
            cuts = () if at is None else (at,)
        bounds.update([start, end, *(start + c for c in cuts)])
    while True:
        edges = sorted(bounds)
        least = SMALLEST * spread(x, edges)
        best, cut = 0.0, None
        for start, end in zip(edges, edges[1:]):
            if not any(s <= start and end <= e for s, e in segments):
                continue
            part = x[start:end]
            _, at, _ = _q_best(part, min_segment)
            if at is None:
                continue
            size = abs(statistics.fmean(part[at:])
                       - statistics.fmean(part[:at]))
            if size >= least and size > best:
                best, cut = size, start + at
        if cut is None:
            return edges
        bounds.add(cut)
