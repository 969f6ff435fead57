"""Change points in a series of sessions: where a row's figure stepped, and
where a step was undone a few sessions later, by binary segmentation
with each split tested against the series' own slow moods, written over
the standard library (and numpy where it is there).

A series is each session's figure for one row, in time order, on a log
scale (a time's changes are proportional to it).  Each turn of the search
holds the open segments' best split to a test, in two stages:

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

The test.  The best Q over the open segments is studentized: divided by
the spread the segments leave about their best splits' parts, so a change
never widens the noise it is judged by (shuffles of the values would
hold the change itself).  It is held against the same figure of DRAWS
series drawn from the series' own model of no change, a sieve bootstrap
(Buhlmann, 1997): in each open segment an AR(1) series of coefficient
phi (drift()) whose shocks are drawn, with replacement, from those the
model leaves of the series itself (_innovations()).  A machine whose
mood moves slowly (phi near 1) wanders as far as a step from time to
time, and so do its draws; a series with a wild session or two has draws
with wild sessions; sessions drawn afresh (phi 0) are tested much as
against shuffles.  The p is the share of draws that reach the series'
figure, counting the series itself, so never below P_FLOOR,
1/(DRAWS + 1), which is said wherever a p is.  A test stops where so
many draws have reached its figure that it cannot pass (Besag and
Clifford's sequential test, 1991): a series with no change costs a few
dozen draws, not DRAWS.

phi is measured about each open segment's best three parts
(_mood_bounds()), so that a second change, which the split tested does
not hold, is not read as a mood.

Below SIGNIFICANCE, an edge as large as the smallest change is a change
point: its segment is split there (at both edges for a bump) and the
search goes on.  A split that passes the test but is smaller than the
smallest change is no change point: its segment is closed, searched no
further, and the other segments are searched on.  The search ends where
nothing left passes.  The draws come from a generator seeded by the
row's name, so the same history gives the same answer.

An edge's size is the difference of the two parts' means, and their
medians must move as far the same way: one wild session moves a mean,
not a median.  The smallest change is SMALLEST times the series' spread
about its levels (spread(), _levels()): a slow mood does not shrink it,
as it shrinks the spread between neighbouring sessions.

What twenty sessions cannot tell.  phi comes from the series itself, and
twenty sessions say a slow mood only in part: the residuals of a series
at phi 0.8 about its best split show a lag-one correlation of some 0.3,
those of sessions drawn afresh with a step some -0.1, each give or take
0.2.  So a rule that is quiet under the one misses steps in the other.
MARGIN standard errors added to phi buy quiet at that cost; at 1.5, of
400 seeded series (changepoints_study.py), a constant series of twenty
sessions is called changed in 1% at phi 0, 9% at phi 0.5 and 18% at
phi 0.8 (shuffles: 0.5%, 15%, 46%), while a tenth of a yield is found
with three sessions after it in 70% of series (shuffles: 42%), with
four in 81% (78%), and a bump of five spreads at both edges in 95% to
98% (84% to 98%).

A series that ends in fewer than MIN_SEGMENT sessions past its last
change point cannot have a change there confirmed; where those last
sessions lie beyond the smallest change from the segment before them,
the series says so: unknown, take so many more sessions.

A series longer than WINDOW sessions is searched in windows (find()): the
work grows with the sessions rather than their square.

Parameters and why:
    MIN_SEGMENT   3: two sessions a side can be one slow moment of the
                  machine each; three are the fewest whose spread says
                  anything.
    DRAWS         999: a p to the nearest 0.001 (its floor, P_FLOOR).
                  With 199, a p below 0.01 needed no draw at all to reach
                  the series' figure, and one draw of a heavy-tailed
                  series' in two hundred hid a change as plain as a
                  regression of 60% undone five sessions later.
    SIGNIFICANCE  0.01: a history holds some forty rows, each a series;
                  at 0.05 a history of one setup would show two change
                  points that are not there.
    SMALLEST      2: a step of twice the spread between sessions is one a
                  reader of the series can see; smaller ones, however
                  sure, are the machine's drift over hours.
    MARGIN        1.5: standard errors of phi added to it (above).
    MOST_DRIFT    0.9: the most phi is taken to be; past it, a handful
                  of sessions cannot tell a wander from a trend."""

import functools
import math
import random
import statistics
import zlib

from runner import optional

MIN_SEGMENT = 3
DRAWS = 999
P_FLOOR = 1 / (DRAWS + 1)
SIGNIFICANCE = 0.01
SMALLEST = 2.0
MARGIN = 1.5
# A last session alone is said to have moved only this many times as far.
LONE = 1.5
# numpy where Debian's python3-numpy is there, for segments this long or
# longer: below, the plain loops are as quick.
NUMPY = optional.module("numpy")
NUMPY_FROM = 24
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


def _figures_numpy(drawn, segments, min_segment, bump):
    """_studentized() of each row of the numpy array `drawn` at once: the
    same operations in the same order, so the same figures to the last
    bit.  The splits' work is done in buffers kept from one batch to the
    next (_buffers()): arrays this size made afresh each time cost more
    in the kernel's page faults than in arithmetic."""
    np = NUMPY
    rows = drawn.shape[0]
    best = np.zeros(rows)
    squares = np.zeros(rows)
    df = np.zeros(rows, dtype=np.int64)
    for start, end in segments:
        part = drawn[:, start:end]
        m = end - start
        sums = np.zeros((rows, m + 1))
        np.cumsum(part, axis=1, out=sums[:, 1:])
        deviations = part - (sums[:, m] / m)[:, None]
        total = np.cumsum(deviations * deviations, axis=1)[:, -1]
        if m < (3 if bump else 2) * min_segment:
            squares += total
            df += m - 1
            continue
        tau, kappa, b, a, ab_m = _grid(m, min_segment, bump)
        inside, other = _buffers(rows, len(tau))
        np.take(sums, kappa, axis=1, out=inside)
        np.subtract(inside, np.take(sums, tau, axis=1, out=other),
                    out=inside)
        # d = inside / b - (total - inside) / a; q = a b / m d d
        np.divide(inside, b, out=other)
        np.subtract(sums[:, m][:, None], inside, out=inside)
        np.divide(inside, a, out=inside)
        np.subtract(other, inside, out=other)
        np.multiply(ab_m, other, out=inside)
        np.multiply(inside, other, out=inside)
        q = inside.max(axis=1)
        split = q > 0
        best = np.where(split, np.maximum(best, q), best)
        squares += np.where(split, np.maximum(total - q, 0.0), total)
        df += np.where(split, m - (3 if bump else 2), m - 1)
    with np.errstate(divide="ignore", invalid="ignore"):
        figures = best / (squares / df)
    figures = np.where((squares <= 0.0) | (df <= 0), np.inf, figures)
    return np.where(best == 0.0, 0.0, figures)


@functools.lru_cache(maxsize=16)
def _buffers(rows, pairs):
    """Two work arrays of rows x pairs, kept for _figures_numpy()."""
    return NUMPY.empty((rows, pairs)), NUMPY.empty((rows, pairs))


def _picks(draw, count, size):
    """`count` indices below `size`, all from one call of the generator:
    32 random bits each, scaled (Lemire's multiply and shift; a bias below
    size / 2^32).  A list, or a numpy array where numpy is there: the same
    indices either way."""
    raw = draw.getrandbits(32 * count).to_bytes(4 * count, "little")
    if NUMPY is not None:
        bits = NUMPY.frombuffer(raw, dtype="<u4").astype(NUMPY.uint64)
        return (bits * NUMPY.uint64(size)) >> NUMPY.uint64(32)
    return [(int.from_bytes(raw[i:i + 4], "little") * size) >> 32
            for i in range(0, 4 * count, 4)]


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


def _innovations(x, bounds, phi):
    """What an AR(1) model of coefficient `phi` leaves unexplained of the
    series' residuals about its segments' means (`bounds`), centred: the
    shocks its draws are made of, wild sessions and all."""
    shocks = [b - phi * a for part in _residuals(x, bounds)
              for a, b in zip(part, part[1:])]
    if not shocks:
        return [0.0]
    mean = statistics.fmean(shocks)
    return [e - mean for e in shocks]


def _test(x, segments, draw, draws, significance, min_segment, bump):
    """The test of the best split of the open `segments`: its p, or None
    where so many draws reached it that it cannot pass.  Each draw is the
    series' model of no change, in each segment an AR(1) series of the
    series' own phi (drift() about _mood_bounds()) whose shocks are drawn
    from its own (_innovations()), with replacement: a series with a wild
    session or two has draws with wild sessions (a sieve bootstrap,
    Buhlmann 1997).  The figure tested is studentized, so the shocks'
    scale does not matter, only their shape.  Draws are made in batches,
    a few first and more as the test goes on, and judged in order, so
    that the answer is the same as one draw at a time; with numpy, a
    batch at once (_figures_numpy())."""
    figure = _studentized(x, segments, min_segment, bump)
    bounds = _mood_bounds(x, segments, min_segment)
    phi = drift(x, bounds)
    shocks = _innovations(x, bounds, phi)
    width = sum(end - start for start, end in segments)
    # Past this many draws that reach the figure, p is at least
    # significance.
    enough = max(math.ceil(significance * (draws + 1)) - 1, 1)
    reached = done = 0
    batch = BATCH
    while done < draws:
        batch = min(batch, draws - done)
        picks = _picks(draw, batch * width, len(shocks))
        if NUMPY is not None:
            figures = _figures_numpy(
                _ar1_numpy(NUMPY.asarray(shocks)[picks].reshape(
                    batch, width), segments, len(x), phi),
                segments, min_segment, bump)
        else:
            figures = [_studentized(
                _ar1_plain([shocks[i] for i in picks[k * width:
                                                     (k + 1) * width]],
                           segments, len(x), phi),
                segments, min_segment, bump) for k in range(batch)]
        for value in figures:
            if value >= figure:
                reached += 1
                if reached >= enough:
                    return None
        done += batch
        batch *= 2
    return (reached + 1) / (draws + 1)


# The first batch of draws: most tests of a split that is no change
# stop within a few dozen.
BATCH = 32


def _ar1_plain(picked, segments, n, phi):
    """A draw of n values, the open `segments` an AR(1) series each of
    coefficient phi whose shocks are `picked`, in order; the first value
    a shock times the series' stationary spread in shocks, 1 / sqrt(1 -
    phi^2), so that a draw is as spread at its start as later.
    Each value is the sum of the shocks before it, each phi^lag times,
    summed by doubling (a scan: log2 of the segment's length steps, as
    _ar1_numpy() takes them for a whole batch)."""
    drawn = [0.0] * n
    k = 0
    for start, end in segments:
        m = end - start
        values = list(picked[k:k + m])
        values[0] /= math.sqrt(1 - phi * phi)
        lag, power = 1, phi
        while lag < m:
            values = values[:lag] + [values[i] + power * values[i - lag]
                                     for i in range(lag, m)]
            lag, power = 2 * lag, power * power
        drawn[start:end] = values
        k += m
    return drawn


def _ar1_numpy(picked, segments, n, phi):
    """_ar1_plain() of each row of `picked` at once."""
    np = NUMPY
    drawn = np.zeros((picked.shape[0], n))
    k = 0
    for start, end in segments:
        m = end - start
        values = picked[:, k:k + m].copy()
        values[:, 0] /= math.sqrt(1 - phi * phi)
        lag, power = 1, phi
        while lag < m:
            values[:, lag:] = values[:, lag:] + power * values[:, :-lag]
            lag, power = 2 * lag, power * power
        drawn[:, start:end] = values
        k += m
    return drawn


def find(x, seed=0, min_segment=MIN_SEGMENT, draws=DRAWS,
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
            q, k, at, until = _best(x, segments, min_segment, bump)
            if at is None:
                continue
            p = _test(x, segments, draw, draws, significance, min_segment,
                      bump)
            if p is None or p >= significance:
                continue
            kept = _kept(x, segments[k], at, until, p, q, smallest, least,
                         [c["at"] for c in found], min_segment)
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


def _kept(x, segment, at, until, p, q, smallest, least, points,
          min_segment):
    """The edges of a split of `segment` that are as large as the
    smallest change: [{"at", "p", "q", "size"}].  The smallest change
    comes from the whole series' spread about its levels (_levels())."""
    start, end = segment
    edges = [at] + ([until] if until < end else [])
    local = [0] + [edge - start for edge in edges] + [end - start]
    part = x[start:end]
    least_size = (smallest if smallest is not None else smallest_change(
        x, _levels(x, points, segment, edges, min_segment), least))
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
            _, at, _ = _q_best(x[start:end], min_segment)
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
        least_size = (smallest if smallest is not None else smallest_change(
            x[:at], [0] + [p["at"] for p in points] + [at], least))
        beyond = least_size * (LONE if tail == 1 else 1.0)
        if all(abs(d) >= beyond for d in moved) and (
                all(d > 0 for d in moved) or all(d < 0 for d in moved)):
            return {"at": at, "size": statistics.fmean(moved),
                    "more": min_segment - tail}
    return None


def seed_of(name):
    """A generator's seed for a row, the same on every machine."""
    return zlib.crc32(name.encode())
