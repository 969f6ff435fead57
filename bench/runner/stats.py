"""The statistics of the runner's figures: a figure's spread and interval,
and the verdict of a comparison.  Standard library only.

A figure is measured in units: the rounds of a session, the sessions of a
side, or the pairs of an A/B run.  Runs inside one unit share one moment of
the machine, so they are not independent draws; the units are.  Every
interval here therefore comes from how the units vary, each unit given as
the list of its runs' values:

    units = [[1201.0, 1195.2], [1250.3, 1262.8], ...]

The intervals are Student's t on the logarithm of each unit's median: a
time's errors are proportional to it, and the logarithm makes a ratio a
difference.  A behaviour (a share of yields, the times a process was
scheduled in a yield) moves by points, not by a share of itself, and 0 is
one of its values: its units are held against each other on their own
scale, and a change is their difference (`points`).  A figure's level is
the logarithm of a time, or the behaviour's own value."""

import functools
import math
import statistics

CONFIDENCE = 0.95
# Spread beyond which a figure is too unsteady to quote: a coefficient of
# variation of the runs within their rounds over 5%, or a median whose
# interval reaches more than 2% from it on either side.  At the threshold
# itself a figure is still quoted.
MAX_CV = 0.05
MAX_HALF_WIDTH = 0.02

FASTER, SLOWER = "faster", "slower"
# What a behaviour that moved is called: more of it, or less.
HIGHER, LOWER = "higher", "lower"
# Every verdict that calls a change.
CALLED = (FASTER, SLOWER, HIGHER, LOWER)
SAME = "no difference beyond noise"
WITHIN_SESSION_NOISE = "within session noise"
NOT_JUDGED = "no interval: not judged"
# A change smaller than this is not one anybody acts on: it is never called
# faster or slower, however sure the interval.
THRESHOLD = 0.01
# A behaviour's practical threshold, in its own unit: two points of a
# share, two hand-overs in a hundred yields.
POINTS_THRESHOLD = 0.02
# The decimals a ratio near 1 is printed with: a verdict never contradicts
# the interval as printed.
DECIMALS = 3


@functools.lru_cache(maxsize=None)
def t_quantile(p, df):
    """The p quantile (p above 1/2) of Student's t with `df` degrees of
    freedom, which may be fractional: Newton's method on its distribution
    from the normal's quantile, within a bracket that bisection keeps
    where a step would leave it."""
    if not 0.5 < p < 1 or df <= 0:
        raise ValueError("a quantile above the median, at a positive df")
    low, high = 0.0, 1.0
    while _t_cdf(high, df) < p:
        low, high = high, high * 2
    t = min(max(statistics.NormalDist().inv_cdf(p), low), high)
    scale = math.exp(math.lgamma((df + 1) / 2) - math.lgamma(df / 2)
                     - 0.5 * math.log(df * math.pi))
    for _ in range(200):
        error = _t_cdf(t, df) - p
        if error < 0:
            low = t
        else:
            high = t
        density = scale * (1 + t * t / df) ** (-(df + 1) / 2)
        step = t - error / density if density > 0 else low - 1
        if not low < step < high:
            step = (low + high) / 2
        if abs(step - t) <= 1e-12 * max(step, 1e-300) or high - low <= \
                1e-12 * high:
            return step
        t = step
    return t


def _t_cdf(t, df):
    """P(T <= t) for t >= 0."""
    return 1 - 0.5 * _incomplete_beta(df / 2, 0.5, df / (df + t * t))


def _incomplete_beta(a, b, x):
    """The regularized incomplete beta function I_x(a, b), by its continued
    fraction (modified Lentz), on the side where that converges fast."""
    if x <= 0:
        return 0.0
    if x >= 1:
        return 1.0
    front = math.exp(math.lgamma(a + b) - math.lgamma(a) - math.lgamma(b)
                     + a * math.log(x) + b * math.log1p(-x))
    if x > (a + 1) / (a + b + 2):
        return 1 - _incomplete_beta(b, a, 1 - x)
    tiny = 1e-300
    c, d = 1.0, 1 - (a + b) * x / (a + 1)
    d = 1 / (d if abs(d) > tiny else tiny)
    f = d
    for m in range(1, 500):
        for numerator in (m * (b - m) * x / ((a + 2 * m - 1) * (a + 2 * m)),
                          -(a + m) * (a + b + m) * x
                          / ((a + 2 * m) * (a + 2 * m + 1))):
            d = 1 + numerator * d
            d = 1 / (d if abs(d) > tiny else tiny)
            c = 1 + numerator / c
            c = c if abs(c) > tiny else tiny
            f *= c * d
        if abs(c * d - 1) < 1e-15:
            break
    return front * f / a


def f_above(f, df1, df2):
    """P(F > f) for Snedecor's F with (df1, df2) degrees of freedom."""
    if f <= 0:
        return 1.0
    # The upper tail directly, as p_value's, not one less the lower.
    return _incomplete_beta(df2 / 2, df1 / 2, df2 / (df1 * f + df2))


def _beyond(c, df, delta, steps=600):
    """P(|T| > c) for T noncentral t with `df` degrees of freedom (which
    may be fractional) and noncentrality `delta`: T = (Z + delta) / S,
    S the square root of a chi-square over df, and the probability over
    S's density by Simpson's rule."""
    normal = statistics.NormalDist()
    log_k = (math.log(2) + (df / 2) * math.log(df / 2)
             - math.lgamma(df / 2))
    # S lies about 1, within some 1/sqrt(2 df): the range holds all but
    # a negligible share of it, however many degrees of freedom.
    spread = 1 / math.sqrt(2 * df)
    low, high = max(0.0, 1 - 8 * spread), 1 + 10 * spread
    h = (high - low) / steps
    total = 0.0
    for i in range(steps + 1):
        s = low + i * h
        if s <= 0:
            continue
        density = math.exp(log_k + (df - 1) * math.log(s) - df * s * s / 2)
        tails = (1 - normal.cdf(c * s - delta)) + normal.cdf(-c * s - delta)
        weight = 1 if i in (0, steps) else (4 if i % 2 else 2)
        total += weight * density * tails
    return total * h / 3


def noncentrality(power, confidence, df):
    """The noncentrality that a two-sided t test at `confidence` with `df`
    degrees of freedom rejects at `power` of the time: the noncentral t's,
    not the sum of two central quantiles, which is too kind at few
    degrees of freedom (at 4, it is found 75% of the time, not 80%)."""
    c = t_quantile((1 + confidence) / 2, df)
    low, high = 0.0, c + t_quantile(max(power, 0.51), df)
    while _beyond(c, df, high) < power:
        low, high = high, 2 * high
    for _ in range(60):
        middle = (low + high) / 2
        if _beyond(c, df, middle) < power:
            low = middle
        else:
            high = middle
    return (low + high) / 2


def p_value(difference, se, df, band=0.0, points=False):
    """The two-sided p of a difference of levels `difference` with
    standard error `se` and `df` degrees of freedom (Student's t): of its
    reaching beyond the band either way (of logarithms, log(1 + `band`);
    in `points`, `band` itself), 1 where it lies within it.  An interval
    at confidence c clears the band exactly where p < 1 - c."""
    beyond = abs(difference) - (band if points else math.log1p(band))
    if beyond <= 0:
        return 1.0
    if se == 0:
        return 0.0
    t = beyond / se
    # P(|T| > t) is the incomplete beta itself: 2 * (1 - P(T <= t)) would
    # lose every p below about 1e-16 to rounding.
    return _incomplete_beta(df / 2, 0.5, df / (df + t * t))


def adjusted(p_values):
    """Benjamini and Hochberg's adjusted p values, in the order given: a
    row whose adjusted p is at most q is a discovery with the share of
    false ones among all discoveries kept to q."""
    m = len(p_values)
    order = sorted(range(m), key=lambda i: p_values[i])
    found = [0.0] * m
    smallest = 1.0
    for rank in range(m, 0, -1):
        i = order[rank - 1]
        smallest = min(smallest, p_values[i] * m / rank)
        found[i] = smallest
    return found


def variance(values):
    """The sample variance of two values or more, in floating point (the
    standard library's, exact in fractions, takes a hundred times as
    long)."""
    mean = math.fsum(values) / len(values)
    return math.fsum((v - mean) ** 2 for v in values) / (len(values) - 1)


def _values(units):
    return [v for unit in units for v in unit]


def level(value, points=False):
    """A figure's level: the logarithm of a time, a behaviour's value in
    `points` as it is."""
    return value if points else math.log(value)


def from_level(value, points=False):
    """The figure of a level: level()'s inverse."""
    return value if points else math.exp(value)


def mean_centre(values, points=False):
    """The centre of figures: the figure of their levels' mean (of times,
    the geometric mean; in `points`, the mean)."""
    return from_level(statistics.fmean(level(v, points) for v in values),
                      points)


def _logs(units, points=False):
    return [level(statistics.median(unit), points) for unit in units]


def _checked(units, points=False):
    if not units or not all(units):
        raise ValueError("no runs")
    if not points and min(_values(units)) <= 0:
        raise ValueError("a run that is not above zero")


def interval(units, confidence=CONFIDENCE):
    """(low, high) of the median of all runs at `confidence`, its width
    from how the units' medians vary; None from a single unit, which says
    nothing of how the machine moves."""
    _checked(units)
    if len(units) < 2:
        return None
    median = statistics.median(_values(units))
    half = (t_quantile((1 + confidence) / 2, len(units) - 1)
            * math.sqrt(variance(_logs(units))) / math.sqrt(len(units)))
    return median * math.exp(-half), median * math.exp(half)


def within_cv(units):
    """The coefficient of variation of the runs about their own unit's mean
    (pooled over the units), or None where no unit has two runs: the
    spread that the machine's moving between units does not explain."""
    squares = sum((v - statistics.fmean(u)) ** 2 for u in units for v in u)
    df = sum(len(u) - 1 for u in units)
    if df == 0:
        return None
    return math.sqrt(squares / df) / statistics.fmean(_values(units))


def describe(units):
    """A figure measured in `units`: its runs' min, median, max and
    coefficient of variation, the CV within units, and the median's
    interval (None, None from one unit)."""
    _checked(units)
    values = _values(units)
    mean = statistics.fmean(values)
    found = interval(units) or (None, None)
    return {"runs": len(values), "units": len(units), "min": min(values),
            "median": statistics.median(values), "max": max(values),
            "cv": (math.sqrt(variance(values)) / mean if len(values) > 1
                   else 0.0),
            "within_cv": within_cv(units),
            "median_low": found[0], "median_high": found[1]}


def floored(value, spread):
    """A time less another: 0 where it lies below zero by no more than
    `spread` (what taking the other off can leave below zero), else as it
    is."""
    return 0.0 if -spread <= value < 0 else value


def describe_difference(units, spread):
    """A figure that is a time less another (a run less its start, a yield
    less a null call), measured in `units`: describe()'s figures where
    every value is above zero.  Else no log scale can hold it, and a time
    cannot be below zero: its runs' min, median and max, and the median's
    interval from how the units' medians vary (Student's t on a linear
    scale), each that lies below zero by no more than `spread` (how far
    the time taken off can leave it below zero: its own spread, or a
    start's whole account, in the figure's unit) said as 0, and the
    interval's low end never below 0; "at_zero" where the median was."""
    values = _values(units)
    if values and min(values) > 0:
        return dict(describe(units), at_zero=False)
    median = statistics.median(values)
    low = high = None
    if len(units) >= 2:
        medians = [statistics.median(unit) for unit in units]
        half = (t_quantile((1 + CONFIDENCE) / 2, len(units) - 1)
                * math.sqrt(variance(medians) / len(units)))
        low, high = max(median - half, 0.0), median + half
    return {"runs": len(values), "units": len(units),
            "min": floored(min(values), spread),
            "median": floored(median, spread),
            "max": max(values), "cv": None, "within_cv": None,
            "median_low": low, "median_high": None if high is None
            else max(floored(high, spread), 0.0),
            "at_zero": -spread <= median < 0}


def past(value, threshold, places=2, percent=False):
    """`value` written with as many decimals as it takes, from `places`
    on, to differ from the threshold it is past: never "1.15 (over
    1.15)".  With `percent`, both as percentages."""
    scale = 100 if percent else 1
    for shown in range(places, places + 6):
        if round(value * scale, shown) != round(threshold * scale, shown):
            break
    return f"{value * scale:.{shown}f}" + ("%" if percent else "")


def half_width(summary):
    """How far the median's interval reaches from it, as a share of it,
    on its wider side; None without an interval."""
    median, low, high = (summary[k] for k in ("median", "median_low",
                                              "median_high"))
    if low is None:
        return None
    return max(median - low, high - median) / median


def unsteady(summary, max_cv=MAX_CV, max_half_width=MAX_HALF_WIDTH):
    """Why a figure is too unsteady to quote, as a list of short causes
    (empty when it is steady enough), against these thresholds.  A
    lopsided interval is judged by its wider side."""
    causes = []
    spread = summary.get("within_cv")
    if spread is not None and spread > max_cv:
        causes.append(f"its runs within a round spread by CV "
                      f"{past(spread, max_cv, 1, True)} > {max_cv:.1%}")
    width = half_width(summary)
    if width is None:
        causes.append("one round gives no interval")
    elif width > max_half_width:
        causes.append(f"median known to {within(width, max_half_width)} > "
                      f"±{max_half_width:.1%}")
    return causes


def within(width, threshold, places=1):
    """A half width past its threshold in words a reader can use, however
    wide: a share of the median, or a factor beyond it."""
    if width <= 1:
        return "±" + past(width, threshold, places, True)
    return f"within a factor of {1 + width:.0f}"


def ratio(a_units, b_units, paired=False, confidence=CONFIDENCE):
    """B against A, with units as the replicates: the ratio of the
    geometric means of the units' medians (paired, the geometric mean of
    the pairs' ratios) and its t interval at `confidence`, from unpaired
    units with a variance pooled over both sides, or from the pairs.
    Returns (ratio, low, high); low and high are None where the units give
    no variance (one unit a side, one pair, or units that agree exactly).

    The centre is the mean of the logarithms because the interval's width
    is that mean's: a median of units that jumps between two kinds of
    round (a yield that mostly waits or mostly does not) would move the
    centre without the width."""
    return change(a_units, b_units, paired, confidence)


def change(a_units, b_units, paired=False, confidence=CONFIDENCE,
           points=False):
    """B against A: ratio()'s (ratio, low, high) of times, or in `points`
    (a behaviour) the difference of the means of the units' medians, B
    less A, with its interval; low and high None where the units give no
    variance."""
    difference, se, df = ratio_test(a_units, b_units, paired, points)
    if se is None:
        return from_level(difference, points), None, None
    half = t_quantile((1 + confidence) / 2, df) * se
    if points:
        return difference, difference - half, difference + half
    found = math.exp(difference)
    return found, found * math.exp(-half), found * math.exp(half)


def ratio_test(a_units, b_units, paired=False, points=False):
    """(difference, se, df) of change(): the difference of the sides' mean
    levels (of the pairs' differences, paired), its standard error and
    degrees of freedom; se and df None where the units give no variance."""
    _checked(a_units, points)
    _checked(b_units, points)
    a, b = _logs(a_units, points), _logs(b_units, points)
    if paired:
        if len(a) != len(b):
            raise ValueError("pairs need as many units on each side")
        differences = [y - x for x, y in zip(a, b)]
        found = statistics.fmean(differences)
        if len(a) < 2:
            return found, None, None
        df = len(a) - 1
        se = math.sqrt(variance(differences) / len(a))
    else:
        found = statistics.fmean(b) - statistics.fmean(a)
        se, df = _unpaired_se(a, b)
        if df < 1:
            return found, None, None
    if se == 0:
        # Units that agree exactly (a percentile that fell in the same
        # bucket every time) say nothing of how far they could move.
        return found, None, None
    return found, se, df


def _unpaired_se(a, b):
    """The standard error of the difference of two sides' mean logarithms
    and its degrees of freedom: Welch's where each side has two or more
    units (never more degrees of freedom than pooling would give, so never
    a narrower interval), else the variance of the side that has them
    stands for both."""
    if len(a) >= 2 and len(b) >= 2:
        va, vb = (variance(side) / len(side) for side in (a, b))
        if va + vb == 0:
            return 0.0, len(a) + len(b) - 2
        df = (va + vb) ** 2 / (va ** 2 / (len(a) - 1)
                               + vb ** 2 / (len(b) - 1))
        return math.sqrt(va + vb), df
    df = len(a) + len(b) - 2
    if df < 1:
        return 0.0, 0
    squares = sum((x - statistics.fmean(side)) ** 2
                  for side in (a, b) for x in side)
    return math.sqrt(squares / df * (1 / len(a) + 1 / len(b))), df


def centre(units, points=False):
    """The geometric mean of the units' medians (in `points`, their mean):
    the figure whose change change() gives, so that a change and the
    centres printed beside it never point different ways."""
    _checked(units, points)
    return from_level(statistics.fmean(_logs(units, points)), points)


def centre_variance(units, points=False):
    """(the variance of centre()'s level, its degrees of freedom) from how
    the units' medians vary: how well a session's own rounds know its
    centre; None from a single unit."""
    _checked(units, points)
    if len(units) < 2:
        return None
    return variance(_logs(units, points)) / len(units), len(units) - 1


def centre_interval(units, confidence=CONFIDENCE, points=False):
    """(low, high) of centre() at `confidence`, from how the units'
    medians vary; None from a single unit."""
    known = centre_variance(units, points)
    if known is None:
        return None
    half = (t_quantile((1 + confidence) / 2, known[1])
            * math.sqrt(known[0]))
    middle = statistics.fmean(_logs(units, points))
    return (from_level(middle - half, points),
            from_level(middle + half, points))


def words(threshold, points=False):
    """The verdict for a change smaller than the practical threshold."""
    if points:
        return f"below {threshold:g}"
    return f"below {threshold * 100:g}%"


def judged(found, low, high, noise=0.0, threshold=THRESHOLD, points=False):
    """verdict() of a ratio, or verdict_of_points() of a difference."""
    return (verdict_of_points if points else verdict)(found, low, high,
                                                      noise, threshold)


def verdict_of_points(difference, low, high, noise=0.0,
                      threshold=POINTS_THRESHOLD):
    """For a behaviour, of B against A: higher when the whole interval of
    B less A lies above 0, lower when below, as printed (to DECIMALS
    places); a difference smaller than the practical `threshold` is never
    called, however sure; with a noise band (points by which two sessions
    can differ beyond what their rounds show), the interval must clear it
    too.  No interval: a difference below the threshold is below it all
    the same (sessions that agree exactly, as a lone offer's hand-overs,
    0 in every round), a larger one not judged."""
    if low is None:
        return (words(threshold, points=True) if abs(difference) < threshold
                else NOT_JUDGED)
    if round(low, DECIMALS) <= 0 <= round(high, DECIMALS):
        return SAME
    if abs(difference) < threshold:
        return words(threshold, points=True)
    if low > noise:
        return HIGHER
    if high < -noise:
        return LOWER
    return WITHIN_SESSION_NOISE


def verdict(ratio, low, high, noise=0.0, threshold=THRESHOLD):
    """For a time per yield, of B against A: faster when the whole interval
    of B/A lies below 1, slower when it lies above, as printed (to
    DECIMALS places: an interval printed as reaching 1 is no change).  A
    change smaller than the practical `threshold` is never called, however
    sure: "below 1%".  With a noise band (a share by which two sessions of
    the same machine can differ, beyond what their rounds show), the
    interval must clear the band too: outside 1 but not beyond the band
    is within session noise.  No interval, no verdict."""
    if low is None:
        return NOT_JUDGED
    if round(low, DECIMALS) <= 1 <= round(high, DECIMALS):
        return SAME
    if abs(math.log(ratio)) < math.log1p(threshold):
        return words(threshold)
    if low > 1 + noise:
        return SLOWER
    if high < 1 / (1 + noise):
        return FASTER
    return WITHIN_SESSION_NOISE
