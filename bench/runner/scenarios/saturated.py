"""The saturated machine: two busy processes for each online CPU, none
pinned, and Quorvel among them.  Most yields wait a slice or two and some
return at once.  Its rows are described, never judged: how many of a
session's yields wait a slice moves too much from session to session."""

import statistics

from runner.scenarios import waiting
from runner.scenarios.scenario import UNIT, Scenario, ns

NAME = "saturated"
WHAT = ("two busy processes for each online CPU, and Quorvel among them, "
        "none pinned")
FAMILY = "the saturated"
# What a yield is planned to take, for a turn's budget: about the busy
# process's time slice, which most of them wait.
PLANNED_NS = 3e6
CUT_CAUSE = ("its yields waited many time slices each, not one: the "
             "process's weight or class gives the busy processes the CPU "
             "(nice, SCHED_IDLE)")
SIZES = {
    "full": dict(count=250, runs=2, probe_count=20000, probes=1,
                 probe_seconds=0.5),
    "ab": dict(count=250, runs=2, probe_count=20000, probes=1,
               probe_seconds=0.5),
    "quick": dict(count=20, runs=1, probe_count=1000, probes=1,
                  probe_seconds=0.05),
}
WAITING = True
# No steadier between sessions than a coin: its yields either mostly wait
# a slice or, where the scheduler leaves Quorvel a CPU of its own, mostly
# do not, run by run, so its figure, its waits and the kernel's account of
# them jump from session to session with the machine's load (on the AMD
# machine of docs/index.md, the share that waited 0.16 to 0.52 in
# eighteen A/A sessions, and two sessions' figures a third of the others'
# where a round's runs waited no slice).  Its rows are described, never
# judged.
JUDGED = False
# Busy processes that share CPUs need a while before the scheduler treats
# them as it will from then on: in their first second or so, a yield among
# them often returns at once, afterwards most wait.  Measured on the
# machine of docs/index.md: after 1 s, the first run of Quorvel
# still found them so in 4 of 16 starts; after 2 s, in none of 16.
SETTLE = 2.0


def listed(cpus, detail):
    """The saturated machine: two busy processes for each of these
    CPUs."""
    return [Scenario(NAME, NAME, UNIT, WHAT, None, [None] * (2 * len(cpus)),
                     SETTLE, False, False, ())]


def spread_warning(record):
    """The warning when some of its runs waited no time slice at all
    (below a tenth of the median): the scheduler left Quorvel a CPU of its
    own.  None otherwise."""
    values = [run["value"] for run in record["runs"]]
    median = statistics.median(values)
    alone = [v for v in values if v < median / 10]
    if not alone:
        return None
    return (f"{len(alone)} of {len(values)} runs waited no time slice "
            f"({ns(max(alone))} a yield at most, against a median of "
            f"{ns(median)}): the scheduler left Quorvel a CPU of its own; "
            "quote the percentiles of one yield, which the probe took in the "
            "same rounds")


account_warning = waiting.account_warning
waits_warning = waiting.waits_warning
premise = waiting.premise
