"""A plain run's measuring: each chosen scenario's share in every round of
a session (session.py), what the runs add up to, and the machine's drift
from round to round.  It prints nothing: it says where it is through the
`progress` callable it is given, and its session holds the clock.

What it measures goes into a dict made by sections() as each run is taken,
so that what was taken is there if the run is ended early."""

import contextlib
import statistics

from runner import scenarios, stats
from runner.measure import budgets, launch, setting
from runner.measure.session import pair_of
from runner.readings import account, probe
from runner.results import result
from runner.rounds import round_medians, units

# The whole run's checks whose pairs of Quorvel's runs and the reference
# loop's a scenario's turns take (its Scenario's checks).
PAIRED = ("fidelity", "competitor")


def _paired(scenario):
    """The check the scenario's pairs with the reference loop feed, or
    None."""
    return next((c for c in scenario.checks if c in PAIRED), None)


def sections(chosen, sizes):
    """The sections of a plain run before anything is taken: each chosen
    scenario's (its runs, its probe's, and where its kind says so the null
    system call's pairs with Quorvel), the fidelity pairs, and the cold
    start's runs."""
    found = {"scenarios": {}}
    for name, scenario in chosen.items():
        size = sizes[scenario.kind]
        record = found["scenarios"][name] = result.scenario_section(
            scenario, size, "runs")
        if scenarios.of(name).CALLED:
            record["null_call"] = {"count": size["count"], "pairs": []}
        if _paired(scenario):
            found[_paired(scenario)] = {"count": size["count"],
                                        "cpu": scenario.cpu, "pairs": []}
    if any("cold_start" in s.checks for s in chosen.values()):
        found["cold_start"] = {"runs": []}
    return found


def take_rounds(session, chosen, programs, sizes, progress, found):
    """Takes each chosen scenario's share in every round of the session
    `session` into `found` (from sections()): its Quorvel runs, each in turn
    with the reference loop's and the null system call's where the
    scenario has them; its probe runs; and where its checks hold the cold
    start, a share of the cold start's runs.  `programs` is {"quorvel",
    "reference", "probe", "null_call": command}.  A scenario's setting
    (setting.py) is made for the session and undone on every end."""
    with contextlib.ExitStack() as stack:
        _rounds(session, setting.entered(chosen, stack), programs, sizes,
                progress, found)


def _rounds(session, chosen, programs, sizes, progress, found):
    for k, order in session.each_round(chosen):
        for i, name in enumerate(order):
            if name in found.get("cut", {}):
                continue  # past its budget once: it would be again
            progress(f"round {k + 1} of {session.rounds}: {name}",
                     (k + i / len(order)) / session.rounds)
            scenario, size = chosen[name], sizes[chosen[name].kind]
            try:
                _share(session, name, scenario, programs, size, found,
                       progress)
                if "cold_start" in scenario.checks:
                    for _ in range(sizes["cold_runs"]):
                        with launch.budget(budgets.FLOOR, "the cold start"):
                            found["cold_start"]["runs"].append(session.take(
                                launch.cold_start, programs["quorvel"],
                                programs["reference"]))
            except launch.Cut as error:
                found.setdefault("cut", {})[name] = budgets.cut(
                    error, k, scenario, size)


def _share(session, name, scenario, programs, size, found, progress):
    """A scenario's share of a round: its runs and its probe's, each turn
    within its budget (budgets.py), said on `progress` when late."""
    kind = scenarios.of(name)
    record = found["scenarios"][name]
    with launch.busy(scenario.competitors, scenario.settle):
        if kind.SWEEP:
            with budgets.of_turn(scenario, size, name, progress):
                record["runs"] += session.take(
                    kind.sweep_turn, scenario, launch, programs, size)
        else:
            for _ in range(size["runs"]):
                with budgets.of_turn(scenario, size, name, progress):
                    _quorvel_turn(session, name, scenario, programs, size,
                                  found)
        for _ in range(size["probes"]):
            with budgets.of_probe(scenario, size, name, progress):
                record["probe"]["runs"] += session.take(
                    kind.probe_turn, scenario, launch, programs["probe"],
                    size)


def _quorvel_turn(session, name, scenario, programs, size, found):
    """One of Quorvel's runs in the scenario, alone or in turn with the
    reference loop's and the null system call's."""
    record = found["scenarios"][name]
    kind = scenarios.of(name)
    sides = ["quorvel"]
    if _paired(scenario):
        sides.append("reference")
    if "null_call" in record:
        sides.append("call")
    if sides == ["quorvel"]:
        record["runs"].append(session.take(
            kind.quorvel_turn, scenario, launch, programs[kind.PROGRAM],
            size))
        return
    # What the kernel said the programs beside Quorvel's run ran in, where
    # not as asked: the turn's run holds it, as one of its own.
    beside = []

    def turn(side):
        if side == "quorvel":
            run = session.take(kind.quorvel_turn, scenario, launch,
                               programs[kind.PROGRAM], size)
            record["runs"].append(run)
            return run["value"]
        value, checked = (
            launch.reference(scenario, programs["reference"], size["count"])
            if side == "reference" else
            kind.call_turn(scenario, launch, programs["null_call"], size))
        if checked and not checked.get("as_asked"):
            beside.append(dict(checked, of=side))
        return value

    turns = session.take_turns(len(record["runs"]), sides, turn)
    if beside:
        record["runs"][-1]["setting"] = beside[0]
    if "reference" in sides:
        found[_paired(scenario)]["pairs"].append(
            pair_of(turns, "quorvel", "reference"))
    if "call" in sides:
        record["null_call"]["pairs"].append(
            pair_of(turns, "quorvel", "call"))


def outside_rounds(helpers, quorvel, sizes, progress):
    """The checks that belong to no scenario, once: the clock's cost and
    the process's."""
    progress("clock and process")
    with launch.budget(budgets.OUTSIDE, "the clock's and the process's "
                                      "checks"):
        return {"clock": launch.clock_cost(helpers["clock_benchmark"],
                                         sizes["clock_repetitions"]),
                "process": launch.process_cost(
                    helpers["spawn"], quorvel, helpers["print_line"],
                    sizes["process_runs"])}


def summarize(found, chosen):
    """Adds to the sections (sections()) what each one's runs come to: each
    scenario's spread and interval, its probe's against Quorvel's figure
    round by round, the null system call's share of its yields, the pairs'
    ratios and the cold start's counts.  A section that holds nothing (a
    run ended early) is left out."""
    for name in list(found["scenarios"]):
        record = found["scenarios"][name]
        if not record["runs"]:
            del found["scenarios"][name]
            continue
        record["summary"] = stats.describe(units(record["runs"]))
        kind = scenarios.of(name)
        quorvel_ns = {k: kind.per_yield(v) for k, v in
                      round_medians(record["runs"]).items()}
        if record["probe"]["runs"]:
            record["probe"]["summary"] = probe.summarize(
                record["probe"]["runs"], quorvel_ns)
            if kind.WAITING:
                record["waits"] = waits_summary(record["probe"]["runs"])
        else:
            del record["probe"]
        calls = record.get("null_call")
        if calls is not None:
            if calls["pairs"]:
                calls["summary"] = calls_summary(calls["pairs"])
            else:
                del record["null_call"]
        if kind.PAIR:
            record["solo_fraction"] = [run["solo"] for run in record["runs"]]
        kind.summarize(record)
        kernel = account.summary(record["runs"], kind.yields(record["count"]))
        if kernel:
            record["kernel_account"] = kernel
    for section in PAIRED:
        if section in found:
            if found[section]["pairs"]:
                found[section].update(_pairs_summary(
                    found[section]["pairs"]))
            else:
                del found[section]
    cold = found.get("cold_start")
    steady = next((name for name, s in chosen.items()
                   if "cold_start" in s.checks), None)
    if cold is not None:
        if cold["runs"] and steady in found["scenarios"]:
            cold.update(_cold_summary(
                cold["runs"], found["scenarios"][steady]["summary"]["median"]))
        else:
            del found["cold_start"]
    return found


def calls_summary(pairs):
    """What the null system call's pairs with Quorvel come to, each figure
    with its interval from the rounds: the call's ns ("call"), the yield's
    ns beyond it ("beyond"; below zero, where yields took no longer than
    the call, 0: stats.describe_difference), and the yield in null calls
    ("calls"); and the share of a yield that is the call, the
    median over the rounds."""
    beyond = units(pairs, lambda p: p["quorvel"] - p["call"])
    # A yield that took no longer than the call (under Wine a call can
    # cost more): nothing of it lies beyond the call.
    call = statistics.median(p["call"] for p in pairs)
    return {
        "pairs": len(pairs),
        "call": stats.describe(units(pairs, lambda p: p["call"])),
        "beyond": stats.describe_difference(beyond, call),
        "calls": stats.describe(units(
            pairs, lambda p: p["quorvel"] / p["call"])),
        "share": statistics.median(round_medians(
            pairs, lambda p: p["call"] / p["quorvel"]).values()),
    }


def waits_summary(probe_runs):
    """Where a yield either returns at once or waits a slice: the share of
    the probe's yields that waited ("waited") and a wait's median
    ("wait"), each a summary by round; None for a figure that some round
    cannot give (no yield waited in it)."""
    def summary(value):
        found = units(probe_runs, value)
        if len(found) < len({run["round"] for run in probe_runs}) or min(
                v for unit in found for v in unit) <= 0:
            return None
        return stats.describe(found)
    return {"waited": summary(lambda run: probe.waits(run["yield"])[0]),
            "wait": summary(lambda run: probe.waits(run["yield"])[1])}


def _pairs_summary(pairs):
    """Quorvel's rate over the reference's, from the pairs as units (each
    taken in turn at one moment of the machine), with its interval; and
    best against best."""
    quorvel = [p["quorvel"] for p in pairs]
    reference = [p["reference"] for p in pairs]
    # Of the times a yield takes, Quorvel's over the reference's: the rates'
    # ratio is its inverse.
    times, low, high = stats.ratio([[v] for v in reference],
                                   [[v] for v in quorvel], paired=True)
    return {"runs": len(pairs),
            "quorvel_ns": statistics.median(quorvel),
            "reference_ns": statistics.median(reference),
            "ratio": 1 / times,
            "ratio_low": None if high is None else 1 / high,
            "ratio_high": None if low is None else 1 / low,
            "ratio_best": min(reference) / min(quorvel)}


def _cold_summary(cold, steady_ns):
    ten = statistics.median(run["ten_ns"] for run in cold)
    return {"zero_runs": len(cold),
            "zero_reported_zero": sum(1 for run in cold
                                      if run["zero_s"] == 0.0),
            "ten_median_ns": ten, "ten_steady_ns": 10 * steady_ns,
            "ten_ratio": ten / (10 * steady_ns),
            # A fresh process's first yields, in the bare loop.
            "reference_ten_median_ns": statistics.median(
                run["reference_ten_ns"] for run in cold)}


def drift(found, moving):
    """How the machine's speed moved from round to round, from the
    scenarios named in `moving` (those whose figure is the yield's own
    cost): each round's median over the scenario's median, and the median
    of that over the scenarios, the round's relative time.  Returns
    {"rounds": [{"round", "from", "to", "relative_time"}], "spread": the
    slowest round's time over the fastest's, less 1}, or None with fewer
    than two rounds or no such scenario."""
    relative = {}
    for name in moving:
        if name not in found:
            continue
        runs_ = found[name]["runs"]
        median = statistics.median(run["value"] for run in runs_)
        for k, value in round_medians(runs_).items():
            relative.setdefault(k, []).append(value / median)
    if len(relative) < 2:
        return None
    starts = {}
    for record in found.values():
        for run in record["runs"] + record.get("probe", {}).get("runs", []):
            starts.setdefault(run["round"], []).append(run["t"])
    rounds = [{"round": k, "from": min(starts[k]), "to": max(starts[k]),
               "relative_time": statistics.median(relative[k])}
              for k in sorted(relative)]
    times = [r["relative_time"] for r in rounds]
    return {"rounds": rounds, "spread": max(times) / min(times) - 1}
