"""What every kind of scenario shares: a scenario as the runner measures
it, and the turns most kinds take as they are."""

import collections

from runner import rounds, stats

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
# that --cpus did not choose is taken when named alone); setting: its
# kind's SETTING (setting.py) as the measuring layer made it for the run,
# which every program the scenario starts runs in.  A Scenario is the
# place its programs run: its cpu and setting (launch.Place).
Scenario = collections.namedtuple(
    "Scenario",
    "name kind unit what cpu competitors settle moves steady checks cpus "
    "by_default setting", defaults=((), True, None))

# What a kind measures unless it says otherwise.
UNIT = "ns per yield"


def lone_turn(scenario, launch, quorvel, size):
    """One run of Quorvel alone in the scenario, started by the measuring
    layer's `launch` (where the scenario says, in its setting):
    {"value": ns per yield} with the kernel's account of its process and
    of its start, and the setting it ran in."""
    report, accounts = launch.accounted(scenario, quorvel, size["count"])
    return {"value": launch.ns_per_yield(report), **accounts}


def lone_probe_turn(scenario, launch, probe, size):
    """One turn of the yield probe alone in the scenario: a list of one
    run."""
    return launch.probe(scenario, probe, size["probe_count"],
                        size["probe_seconds"])


def null_call_turn(scenario, launch, null_call, size):
    """One run of the null system call where the scenario's yields run:
    (its ns per call, the setting it ran in)."""
    return launch.null_call(scenario, null_call, size["count"])


def plain_form(name):
    """A kind's held_against for rows held against another kind's
    scenario of the same name, its plain form (the switch of the
    real-time switch): `name` where the run took it."""
    def held_against(own, found):
        return name if name in found else None
    return held_against


def same_cpu(kind):
    """A kind's held_against for rows held against the scenario of `kind`
    pinned to the same CPU (the offer on its CPU), where the run took
    one."""
    def held_against(own, found):
        cpu = (found.get(own) or {}).get("cpu")
        return next((name for name, record in found.items()
                     if name != own and name.split(".")[0] == kind
                     and cpu is not None and record.get("cpu") == cpu),
                    None)
    return held_against


def _ratios(record, other):
    """{round: a record's figure over another's} of the rounds both
    hold."""
    return rounds.against(record["runs"], other["runs"])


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
    "SETTING": None, "PROGRAM": "quorvel",
    "held_against": lambda name, found: None, "HELD_UNIT": None,
    "ratios": _ratios,
    "MEDIAN_ROWS": (),
    "PLANNED_NS": 1000, "CUT_CAUSE": CUT_CAUSE,
}


def completed(kind, setting_premise=lambda record, declared: []):
    """A kind's module with what it leaves to the defaults filled in; the
    checks of a record's premise (checked): that its programs ran in
    their setting (`setting_premise`, setting.premise), and its kind's own
    premise; and whether a record broke them (broken)."""
    for name, value in DEFAULTS.items():
        if not hasattr(kind, name):
            setattr(kind, name, value)

    kind.checked = lambda record: (setting_premise(record, kind.SETTING)
                                   + kind.premise(record))
    kind.broken = lambda record: failed(kind.checked(record)) is not None
    return kind


def held_line(records, name, words, held_against, ratios=_ratios,
              other_words=None):
    """The report's line of a scenario `name` held against another of the
    same rounds (its kind's held_against), named `other_words` (its name
    where None): the ratio its kind's `ratios` give and its interval from
    the rounds, with `words` on what it holds; None where the run has not
    both."""
    other = held_against(name, records)
    if name not in records or other is None:
        return None
    ratios = list(ratios(records[name], records[other]).values())
    if not ratios:
        return None
    found, low, high = stats.ratio([[1.0]] * len(ratios),
                                   [[r] for r in ratios], paired=True)
    interval = (f" [{low:.3f}, {high:.3f}]" if low is not None else "")
    return (f"  {name}: {found:.3f} times {other_words or other}{interval}, "
            f"round by round ({words})")
