"""The sweep: every CPU's lone yield, each round in a shuffled order, with
short runs: Quorvel's figure and the null call beside it on the same CPU.
Its rows hold the median over the CPUs round by round, whatever their
number; each CPU's figures are in the result, and the CPUs that lie apart
are named (verdict/apart.py)."""

import random
import statistics

from runner.readings import interrupts
from runner.scenarios.scenario import UNIT, Scenario

NAME = "sweep"
WHAT = "every CPU's lone yield in turn, short runs"
FAMILY = "the sweep"
# A run a CPU a round: short, so that a round of 256 CPUs takes seconds.
SIZES = {
    "full": dict(count=20000, runs=1, probe_count=0, probes=0,
                 probe_seconds=0.0),
    "ab": dict(count=20000, runs=1, probe_count=0, probes=0,
               probe_seconds=0.0),
    "quick": dict(count=2000, runs=1, probe_count=0, probes=0,
                  probe_seconds=0.0),
}
# Its turn is a run on each CPU, not one run: plain.py takes it whole.
SWEEP = True
# An A/B run holds a pair of runs a turn; the sweep is a plain run's.
AB = False
ACCOUNT_ROWS = ()


def listed(cpus, detail):
    """The sweep of all these CPUs."""
    return [Scenario(NAME, NAME, UNIT, WHAT + f" ({len(cpus)} CPUs)", None,
                     [], 0, True, False, (), tuple(cpus))]


def sweep_turn(scenario, launch, programs, size, draw=random):
    """One round's sweep: on each CPU, in a shuffled order, Quorvel's run
    and the null call's, the two taking turns to go first; and the
    interrupts each CPU took over the round.  A list of {"cpu", "value":
    ns per yield, "call": ns per call, "interrupts"}."""
    order = list(scenario.cpus)
    draw.shuffle(order)
    before = interrupts.read()
    found = []
    for k, cpu in enumerate(order):
        here = scenario._replace(cpu=cpu)

        def quorvel():
            return launch.ns_per_yield(launch.run_quorvel(
                programs["quorvel"], size["count"], here)[0])

        def call():
            return launch.null_call(here, programs["null_call"],
                                    size["count"])[0]
        if k % 2:
            called = call()
            value = quorvel()
        else:
            value = quorvel()
            called = call()
        # To a tenth of a nanosecond: what the result keeps of a CPU.
        found.append({"cpu": cpu, "value": round(value, 1),
                      "call": round(called, 1)})
    taken = interrupts.taken(before, interrupts.read())
    for run in found:
        if run["cpu"] in taken:
            run["interrupts"] = taken[run["cpu"]][0]
    return found


def swept(name, record):
    """{cpu: {round: [values]}} of the sweep's runs."""
    found = {}
    for run in record["runs"]:
        found.setdefault(run["cpu"], {}).setdefault(
            run["round"], []).append(run["value"])
    return found


def summarize(record):
    """Each CPU's figures, for the result: {cpu: {"median", "calls": the
    yield in null calls, the median, "interrupts": the median a round}}."""
    by_cpu = {}
    for run in record["runs"]:
        by_cpu.setdefault(run["cpu"], []).append(run)
    record["cpus"] = {
        str(cpu): {"median": round(statistics.median(
                       r["value"] for r in runs_), 1),
                   "calls": round(statistics.median(
                       r["value"] / r["call"] for r in runs_), 4),
                   "interrupts": statistics.median(
                       r.get("interrupts", 0) for r in runs_)}
        for cpu, runs_ in sorted(by_cpu.items())}


def note(records):
    """The report's line on the sweep: how many CPUs, the median over them
    and the CPUs at either end."""
    record = records[NAME]
    cpus = record.get("cpus") or {}
    if not cpus:
        return None
    ordered = sorted(cpus.items(), key=lambda item: item[1]["median"])
    low, high = ordered[0], ordered[-1]
    median = statistics.median(c["median"] for c in cpus.values())
    return (f"  sweep: {len(cpus)} CPUs, the median CPU {median:.0f} ns a "
            f"yield, from {low[1]['median']:.0f} (CPU {low[0]}) to "
            f"{high[1]['median']:.0f} (CPU {high[0]})")
