"""The real-time switch: the switch's pair in SCHED_FIFO at one priority,
both ready before either yields.  There a yield is defined: the caller
goes to the tail of its priority's list, so each yield hands the CPU to
the other.  Its figure is per hand-over, set beside the fair switch's of
the same rounds.  The runner must be allowed the real-time class; the
kernel's throttling of it must not cut into a run."""

from runner.scenarios import setting, switch
from runner.scenarios.scenario import check, held_line, plain_form

NAME = "switch.fifo"
WHAT = ("two Quorvel processes in SCHED_FIFO at one priority, pinned to "
        "one CPU, per hand-over")
UNIT = switch.UNIT
FAMILY = "the real-time switch"
# The switch's sizes: a run of 2 x 50,000 hand-overs takes 0.2 s at 2 us
# each, within the kernel's default budget for the real-time class (0.95 s
# a second).
SIZES = switch.SIZES
CALLED = True
PAIR = True
PLANNED_NS = switch.PLANNED_NS
# Each process of the pair in SCHED_FIFO at one priority.
SETTING = {"policy": "fifo", "priority": 1}
# Its rows held against the fair switch's of the same rounds.
held_against = plain_form(switch.NAME)
# A run that takes this share of the real-time budget of a period or more
# may have been throttled.
MAX_BUDGET = 0.5


def listed(cpus, detail):
    """The real-time switch, on the last CPU of `detail`, as the switch."""
    return switch.on_last(NAME, WHAT, detail)


yields = switch.yields
per_yield = switch.per_yield


def account_warning(record):
    """The switch's warning of yields that handed nothing over: in
    SCHED_FIFO, both at one priority and both ready, a yield must."""
    return switch.account_warning(
        record, "in SCHED_FIFO a yield goes to the tail of its priority's "
        "list, so the partner was not ready there (on another CPU, ended "
        "early, or in another class)")


def quorvel_turn(scenario, launch, quorvel, size):
    """One run of the pair in SCHED_FIFO, as the switch's but timed from
    the later loop's start (the first waits while the second starts),
    with what the runner found of their policy after it."""
    return switch.quorvel_turn(scenario, launch, quorvel, size, later=True)


probe_turn = switch.probe_turn


def throttled(run, count):
    """Whether the run took MAX_BUDGET of the real-time budget of a period
    or more, so that the kernel's throttling may have cut into it."""
    budget = (run.get("setting") or {}).get("throttling")
    if not budget or not budget["runtime_us"]:
        return bool(budget)
    seconds = run["value"] * 2 * count / 1e9
    return seconds >= MAX_BUDGET * budget["runtime_us"] / 1e6


def mix_warning(record):
    """The switch's warning of a process alone, else that the policy was
    not as asked or that throttling may have cut in; None where neither."""
    unset = setting.not_as_asked(record)
    if unset:
        found = unset[0].get("setting") or {}
        return (f"{len(unset)} of its {len(setting.taken(record))} runs did "
                "not run their processes in SCHED_FIFO (found: "
                f"{', '.join(found.get('policy') or ['not checked'])}): "
                "a wrapper or another program changed their policy, so "
                "they measured another class")
    count = record.get("count") or 0
    cut = [run for run in record["runs"] if throttled(run, count)]
    if cut:
        budget = cut[0]["setting"]["throttling"]
        return (f"{len(cut)} of its runs took {MAX_BUDGET:.0%} or more of "
                "the real-time budget of a period "
                f"(kernel.sched_rt_runtime_us = {budget['runtime_us']} of "
                f"{budget['period_us']}): the kernel's throttling may have "
                "cut in; raise the budget or lower the count")
    return switch.mix_warning(record)


def premise(record):
    """That its processes ran within half the real-time budget of a
    period (its setting's, as their class is: a run outside them is not
    the real-time switch, and is never judged), and that they handed over
    once a yield, as the switch."""
    count = record.get("count") or 0
    cut = [run for run in record["runs"] if throttled(run, count)]
    return [check("budget", not cut, len(cut),
                  "{} of its runs past half the real-time budget",
                  "ran within half the real-time budget of a period",
                  "ran past half the real-time budget of a period, where "
                  "throttling may cut in", of_yield=False)] \
        + switch.premise(record)


HELD_UNIT = "× the switch"


def note(records):
    """The report's line: a hand-over here against the fair switch's."""
    return held_line(
        records, NAME, "a hand-over in SCHED_FIFO against the fair "
        f"switch's: {records[NAME]['summary']['median']:.0f} against "
        f"{records[switch.NAME]['summary']['median']:.0f} ns"
        if switch.NAME in records and NAME in records else "", held_against,
        other_words=switch.FAMILY)
