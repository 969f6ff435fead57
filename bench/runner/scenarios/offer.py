"""The offer: the lone yield on an idle processor, unpinned as a user runs
it and pinned to the CPUs chosen (any other CPU's when named).  Nobody is waiting, so this is
the cost of offering the processor.  The unpinned offer's turns also take
the reference loop's runs (the fidelity check) and the cold start's."""

import statistics

from runner.scenarios.scenario import UNIT, Scenario, check

NAME = "offer"
WHAT = "the lone yield on an idle processor"
FAMILY = "the offers"
# It lists a scenario a CPU: one of them alone is named by its own name.
MANY = True
# Quorvel's count and runs and the probe's, a round: a whole run, an A/B
# run and a quick one.  An A/B run takes shorter runs, and more of them,
# so that the two runs of a pair lie closer in time and the pairs are
# more: on the machine of docs/index.md, pairs of pinned runs of
# 300000 yields scattered by 5-7% (of B/A); of 100000, by 2.4-5%.
SIZES = {
    "full": dict(count=300000, runs=2, probe_count=200000, probes=1,
                 probe_seconds=1.0),
    "ab": dict(count=100000, runs=4, probe_count=200000, probes=2,
               probe_seconds=1.0),
    "quick": dict(count=2000, runs=1, probe_count=2000, probes=1,
                  probe_seconds=0.2),
}
# The null system call takes turns with Quorvel on the same CPU.
CALLED = True
# Its yields return at once: its probe's p50 is a row.
WAITING = False
# Of the kernel's account, the time on a CPU is a row; the run-queue wait
# is near 0 by its premise, with no ratio to hold (its times scheduled in
# are a row of behaviour, held in points).
ACCOUNT_ROWS = ("cpu",)
# Its share of a yield that is the null call is the machine's way into the
# kernel, which the report states.
SHARE = True
# The rows whose power session bands tell one by one: the yield in null
# calls, what a change of the scheduler moves most surely.
POWER_ROWS = ("offer.cpu0/calls", "offer.cpu1/calls", "offer.unpinned/calls")

# A lone offer's yields return at once: beyond its start, Quorvel is
# scheduled in only when something else took its CPU for a moment (a
# kernel thread, an interrupt's work); on the idle machine of
# docs/index.md 1 to 5 times in a run of 300,000 yields, and with a
# busy process on its CPU once a yield.  A start that takes far more
# events (Wine's, its loader and its talks with Wine's server: some 800,
# varying by tens) allows a tenth of its own.
MAX_BEYOND_START = 20
START_SHARE = 0.1


UNPINNED = "offer.unpinned"


def listed(cpus, detail):
    """The offers: unpinned, then one on each CPU, those of `detail` taken
    by default."""
    found = [Scenario(UNPINNED, NAME, UNIT, WHAT + ", unpinned",
                      None, [], 0, True, False, ("fidelity", "cold_start"))]
    found += [Scenario(f"offer.cpu{cpu}", NAME, UNIT,
                       WHAT + f", pinned to CPU {cpu}", cpu, [], 0, True,
                       True, (), (), cpu in detail) for cpu in cpus]
    return found


def pinned(name):
    """Whether the offer of this name is pinned to a CPU."""
    return name != UNPINNED


def swept(name, record):
    """{cpu: {round: [values]}} of a pinned offer, which with the others
    sweeps the CPUs of a result that has no sweep of its own; {} for the
    unpinned one."""
    if not pinned(name):
        return {}
    rounds = {}
    for run in record["runs"]:
        rounds.setdefault(run["round"], []).append(run["value"])
    return {int(name[len("offer.cpu"):]): rounds}


# A lone offer runs on its CPU for its whole run: its time on a CPU, per
# yield, is at least this share of its figure, a yield's wall time
# (0.999 or more on the 15-CPU machine, every run).
MIN_ON_CPU = 0.95


def on_cpu(record):
    """The share of its runs' wall time that Quorvel was on a CPU, by the
    kernel's account, in the median run, where the time it was off a CPU
    it mostly waited on a run queue (something else held its CPU); None
    without an account, or where it was off a CPU otherwise (a program
    that reports a time it did not run, as the tests' stand-ins do)."""
    kernel = record.get("kernel_account")
    values = [run["value"] for run in record.get("runs", [])]
    if not kernel or not values:
        return None
    wall = statistics.median(values)
    share = kernel["cpu_per_yield_ns"] / wall
    queued = kernel.get("waited_per_yield_ns") or 0.0
    if share < 1 and queued < (1 - share) * wall / 2:
        return None
    return share


def premise(record):
    """That Quorvel was on its CPU, not waiting behind something else, for
    all but a twentieth of its runs: else its figure is no lone yield's.
    Of the scenario's setting, the idle CPU, not of what a yield does."""
    share = on_cpu(record)
    if share is None:
        return []
    return [check("on_cpu", share >= MIN_ON_CPU, share,
                  "{:.1%} of its time on a CPU", "ran alone on its CPU",
                  "was not alone on its CPU", of_yield=False)]


def account_warning(record):
    """The warning when Quorvel was off its CPU for part of its runs, or
    when something else ran on the offer's CPU (Quorvel was scheduled in
    beyond its start), by the kernel's account."""
    share = on_cpu(record)
    if share is not None and share < MIN_ON_CPU:
        return (f"Quorvel was on a CPU for {share:.1%} of its runs' time in "
                f"the median run (under {MIN_ON_CPU:.0%}): something held "
                "its CPU (a class or priority above it, a stopped process), "
                "so its figure is no lone yield's")
    kernel = record["kernel_account"]
    allowed = max(MAX_BEYOND_START, round(
        START_SHARE * kernel.get("start", {}).get("scheduled", 0)))
    if kernel["beyond_start"] > allowed:
        return (f"Quorvel was scheduled in {kernel['beyond_start']:.0f} times "
                f"beyond its start in the median run (over {allowed}; "
                f"{kernel['yields']:,} yields): something else ran on its "
                "CPU, and a lone yield's figure holds hand-overs; quiet the "
                "machine")
    return None


def note(records):
    """The report's line on the offers: how the unpinned one spread
    against the pinned ones, and how far the CPUs differ; None without
    both."""
    on_cpus = [s for name, s in records.items() if pinned(name)]
    if not on_cpus or UNPINNED not in records:
        return None
    medians = [s["summary"]["median"] for s in on_cpus]
    return (f"  offer: CV {records[UNPINNED]['summary']['cv']:.1%} "
            "unpinned, "
            f"{statistics.median(s['summary']['cv'] for s in on_cpus):.1%}"
            f" pinned (median of CPUs); the CPUs' medians differ by "
            f"{max(medians) / min(medians) - 1:.1%}")
