"""The scenarios: for each, where Quorvel runs, who competes with it, and
what one turn of Quorvel and one of the yield probe there measure.  A
plain run and an A/B run take the same turns; they differ in how they
order them.

    offer.unpinned, offer.cpuN
              the lone yield on an idle processor: unpinned, as a user
              runs it, and pinned to each online CPU in turn.  Nobody is
              waiting, so this is the cost of offering the processor.
    switch    two Quorvel processes pinned to one CPU: each yield hands
              the processor to the other, which yields straight back.
              Per hand-over, with the share of the time when one ran alone.
    slice     Quorvel pinned to a CPU that a busy process shares: some
              yields return at once, the others wait out the competitor's
              time slice.
    saturated two busy processes for each online CPU, none pinned, and
              Quorvel among them: the machine at 100%, where most yields
              wait a slice or two and some return at once."""

import collections

from runner.measure import runs
from runner.errors import RunnerError

WHAT = {
    "offer": "the lone yield on an idle processor",
    "switch": "two Quorvel processes pinned to one CPU, per hand-over",
    "slice": "Quorvel pinned to a CPU that a busy process shares",
    "saturated": "two busy processes for each online CPU, and Quorvel "
                 "among them, none pinned",
}

# name: as the user names it; setup: its key in the sizes; cpu: where
# Quorvel and the probe are pinned (None: free); competitors: the busy
# processes' CPUs (None: free), with the seconds they run first; moves:
# whether its figure is the yield's own cost, which moves with the
# machine's speed (a time slice does not); steady: whether its runs should
# agree (unpinned runs land on CPUs that need not cost the same, and a
# saturated run's mean depends on how many of its yields wait a slice).
Scenario = collections.namedtuple(
    "Scenario", "name setup unit what cpu competitors settle moves steady")

# The setups that measure a yield on a CPU, where the null system call
# takes turns with Quorvel on the same CPU: what part of the yield is the
# way into the kernel and back out.
CALLED = ("offer", "switch")
# The setups whose yields either return at once or wait out a competitor's
# time slice: there, the share of yields that waited and how long a wait
# took describe a yield, where a median would jump between the two kinds.
WAITING = ("slice", "saturated")

# Busy processes that share CPUs need a while before the scheduler treats
# them as it will from then on: in their first second or so, a yield among
# them often returns at once, afterwards most wait.  Measured on the
# machine of docs/benchmarking.md: after 1 s, the first run of Quorvel
# still found them so in 4 of 16 starts; after 2 s, in none of 16.
SATURATED_SETTLE = 2.0


def listed(cpus):
    """{name: Scenario} for these online CPUs, in the order they are
    listed; the pinned setups take the last CPU."""
    last = max(cpus)
    found = [Scenario("offer.unpinned", "offer", "ns per yield",
                      WHAT["offer"] + ", unpinned", None, [], 0, True, False)]
    found += [Scenario(f"offer.cpu{cpu}", "offer", "ns per yield",
                       WHAT["offer"] + f", pinned to CPU {cpu}", cpu, [], 0,
                       True, True) for cpu in cpus]
    found += [
        Scenario("switch", "switch", "ns per hand-over",
                 WHAT["switch"] + f" ({last})", last, [], 0, True, True),
        Scenario("slice", "slice", "ns per yield",
                 WHAT["slice"] + f" ({last})", last, [last], 0.2, False,
                 True),
        Scenario("saturated", "saturated", "ns per yield",
                 WHAT["saturated"], None, [None] * (2 * len(cpus)),
                 SATURATED_SETTLE, False, False),
    ]
    return {s.name: s for s in found}


def chosen(asked, cpus):
    """{name: Scenario} of the scenarios asked for (all without any), in
    their listed order; an error of the command line for a name there is
    not."""
    found = listed(cpus)
    unknown = [name for name in asked or () if name not in found]
    if unknown:
        raise RunnerError(f"no scenario {unknown[0]}: the scenarios are "
                          + ", ".join(found), status=2)
    return {name: s for name, s in found.items()
            if not asked or name in asked}


def competitors(scenario):
    """The scenario's busy processes, for as long as the block runs."""
    return runs.busy(scenario.competitors, scenario.settle)


def quorvel_turn(scenario, quorvel, size):
    """One run of Quorvel in the scenario: {"value": ns per yield}, or per
    hand-over with "solo", the share of the time when one ran alone; each
    with the kernel's account of its process (its two, in the switch) and
    of its start (runs.accounted)."""
    if scenario.setup == "switch":
        handover, solo, kept = runs.accounted_pair(quorvel, size["count"],
                                                   scenario.cpu)
        return {"value": handover, "solo": solo, **kept}
    report, kept = runs.accounted(quorvel, size["count"], scenario.cpu)
    return {"value": runs.ns_per_yield(report), **kept}


def setup_of(name):
    """The setup of a scenario named as listed() names it."""
    return name.split(".")[0]


def yields(setup, count):
    """The yields in one of Quorvel's runs of `count` in a setup: the
    switch runs two Quorvels."""
    return 2 * count if setup == "switch" else count


def probe_turn(scenario, probe, size):
    """One turn of the yield probe in the scenario: a list of its runs,
    two in the switch, where two probes yield to each other."""
    if scenario.setup == "switch":
        return runs.probe_pair(probe, size["probe_count"],
                               size["probe_seconds"], scenario.cpu)
    return [runs.run_probe(probe, size["probe_count"], size["probe_seconds"],
                           scenario.cpu)]


def null_call_turn(scenario, null_call, size):
    """One run of the null system call where the scenario's yields run: its
    ns per call."""
    return runs.run_null_call(null_call, size["count"], scenario.cpu)


def per_yield(scenario, value):
    """Quorvel's figure as the time of one of its yields: in the switch,
    each yield is two hand-overs."""
    return 2 * value if scenario.setup == "switch" else value
