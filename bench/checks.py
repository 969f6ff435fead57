"""The runner's checks of its own figures: each check of fidelity against
its threshold, and past it one line that says what the figure shows and
the likely cause, in the form of the steadiness warnings.

A warning is a pair (about, text): what it is about (a scenario, a check,
the machine) and the line itself."""

import probe as probing
import stats

# `Quorvel 0` times an empty loop: past this share of its runs reporting
# more than 0.000000 s (2 of every 51), something is paid inside the loop.
MAX_COLD_NONZERO = (2, 51)
# `Quorvel 10` against ten yields that cost what they do in a long run (on
# Linux), or against the reference loop's ten in a fresh process (under
# Wine, where even the bare loop's first yields cost about twice its steady
# ones).
MAX_TEN_RATIO = 1.5
# Quorvel's rate over the reference loop's, the median of interleaved
# pairs, on an idle processor.
MIN_PAIR_RATIO = 0.98
# The usage path against a C program that prints a line.
MAX_USAGE_WALL_RATIO = 1.1
MAX_USAGE_PEAK_KIB = 1536
# The machine's drift during a run, the slowest round against the fastest,
# beyond which the runner says so.
MAX_DRIFT = 0.10
# Above this share of the interval with one process alone, the switch
# figure mixes in lone yields.
MAX_SOLO = 0.01


def solo_warning(solos):
    """The switch's warning when one of its pairs ran alone for too long a
    share of its interval, or None."""
    if max(solos) <= MAX_SOLO:
        return None
    return (f"one process ran alone for up to {max(solos):.1%} of the "
            f"interval (over {MAX_SOLO:.0%}): the figure mixes in lone "
            "yields; quiet the machine or raise the count")


def fidelity(results, windows=False):
    """The warnings of the fidelity checks in `results`, in order."""
    found = []
    pairs = results.get("fidelity")
    if pairs and pairs["ratio_median_of_pairs"] < MIN_PAIR_RATIO:
        found.append((
            "fidelity",
            f"Quorvel's rate is {pairs['ratio_median_of_pairs']:.3f} of the "
            f"reference loop's (median of pairs, below {MIN_PAIR_RATIO}): "
            "something besides the yield is inside Quorvel's timed loop, or "
            "other work ran during Quorvel's turns"))
    cold = results.get("cold_start")
    if cold:
        nonzero = cold["zero_runs"] - cold["zero_reported_zero"]
        allowed, of = MAX_COLD_NONZERO
        if nonzero * of > allowed * cold["zero_runs"]:
            found.append((
                "cold start",
                f"Quorvel 0 reported more than 0.000000 s in {nonzero} of "
                f"{cold['zero_runs']} runs (over {allowed} of {of}): a first-time cost "
                "inside the timed loop, unless the machine was busy"))
        if windows:
            ratio = cold["ten_median_ns"] / cold["reference_ten_median_ns"]
            against = "the reference loop's ten in a fresh process"
        else:
            ratio = cold["ten_ratio"]
            against = "ten steady yields"
        if ratio > MAX_TEN_RATIO:
            found.append((
                "cold start",
                f"Quorvel 10 took {ratio:.2f} times {against} (over "
                f"{MAX_TEN_RATIO}): a first-time cost inside the timed loop, "
                "unless the machine was busy"))
    process = results.get("process")
    if process:
        if process["wall_ratio"] > MAX_USAGE_WALL_RATIO:
            found.append((
                "process",
                f"the usage path took {process['wall_ratio']:.3f} times a C "
                f"program that prints a line (over {MAX_USAGE_WALL_RATIO}): "
                "a slow start-up, unless the machine was busy"))
        peak = process["quorvel"]["peak_rss_kib"]
        if peak >= MAX_USAGE_PEAK_KIB:
            found.append((
                "process",
                f"the usage path's peak resident memory is {peak} KiB (not "
                f"under {MAX_USAGE_PEAK_KIB} KiB): more than the program "
                "needs at start-up"))
    return found


def drift_warning(drift):
    """One line when the machine's speed moved by more than MAX_DRIFT from
    round to round during the run, saying by how much and when, or None."""
    if not drift or drift["spread"] <= MAX_DRIFT:
        return None
    rounds = drift["rounds"]
    fast = min(rounds, key=lambda r: r["relative_time"])
    slow = max(rounds, key=lambda r: r["relative_time"])
    return (f"the machine's speed moved by {drift['spread']:.0%} during the "
            f"run: a yield took {drift['spread']:.0%} longer in the round at "
            f"{slow['from']:.0f}-{slow['to']:.0f} s than in the one at "
            f"{fast['from']:.0f}-{fast['to']:.0f} s, in every scenario alike; "
            "each figure's interval holds it, and a comparison with another "
            "session must allow for it: measure on a quieter machine, for "
            "longer (--rounds), or compare two settings turn about (run.py "
            "ab)")


def _detrended(record, drift):
    """The scenario's runs as units, each run divided by its round's
    relative time: what is left once the machine's drift is taken out."""
    by_round = {r["round"]: r["relative_time"] for r in drift["rounds"]}
    grouped = {}
    for run in record["runs"]:
        grouped.setdefault(run["round"], []).append(
            run["value"] / by_round[run["round"]])
    return [grouped[k] for k in sorted(grouped)]


def steadiness(name, record, drift, moves):
    """The scenario's own warning when its figure is too unsteady to quote
    beyond what the machine's drift (said once, by drift_warning) explains,
    or None."""
    if moves and drift:
        summary = stats.describe(_detrended(record, drift))
    else:
        summary = record["summary"]
    causes = stats.unsteady(summary)
    if not causes:
        return None
    return (f"too unsteady to quote ({', '.join(causes)}"
            + (", beyond the machine's drift" if moves and drift else "")
            + "): other work on the machine, or the scheduler moving the "
            "process between CPUs; quiet the machine, pin it to one CPU, or "
            "measure for longer (--rounds)")


def scenarios(results, moving):
    """Each scenario's warnings, in order: too unsteady to quote, a switch
    that mixed in lone yields, a probe that does not measure what Quorvel
    measures.  `moving` names the scenarios whose figure moves with the
    machine's speed."""
    found = []
    drift = results.get("drift")
    for name, record in results["scenarios"].items():
        texts = [steadiness(name, record, drift, name in moving)]
        if "solo_fraction" in record:
            texts.append(solo_warning(record["solo_fraction"]))
        if "probe" in record:
            texts.append(probing.ratio_warning(record["probe"]["summary"]))
        found += [(name, text) for text in texts if text]
    return found


def warnings(results, moving, windows=False):
    """Every warning of a measured result, in order: the machine's drift,
    said once, each scenario's own, and the checks of fidelity."""
    drift = drift_warning(results.get("drift"))
    return ([("machine", drift)] if drift else []) + scenarios(
        results, moving) + fidelity(results, windows)
