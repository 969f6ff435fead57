"""The runner's checks of its own figures: each check of fidelity against
its threshold, and past it one line that says what the figure shows and
the likely cause, in the form of the steadiness warnings.

A warning is a pair (about, text): what it is about (a scenario, a check,
the machine) and the line itself."""

import statistics

from runner import cpulist, scenarios, stats
from runner.scenarios import scenario as scenario_checks
from runner.readings import account, probe
from runner.verdict import apart

# `Quorvel 0` times an empty loop: past this share of its runs reporting
# more than 0.000000 s (2 of every 51), something is paid inside the loop.
MAX_COLD_NONZERO = (2, 51)
# `Quorvel 10` against ten yields that cost what they do in a long run (on
# Linux), or against the reference loop's ten in a fresh process (under
# Wine, where even the bare loop's first yields cost about twice its steady
# ones).
MAX_TEN_RATIO = 1.5
# Quorvel's rate over the reference loop's, in pairs taken in turn on an
# idle processor: below this, with 95% confidence (the whole interval of
# the pairs below it), something is inside Quorvel's timed loop.
MIN_PAIR_RATIO = 0.98
# The usage path against a C program that prints a line.
MAX_USAGE_WALL_RATIO = 1.1
MAX_USAGE_PEAK_KIB = 1536
# The machine's unsteadiness during a run, beyond which the runner warns:
# its slowest round against its fastest, the CV of runs within a round, and
# a figure's interval's half width (each the median over the pinned offers
# and the switch).  The report gives the figures themselves in its header;
# it warns only past what an idle machine shows.  Twelve whole runs on the
# idle machine of docs/index.md, over 1 h 47 min, showed at most a
# drift of 32%, a CV of 10.1% and a half width of 15.4% (and as little as
# 3%, 3.3% and 3.4%).
MACHINE_MAX = {"drift": 0.35, "within_cv": 0.11, "half_width": 0.16}


def fidelity(document, windows=False):
    """The warnings of the fidelity checks in `document`, in order."""
    found = []
    pairs = document.get("fidelity")
    if pairs and pairs["ratio_high"] is not None and \
            pairs["ratio_high"] < MIN_PAIR_RATIO:
        found.append((
            "fidelity",
            f"Quorvel's rate is {pairs['ratio']:.3f} of the reference loop's "
            f"over {pairs['runs']} pairs (95% interval "
            f"[{pairs['ratio_low']:.3f}, "
            f"{stats.past(pairs['ratio_high'], MIN_PAIR_RATIO, 3)}], below "
            f"{MIN_PAIR_RATIO}): something besides the yield is inside "
            "Quorvel's timed loop, or other work ran during Quorvel's turns"))
    cold = document.get("cold_start")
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
                f"Quorvel 10 took {stats.past(ratio, MAX_TEN_RATIO)} times "
                f"{against} (over "
                f"{MAX_TEN_RATIO}): a first-time cost inside the timed loop, "
                "unless the machine was busy"))
    process = document.get("process")
    if process:
        if process["wall_ratio"] > MAX_USAGE_WALL_RATIO:
            found.append((
                "process",
                f"the usage path took "
                f"{stats.past(process['wall_ratio'], MAX_USAGE_WALL_RATIO, 3)}"
                " times a C "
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


def unsteadiness(document, judged):
    """How unsteady the machine was, from the scenarios named in `judged`
    (those whose figure moves with it and whose runs should agree): the
    drift's spread, and the median over them of the CV of runs within a
    round and of the half width of the median's interval, each None where
    none has one."""
    summaries = [document["scenarios"][name]["summary"] for name in judged
                 if name in document["scenarios"]]

    def median(values):
        values = [v for v in values if v is not None]
        return statistics.median(values) if values else None
    drift = document.get("drift")
    return {"drift": drift["spread"] if drift else None,
            "within_cv": median(s["within_cv"] for s in summaries),
            "half_width": median(stats.half_width(s) for s in summaries)}


def machine_warning(drift, machine, limits=None):
    """One line when the machine was more unsteady during the run than an
    idle one is (MACHINE_MAX), in every scenario alike: its speed moved
    from round to round, its runs a second apart differed, or its figures
    are known only roughly.  None when it was within those."""
    limits = limits or MACHINE_MAX
    parts = []
    if drift and drift["spread"] > limits["drift"]:
        rounds = drift["rounds"]
        fast = min(rounds, key=lambda r: r["relative_time"])
        slow = max(rounds, key=lambda r: r["relative_time"])
        parts.append(f"a yield took "
                     f"{stats.past(drift['spread'], limits['drift'], 0, True)}"
                     " longer in its "
                     f"slowest round ({slow['from']:.0f}-{slow['to']:.0f} s) "
                     f"than in its fastest ({fast['from']:.0f}-"
                     f"{fast['to']:.0f} s)")
    within, half = machine["within_cv"], machine["half_width"]
    if within is not None and within > limits["within_cv"]:
        parts.append("runs a second apart differed by a CV of "
                     + stats.past(within, limits["within_cv"], 0, True))
    if half is not None and half > limits["half_width"]:
        parts.append("a figure is known to "
                     + _known_to(half, limits["half_width"]))
    if not parts:
        return None
    return ("the machine was more unsteady than an idle one during the run, "
            "in every scenario alike: " + "; ".join(parts) + " (an idle "
            f"machine: rounds within {limits['drift']:.0%}, a CV within "
            f"{limits['within_cv']:.0%}, figures to "
            f"±{limits['half_width']:.0%}).  Each figure's interval holds "
            "this, and a comparison with another session must allow for it: "
            "quiet the machine (other work, a busy neighbour) and measure "
            "again, or compare two settings turn about (run.py ab)")


def _known_to(half, threshold=stats.MAX_HALF_WIDTH):
    """A median's interval in words: ±4%, or how many times the median its
    ends lie from it when it is wider than the median itself."""
    words = stats.within(half, threshold, 0)
    return words + (" (the median over the scenarios)" if half <= 1
                    else " of its median")


def steadiness(record, machine=None, factor=1):
    """The scenario's own warning when its figure is too unsteady to quote
    beyond what the machine showed in every scenario (twice the machine's
    CV within a round and half width, at least the thresholds; `factor`
    times that), or None.  Without `machine`, the scenario is judged on
    the thresholds alone."""
    machine = machine or {}
    within = factor * max(stats.MAX_CV, 2 * (machine.get("within_cv") or 0))
    half = factor * max(stats.MAX_HALF_WIDTH,
                        2 * (machine.get("half_width") or 0))
    causes = stats.unsteady(record["summary"], within, half)
    if not causes:
        return None
    beyond = (" beyond the machine's own" if within > stats.MAX_CV
              or half > stats.MAX_HALF_WIDTH else "")
    return (f"too unsteady to quote ({', '.join(causes)}{beyond}): other "
            "work on its CPU, or the scheduler moving the process between "
            "CPUs; quiet the machine, or measure for longer (--rounds)")


def cut_warning(kind, cut):
    """The words of a scenario whose turn was stopped past its budget:
    where, how long it was let run against its plan, what it means, and
    what was kept."""
    side = f"side {cut['side']}'s " if cut.get("side") else ""
    waits = ""
    if cut.get("wait_ns") and cut.get("planned_wait_ns"):
        waits = (f"; Quorvel's waits for a CPU there took "
                 f"{cut['wait_ns'] / 1e6:.1f} ms each, "
                 f"{cut['wait_ns'] / cut['planned_wait_ns']:.0f} times the "
                 f"{cut['planned_wait_ns'] / 1e6:g} ms a yield was planned")
    return (f"{side}turn in round {cut['round'] + 1} was stopped at "
            f"{cut['budget_s']:.1f} s, its budget (ten times the "
            f"{cut['planned_s']:.2f} s planned){waits}: {kind.CUT_CAUSE}; "
            "its later rounds were not taken, and it is not compared")


def side_record(name, record, side):
    """One side of an A/B run's scenario as a plain run's record, for the
    plain run's checks: its runs, its probe's runs, the switch's shares
    alone, and the kernel's account of its runs."""
    runs = [dict(pair[side], round=pair["round"], t=pair["t"])
            for pair in record["pairs"]]
    found = {"runs": runs, "count": record.get("count"), "probe": {"runs": [
        run for pair in record["probe"]["pairs"] for run in pair[side]]}}
    solos = [run["solo"] for run in runs if "solo" in run]
    if solos:
        found["solo_fraction"] = solos
    yields = scenarios.yields(name, record.get("count") or 0)
    kernel = account.summary(runs, yields) if yields else None
    if kernel:
        found["kernel_account"] = kernel
    return found


def ab_checks(document_scenarios, sides=("A", "B")):
    """Each side of each scenario of an A/B run held to the plain run's
    checks of its premise: (warnings, each about its scenario and naming
    the side, and {side: {what: [its checks]}} as compare.premises() gives
    a side of one session: of each scenario, and of the rows its kind
    holds by a premise of their own, MEDIAN_ROWS, as "scenario/row")."""
    warnings, checked = [], {side: {} for side in sides}
    for name, record in document_scenarios.items():
        kind = scenarios.of(name)
        cut = record.get("cut")
        if cut:
            warnings.append((name, cut_warning(kind, cut)))
            checked[cut.get("side") or sides[0]][name] = [
                [scenario_checks.STOPPED]]
        if not record.get("pairs"):
            continue
        for side in sides:
            one_side = side_record(name, record, side)
            texts = [kind.mix_warning(one_side),
                     account_warning(kind, one_side),
                     kind.waits_warning(one_side)]
            warnings += [(name, f"side {side}: {text}") for text in texts
                         if text]
            found = checked[side].setdefault(name, [[]])
            found[0] += kind.checked(one_side)
            for row in kind.MEDIAN_ROWS:
                checked[side][name + row] = [kind.median_premise(one_side)]
        if kind.WAITING:
            said = many_slices(name, record, sides)
            if said:
                warnings.append((name, said))
    return warnings, checked


# A side whose waits are this many times the other's waited many slices
# a wait, not one.
MANY_SLICES = 3.0


def many_slices(name, record, sides=("A", "B")):
    """The words of a side of an A/B run whose yields each waited many of
    the other side's waits (a slice each): the ratio of their medians, and
    what it means; None where neither did."""
    medians = {}
    for side in sides:
        runs = side_record(name, record, side)["probe"]["runs"]
        waits = [probe.waits(run["yield"])[1] for run in runs]
        waits = [w for w in waits if w]
        if waits:
            medians[side] = statistics.median(waits)
    if len(medians) < 2:
        return None
    (a, a_wait), (b, b_wait) = sorted(medians.items())
    longer, shorter = ((b, a) if b_wait >= a_wait else (a, b))
    ratio = medians[longer] / medians[shorter]
    if ratio < MANY_SLICES:
        return None
    return (f"side {longer}: a wait took {ratio:.0f} times side "
            f"{shorter}'s ({medians[longer] / 1e6:.1f} ms against "
            f"{medians[shorter] / 1e6:.1f} ms, the medians): its yields "
            f"waited {ratio:.0f} time slices each, not one: its weight or "
            "class gives the busy processes the CPU (nice, SCHED_IDLE)")


def account_warning(kind, record):
    """The scenario's warning when the kernel's account of Quorvel's runs
    contradicts its kind's premise, or None where the record holds no
    account."""
    return (kind.account_warning(record) if record.get("kernel_account")
            else None)


def of_scenarios(document, listed):
    """Each scenario's warnings, in order: too unsteady to quote beyond
    the machine (or, where its runs need not agree, what its kind says of
    their spread), a run that mixed in lone yields, a probe that does not
    measure what Quorvel measures, and its kind's premise by the kernel's
    account and by the probe's waits.  `listed` is {name: Scenario}."""
    found = []
    machine = unsteadiness(document, judged(listed))
    together = steadiness_together(document["scenarios"], listed, machine)
    for name, record in document["scenarios"].items():
        scenario = listed[name]
        kind = scenarios.of(name)
        texts = []
        if name in together:
            texts.append(together[name])
        elif scenario.steady:
            texts.append(steadiness(record, machine if scenario.moves
                                    else None))
        else:
            texts.append(kind.spread_warning(record))
        texts.append(kind.mix_warning(record))
        if "probe" in record:
            texts.append(probe.ratio_warning(record["probe"]["summary"]))
        texts.append(account_warning(kind, record))
        texts.append(kind.waits_warning(record))
        found += [(name, text) for text in texts if text]
    return found


# From this many pinned offers on, their steadiness is judged together.
TOGETHER = 3
# How far past the limits one offer of many must be to be warned of when
# the others are steady: far beyond what the most unsteady of many shows
# by chance.
FAR = 2


def steadiness_together(found_scenarios, listed, machine):
    """{name: warning or None} of the pinned offers, where there are
    TOGETHER or more: judged over the CPUs together, so that more CPUs do
    not mean more warnings.  They are too unsteady where their median CPU
    is, and then each that is is warned of; else only one FAR beyond the
    limits.  {} where there are fewer."""
    pinned = {name: record for name, record in found_scenarios.items()
              if listed[name].steady and listed[name].moves
              and scenarios.of(name) and not scenarios.of(name).SWEEP
              and scenarios.of(name).swept(name, record)}
    if len(pinned) < TOGETHER:
        return {}
    summaries = [record["summary"] for record in pinned.values()]
    widths = [w for w in map(stats.half_width, summaries) if w is not None]
    cvs = [s["within_cv"] for s in summaries if s.get("within_cv") is not None]
    median = {"median": 1.0, "median_low": None, "median_high": None}
    if widths:
        half = statistics.median(widths)
        median.update(median_low=1 - half, median_high=1 + half)
    if cvs:
        median["within_cv"] = statistics.median(cvs)
    factor = 1 if steadiness({"summary": median}, machine) else FAR
    return {name: steadiness(record, machine, factor)
            for name, record in pinned.items()}


def _differs(cpu, topology):
    """What sets a CPU apart in the topology: isolated, nohz_full, a node
    or a core type of fewer CPUs than the machine's most; [] without one."""
    if not topology:
        return []
    found = [name for name in ("isolated", "nohz_full")
             if cpu in cpulist.cpus_of(topology.get(name))]
    for name, groups in (("node", dict(enumerate(topology.get("nodes")
                                                 or []))),
                         ("core type", topology.get("core_types") or {})):
        sizes = {k: len(cpulist.parse(v)) for k, v in groups.items()}
        for k, listed in groups.items():
            if cpu in cpulist.parse(listed) and sizes[k] < max(sizes.values()):
                found.append(f"{name} {k}")
    return found


def _measured_there(cpu, figures):
    """What the sweep's figures say of a CPU (figures: {cpu: {"calls",
    "interrupts"}}, its record's "cpus"): its interrupts a round where far
    above the median CPU's, and whether its yield in null calls is the
    others' (the whole CPU slower, not its scheduler)."""
    mine = figures.get(str(cpu))
    if not mine:
        return []
    found = []
    interrupts = statistics.median(f.get("interrupts", 0)
                                   for f in figures.values())
    if mine.get("interrupts", 0) > max(2 * interrupts, interrupts + 50):
        found.append(f"{mine['interrupts']:.0f} interrupts a round against "
                     f"{interrupts:.0f}")
    calls = statistics.median(f["calls"] for f in figures.values())
    if abs(mine["calls"] / calls - 1) < apart.MIN_APART:
        found.append("its null call as much slower: the whole CPU, not its "
                     "scheduler")
    return found


def apart_parts(document):
    """Each CPU whose lone offer lies apart from the other CPUs' (apart.py),
    the furthest first, with what the topology and the sweep say is
    different there: ["CPU 7 +15.1% (184 interrupts a round against
    20)"]; [] where none does."""
    named, _ = apart.apart(apart.of_scenarios(document["scenarios"]))
    topology = (document.get("machine") or {}).get("topology")
    figures = next((record["cpus"] for record in
                    document["scenarios"].values() if "cpus" in record), {})
    parts = []
    for n in named:
        causes = (_differs(n["cpu"], topology)
                  + _measured_there(n["cpu"], figures))
        parts.append(f"CPU {n['cpu']} {n['ratio'] - 1:+.1%}"
                     + (f" ({', '.join(causes)})" if causes else ""))
    return parts


def apart_warning(document):
    """One line for every CPU whose lone offer lies apart from the other
    CPUs' (apart_parts()); None where none does."""
    parts = apart_parts(document)
    if not parts:
        return None
    return (f"{'a CPU lies' if len(parts) == 1 else 'CPUs lie'} apart from "
            f"the other CPUs, round by round: {'; '.join(parts)}: other "
            "work on it (an interrupt's load, a periodic task, a noisy "
            "neighbour) or another kind of CPU; its pinned figures are its "
            "own, not the machine's")


def judged(listed):
    """The scenarios whose steadiness is the machine's: they move with its
    speed and their runs should agree."""
    return [name for name, s in listed.items() if s.moves and s.steady]


QUICK = ("quick run", "too few rounds and runs to judge the figures it "
         "measures: it shows that the runner works; measure without --quick "
         "for figures to quote")


def warnings(document, listed, windows=False, quick=False):
    """Every warning of a measured result, in order: the machine's
    unsteadiness, said once, each scenario's own, and the checks of
    fidelity.  A quick run has too few rounds and yields to judge its
    scenarios' figures: it says so once instead."""
    if quick:
        return [QUICK] + fidelity(document, windows)
    machine = machine_warning(document.get("drift"), unsteadiness(
        document, judged(listed)))
    cpus = apart_warning(document)
    cut = [(name, cut_warning(scenarios.of(name), found))
           for name, found in (document.get("cut") or {}).items()]
    return (([("machine", machine)] if machine else []) + cut
            + of_scenarios(document, listed)
            + ([("CPUs", cpus)] if cpus else []) + fidelity(document, windows))
