"""The statistics of a set of runs: spread, an interval for the median, and
the verdict of a comparison of two sets.  Standard library only."""

import math
import random
import statistics

CONFIDENCE = 0.95
# Spread beyond which a figure is too unsteady to quote: a coefficient of
# variation over 5%, or a median whose interval reaches more than 2% from
# it on either side.  At the threshold itself a figure is still quoted.
MAX_CV = 0.05
MAX_HALF_WIDTH = 0.02
BOOTSTRAP_RESAMPLES = 4000


def median_interval(values, confidence=CONFIDENCE):
    """A distribution-free interval for the median: the order statistics
    x(j) and x(n+1-j), with the largest j whose coverage, from the binomial
    distribution of the runs that fall below the median, is at least
    `confidence`.  Returns (low, high, coverage); with too few runs for that
    coverage, (min, max) and the coverage they do give."""
    ordered = sorted(values)
    n = len(ordered)
    if n == 0:
        raise ValueError("no runs")

    def coverage(j):  # P(j <= B <= n - j) for B ~ Binomial(n, 1/2)
        return sum(math.comb(n, i) for i in range(j, n - j + 1)) / 2 ** n

    j = 1
    while j + 1 <= n // 2 and coverage(j + 1) >= confidence:
        j += 1
    return ordered[j - 1], ordered[n - j], coverage(j) if n > 1 else 0.0


def describe(values):
    """min, median, max, the coefficient of variation and the median's
    interval of a set of runs, as a dict."""
    if not values:
        raise ValueError("no runs")
    median = statistics.median(values)
    mean = statistics.fmean(values)
    cv = statistics.stdev(values) / mean if len(values) > 1 and mean else 0.0
    low, high, coverage = median_interval(values)
    return {"runs": len(values), "min": min(values), "median": median,
            "max": max(values), "cv": cv, "median_low": low,
            "median_high": high, "coverage": coverage}


def steadiness_warning(summary):
    """One line saying why the figure is too unsteady to quote and what to
    do about it, or None when it is steady enough.  A lopsided interval is
    judged by its wider side."""
    median = summary["median"]
    half_width = max(median - summary["median_low"],
                     summary["median_high"] - median) / median
    causes = []
    if summary["cv"] > MAX_CV:
        causes.append(f"CV {summary['cv']:.1%} > {MAX_CV:.0%}")
    if half_width > MAX_HALF_WIDTH:
        causes.append(f"median known to ±{half_width:.1%} > "
                      f"±{MAX_HALF_WIDTH:.0%}")
    if summary["runs"] == 1:
        causes.append("one run gives no confidence")
    elif summary["coverage"] < CONFIDENCE:
        causes.append(f"{summary['runs']} runs give only "
                      f"{summary['coverage']:.0%} confidence")
    if not causes:
        return None
    return ("too unsteady to quote (" + ", ".join(causes) + "): other work "
            "on the machine or the scheduler moving the process between "
            "CPUs; pin it to one CPU, quiet the machine, or make more runs")


def bootstrap_ratio(old, new, resamples=BOOTSTRAP_RESAMPLES, seed=1):
    """The ratio of medians new/old with a bootstrap interval at
    CONFIDENCE: each side resampled with replacement.  Seeded, so the same
    inputs give the same interval."""
    if not old or not new:
        raise ValueError("no runs")
    draw = random.Random(seed)
    ratios = sorted(
        statistics.median(draw.choices(new, k=len(new)))
        / statistics.median(draw.choices(old, k=len(old)))
        for _ in range(resamples))
    tail = (1 - CONFIDENCE) / 2
    low = ratios[int(tail * resamples)]
    high = ratios[min(resamples - 1, int((1 - tail) * resamples))]
    return statistics.median(new) / statistics.median(old), low, high


def verdict(low, high):
    """For a time per yield: the new one is faster when the whole interval
    of new/old lies below 1, slower when it lies above."""
    if high < 1.0:
        return "faster"
    if low > 1.0:
        return "slower"
    return "no difference beyond noise"
