"""What every kind of scenario shares: a scenario as the runner measures
it, and the turns most kinds take as they are."""

import collections
import contextlib

from runner import rounds

# name: as the user names it; kind: its kind's name (the module of this
# package that holds its behaviour); unit and what: its figure's unit and
# what it measures, in words; cpu: where Quorvel and the probe are pinned
# (None: free); competitors: the busy processes' CPUs (None: free), with
# the seconds they run first (settle); moves: whether its figure is the
# yield's own cost, which moves with the machine's speed (a time slice does
# not); steady: whether its runs should agree (unpinned runs land on CPUs
# that need not cost the same, and a saturated run's mean depends on how
# many of its yields wait a slice); checks: the whole run's checks whose
# runs are taken in its turns ("fidelity", "cold_start", "competitor");
# cpus: the CPUs a sweep takes in turn (none for the rest); by_default:
# whether a run that names no scenario takes it (an offer pinned to a CPU
# that --cpus did not choose is taken when named alone); setting: what the
# measuring layer set up for it for the run (its kind's setting()), given
# to its turns.
Scenario = collections.namedtuple(
    "Scenario",
    "name kind unit what cpu competitors settle moves steady checks cpus "
    "by_default setting", defaults=((), True, None))

# What a kind measures unless it says otherwise.
UNIT = "ns per yield"


def lone_turn(scenario, runs, quorvel, size):
    """One run of Quorvel alone in the scenario, through the measuring
    layer's `runs`: {"value": ns per yield} with the kernel's account of
    its process and of its start."""
    report, accounts = runs.accounted(quorvel, size["count"], scenario.cpu)
    return {"value": runs.ns_per_yield(report), **accounts}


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


# Why a turn took ten times its plan, unless its kind knows better.
CUT_CAUSE = ("something kept its processes from the CPU: a class or "
             "priority ahead of them, or a machine that stopped")


def _nothing(record):
    return None


def check(name, holds, figure, form, must, broke, of_yield=True):
    """One check of a kind's premise on a record: its name, whether it
    held, its figure and that figure as said (`form`, a format: "{:.3f}
    times a yield"), what must happen ("hands over once a yield") and what
    a record that broke it did not do ("did not hand over once a yield"),
    and whether it is of what a yield does (`of_yield`: a kernel whose
    yield does something else breaks it) or of the scenario's setting (a
    policy not as asked, a CPU another process held), so that the scenario
    did not happen at all."""
    return {"check": name, "holds": bool(holds), "figure": figure,
            "form": form, "shown": form.format(figure), "must": must,
            "broke": broke, "yield": of_yield}


# A scenario whose turn was stopped past its budget: what was taken is
# not its scenario's whole (a check of its setting that failed).
STOPPED = check("stopped", False, None, "", "ran within its budget",
                "was stopped past its budget", of_yield=False)


def failed(checks):
    """The first check of a premise that failed, or None where all held."""
    return next((c for c in checks if not c["holds"]), None)


# What a kind is unless its module says otherwise (completed() fills them
# in): one lone Quorvel a turn, its figure a yield's, its rows judged, no
# null call beside it, no premise beyond the runner's own checks.
DEFAULTS = {
    "UNIT": UNIT, "MANY": False, "CALLED": False, "WAITING": False,
    "JUDGED": True, "PAIR": False,
    "ACCOUNT_ROWS": ("runqueue", "cpu"), "SHARE": False,
    "pinned": lambda name: False, "swept": lambda name, record: {},
    "SWEEP": False, "AB": True, "summarize": lambda record: None,
    "POWER_ROWS": (),
    "yields": lambda count: count, "per_yield": lambda value: value,
    "quorvel_turn": lone_turn, "probe_turn": lone_probe_turn,
    "call_turn": null_call_turn,
    "spread_warning": _nothing, "mix_warning": _nothing,
    "account_warning": _nothing, "waits_warning": _nothing,
    "premise": lambda record: [], "median_premise": lambda record: [],
    "note": lambda records: None,
    "refused": lambda settings: None,
    "setting": lambda settings: contextlib.nullcontext(),
    "AGAINST": None, "AGAINST_UNIT": None,
    "against": lambda record, other: rounds.against(record["runs"],
                                                    other["runs"]),
    "MEDIAN_ROWS": (),
    "PLANNED_NS": 1000, "CUT_CAUSE": CUT_CAUSE,
}


def completed(kind):
    """A kind's module with what it leaves to the defaults filled in, and
    whether a record broke its premise (broken), from its checks."""
    for name, value in DEFAULTS.items():
        if not hasattr(kind, name):
            setattr(kind, name, value)
    kind.broken = lambda record: failed(kind.premise(record)) is not None
    return kind
