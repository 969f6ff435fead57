"""The yield probe's output (bench/yield_probe.cc) read exactly, and its
runs summed up: the percentiles of one yield beside Quorvel's mean.

A run of the probe prints two histograms, the yields and the floor (the
same loop with no yield between its two counter reads), each as

    loop NAME
    samples N
    tick_ns T
    mean_ns M
    min_ns V, p50_ns V, p90_ns V, p99_ns V, p99.9_ns V, p99.99_ns V, max_ns V
    bucket LOW HIGH COUNT    (any number, in rising order)
    end
"""

import re
import statistics

from runner import stats

PERCENTILES = ("p50", "p90", "p99", "p99.9", "p99.99")
FIGURES = ("min",) + PERCENTILES + ("max",)
# Past this, or below its inverse, the probe's mean less its floor is not
# Quorvel's figure: the probe no longer measures what Quorvel measures.
MAX_RATIO = 1.15
# A run places a percentile when it holds at least this many yields at or
# beyond it: p99 needs 1,000 yields, p99.9 10,000, p99.99 100,000.  With
# fewer, the percentile is one of the few largest yields, or the largest.
MIN_BEYOND = 10


def needed(percentile):
    """The yields a run needs to place a percentile ("p99.9")."""
    return round(MIN_BEYOND / (1 - float(percentile[1:]) / 100))


def placed(loop, percentile):
    """Whether the run's loop holds enough yields to place the
    percentile."""
    return loop["samples"] >= needed(percentile)

_FIELD = re.compile(r"([a-z0-9._]+) (\d+(?:\.\d+)?)")
_BUCKET = re.compile(r"bucket (\d+) (\d+) (\d+)")


class ProbeError(Exception):
    """Output the runner cannot read; the message is one line."""


def parse(text):
    """{"yield": loop, "floor": loop} from the probe's output, where a loop
    is {"samples", "tick_ns", "mean_ns", "min_ns", "p50_ns", ...,
    "max_ns", "buckets": [[low, high, count], ...]}."""
    lines = text.replace("\r\n", "\n").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    loops = {}
    at = 0
    while at < len(lines):
        loop, at = _parse_loop(lines, at)
        name = loop.pop("loop")
        if name in loops:
            raise ProbeError(f"the probe printed loop {name} twice")
        loops[name] = loop
    if sorted(loops) != ["floor", "yield"]:
        raise ProbeError("the probe printed loops " + ", ".join(sorted(loops))
                         + ", not yield and floor")
    return loops


def _parse_loop(lines, at):
    expected = (["loop", "samples", "tick_ns", "mean_ns"]
                + [f + "_ns" for f in FIGURES])
    loop = {}
    for key in expected:
        if at >= len(lines):
            raise ProbeError(f"the probe's output ends before {key}")
        line = lines[at]
        if key == "loop":
            match = re.fullmatch(r"loop ([a-z]+)", line)
            if not match:
                raise ProbeError(f"expected a loop's name, read {line!r}")
            loop["loop"] = match[1]
        else:
            match = _FIELD.fullmatch(line)
            if not match or match[1] != key:
                raise ProbeError(f"expected {key}, read {line!r}")
            loop[key] = float(match[2]) if key == "mean_ns" else int(match[2])
        at += 1
    buckets = []
    while at < len(lines) and lines[at] != "end":
        match = _BUCKET.fullmatch(lines[at])
        if not match:
            raise ProbeError(f"expected a bucket or end, read {lines[at]!r}")
        low, high, count = (int(v) for v in match.groups())
        if high < low or count == 0 or (buckets and low <= buckets[-1][1]):
            raise ProbeError("a bucket empty, inverted or out of order: "
                             f"{lines[at]!r}")
        buckets.append([low, high, count])
        at += 1
    if at >= len(lines):
        raise ProbeError(f"loop {loop['loop']} has no end")
    if sum(b[2] for b in buckets) != loop["samples"]:
        raise ProbeError(f"loop {loop['loop']}'s buckets do not hold its "
                         f"{loop['samples']} samples")
    figures = [loop[f + "_ns"] for f in FIGURES]
    if figures != sorted(figures):
        raise ProbeError(f"loop {loop['loop']}'s percentiles are out of "
                         "order")
    loop["buckets"] = buckets
    return loop, at + 1


def summarize(runs, quorvel_ns):
    """The probe's runs in a scenario: each figure's median over the runs,
    the mean less the floor, and that against Quorvel's time per yield in
    the same setup, round by round: `quorvel_ns` is {round: Quorvel's
    time per yield in that round}, and the ratio the median over the
    rounds of the probe's mean less its floor over Quorvel's figure."""
    yields = [run["yield"] for run in runs]
    # A percentile that some run cannot place is None.
    summary = {f: statistics.median(y[f + "_ns"] for y in yields)
               if f not in PERCENTILES or all(placed(y, f) for y in yields)
               else None for f in FIGURES}
    summary["samples"] = min(y["samples"] for y in yields)
    summary["mean"] = statistics.median(y["mean_ns"] for y in yields)
    summary["floor_mean"] = statistics.median(
        run["floor"]["mean_ns"] for run in runs)
    summary["tick_ns"] = max(y["tick_ns"] for y in yields)
    summary["less_floor"] = summary["mean"] - summary["floor_mean"]
    less = {}
    for run in runs:
        less.setdefault(run["round"], []).append(
            run["yield"]["mean_ns"] - run["floor"]["mean_ns"])
    ratios = [statistics.median(values) / quorvel_ns[k]
              for k, values in sorted(less.items())
              if quorvel_ns.get(k, 0) > 0]
    summary["ratio"] = statistics.median(ratios) if ratios else None
    return summary


def ratio_warning(summary):
    """One line when the probe's mean less its floor is too far from
    Quorvel's figure, above or below, to stand for it, or None."""
    ratio = summary["ratio"]
    if ratio is None or 1 / MAX_RATIO <= ratio <= MAX_RATIO:
        return None
    if ratio > MAX_RATIO:
        shown = stats.past(ratio, MAX_RATIO)
        return (f"the probe's mean less its floor is {shown}"
                f" times Quorvel's figure (over {MAX_RATIO}): its percentiles "
                "describe a slower loop than Quorvel's; timing each yield "
                "disturbs it here, or the machine changed between the two")
    low = 1 / MAX_RATIO
    shown = stats.past(ratio, low)
    return (f"the probe's mean less its floor is {shown} times "
            f"Quorvel's figure (under {low:.3f}): the two measured different "
            "things, their yields waiting a time slice in one and not in the "
            "other, or the machine changed between the two")


# Where a yield either returns at once or waits a time slice, a yield that
# took this long or longer waited.  On Linux a slice is a millisecond or
# more; a yield that returns at once takes microseconds, and one that
# something preempted (an interrupt, a kernel thread) rarely more than a
# few hundred.  On the machine of docs/index.md the slice's and the
# saturated probes' yields lay below 10 us or above 1 ms, but for one in
# a few hundred runs' worth.
WAIT_NS = 500_000


def waits(loop):
    """Of one probe run's yields (a loop with its buckets): (the share that
    waited a slice, the median wait in ns or None where none waited), the
    median as the probe places a percentile, at its bucket's upper end."""
    waited = [(high, count) for low, high, count in loop["buckets"]
              if low >= WAIT_NS]
    total = sum(count for _, count in waited)
    share = total / loop["samples"] if loop["samples"] else 0.0
    if not total:
        return share, None
    seen = 0
    for high, count in waited:
        seen += count
        if 2 * seen >= total:
            break
    return share, high


def waited_ns(loop):
    """Of one probe run's yields: the time they waited a slice, per yield
    (each wait at its bucket's middle)."""
    waited = sum(count * (low + high) / 2 for low, high, count
                 in loop["buckets"] if low >= WAIT_NS)
    return waited / loop["samples"] if loop["samples"] else 0.0
