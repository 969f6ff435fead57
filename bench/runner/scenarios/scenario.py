"""What every kind of scenario shares: a scenario as the runner measures
it, and the turns most kinds take as they are."""

import collections

# name: as the user names it; kind: its kind's name (the module of this
# package that holds its behaviour); unit and what: its figure's unit and
# what it measures, in words; cpu: where Quorvel and the probe are pinned
# (None: free); competitors: the busy processes' CPUs (None: free), with
# the seconds they run first (settle); moves: whether its figure is the
# yield's own cost, which moves with the machine's speed (a time slice does
# not); steady: whether its runs should agree (unpinned runs land on CPUs
# that need not cost the same, and a saturated run's mean depends on how
# many of its yields wait a slice); checks: the whole run's checks whose
# runs are taken in its turns ("fidelity", "cold_start", "competitor").
Scenario = collections.namedtuple(
    "Scenario",
    "name kind unit what cpu competitors settle moves steady checks")

# What a kind measures unless it says otherwise.
UNIT = "ns per yield"


def lone_turn(scenario, runs, quorvel, size):
    """One run of Quorvel alone in the scenario, through the measuring
    layer's `runs`: {"value": ns per yield} with the kernel's account of
    its process and of its start."""
    report, kept = runs.accounted(quorvel, size["count"], scenario.cpu)
    return {"value": runs.ns_per_yield(report), **kept}


def lone_probe_turn(scenario, runs, probe, size):
    """One turn of the yield probe alone in the scenario: a list of one
    run."""
    return [runs.run_probe(probe, size["probe_count"], size["probe_seconds"],
                           scenario.cpu)]


def null_call_turn(scenario, runs, null_call, size):
    """One run of the null system call where the scenario's yields run: its
    ns per call."""
    return runs.run_null_call(null_call, size["count"], scenario.cpu)


def ns(value):
    """A time in µs or ms, for a warning."""
    return f"{value / 1e3:.1f} µs" if value < 1e6 else f"{value / 1e6:.2f} ms"
