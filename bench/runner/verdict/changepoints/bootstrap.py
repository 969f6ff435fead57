"""The test of a split against the series' own model of no change: draws
of an AR(1) series whose shocks are the series' own (a sieve bootstrap),
in batches, with numpy a batch at once where it is there, stopped early
where the split can no longer pass."""

import functools
import math
import statistics

from runner.verdict.changepoints import splits

# Draws of the model of no change a split is held against: a p to the
# nearest 0.001, its floor P_FLOOR.  With 199, one heavy-tailed draw in
# two hundred hid a regression of 60% undone five sessions later.
DRAWS = 999
P_FLOOR = 1 / (DRAWS + 1)
# A history holds some forty rows, each a series: at 0.05 a history of one
# setup would show two change points that are not there.
SIGNIFICANCE = 0.01


def _figures_numpy(drawn, segments, min_segment, bump):
    """_studentized() of each row of the numpy array `drawn` at once: the
    same operations in the same order, so the same figures to the last
    bit.  The splits' work is done in buffers kept from one batch to the
    next (_buffers()): arrays this size made afresh each time cost more
    in the kernel's page faults than in arithmetic."""
    np = splits.NUMPY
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
        tau, kappa, b, a, ab_m = splits._grid(m, min_segment, bump)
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
    return splits.NUMPY.empty((rows, pairs)), splits.NUMPY.empty((rows, pairs))


def _picks(draw, count, size):
    """`count` indices below `size`, all from one call of the generator:
    32 random bits each, scaled (Lemire's multiply and shift; a bias below
    size / 2^32).  A list, or a numpy array where numpy is there: the same
    indices either way."""
    raw = draw.getrandbits(32 * count).to_bytes(4 * count, "little")
    if splits.NUMPY is not None:
        np = splits.NUMPY
        bits = np.frombuffer(raw, dtype="<u4").astype(np.uint64)
        return (bits * np.uint64(size)) >> np.uint64(32)
    return [(int.from_bytes(raw[i:i + 4], "little") * size) >> 32
            for i in range(0, 4 * count, 4)]


def _innovations(x, bounds, phi):
    """What an AR(1) model of coefficient `phi` leaves unexplained of the
    series' residuals about its segments' means (`bounds`), centred: the
    shocks its draws are made of, wild sessions and all."""
    shocks = [b - phi * a for part in splits._residuals(x, bounds)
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
    figure = splits._studentized(x, segments, min_segment, bump)
    bounds = splits._mood_bounds(x, segments, min_segment)
    phi = splits.drift(x, bounds)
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
        if splits.NUMPY is not None:
            figures = _figures_numpy(
                _ar1_numpy(splits.NUMPY.asarray(shocks)[picks].reshape(
                    batch, width), segments, len(x), phi),
                segments, min_segment, bump)
        else:
            figures = [splits._studentized(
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
    np = splits.NUMPY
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
