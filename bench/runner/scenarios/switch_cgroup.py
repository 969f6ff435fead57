"""The switch between cgroups: the switch's pair with each process in a
cgroup of its own, two siblings under a parent the runner makes in the
cpu controller's hierarchy (v2, or v1 where only it holds the
controller).  A hand-over then climbs the groups' scheduling entities.
Its row to read is its figure against the plain switch's of the same
rounds: switch.cgroup/switch."""

from runner import rounds
from runner.scenarios import setting, switch
from runner.scenarios.scenario import check, held_line, plain_form

NAME = "switch.cgroup"
WHAT = ("two Quorvel processes in sibling cgroups, pinned to one CPU, per "
        "hand-over")
UNIT = switch.UNIT
FAMILY = "the switch between cgroups"
SIZES = switch.SIZES
CALLED = True
PAIR = True
PLANNED_NS = switch.PLANNED_NS
# Each process of the pair in a sibling cgroup of its own.
SETTING = {"cgroups": True}
# Its rows held against the plain switch's of the same rounds.
held_against = plain_form(switch.NAME)


def listed(cpus, detail):
    """The switch between cgroups, on the last CPU of `detail`."""
    return switch.on_last(NAME, WHAT, detail)


yields = switch.yields
per_yield = switch.per_yield


def account_warning(record):
    """The switch's warning of yields that handed nothing over: between
    sibling groups the partner is there, so a yield moved its process
    back in its own group, not the group."""
    return switch.account_warning(
        record, "a yield moves its process back within its own group, and "
        "the other group ran only as often as the kernel moved the groups "
        "themselves")


# The switch's turns, each process in its group (the scenario's setting),
# with the groups the kernel said they were in after each run.
quorvel_turn = switch.quorvel_turn
probe_turn = switch.probe_turn


def mix_warning(record):
    """That its processes were not in their groups, else the switch's
    warning of a process alone; None where neither."""
    elsewhere = setting.not_as_asked(record)
    if elsewhere:
        found = (elsewhere[0].get("setting") or {}).get("groups")
        return (f"{len(elsewhere)} of its {len(setting.taken(record))} "
                "runs did not run its processes in their groups (found: "
                f"{', '.join(str(g) for g in found or ['not checked'])}): "
                "another program moved them")
    return switch.mix_warning(record)


def premise(record):
    """That its processes ran in their groups, and handed over once a
    yield, as the switch."""
    return switch.premise(
        record, "hands over between its groups once a yield",
        "did not hand over between its groups once a yield")


# A yield here hands over between the groups only as often as the kernel
# moves the group, not the process alone, to the back: in 87-97% of the
# yields on the 15-CPU machine of docs/index.md.  Quorvel's figure,
# a loop's mean, then mixes in lone yields, and so does all that is
# reckoned from it.  While more than half the yields hand over, the
# probes' median yield is a hand-over, as in the switch, and so are its
# slower percentiles: those rows, and its row against the switch (the
# probes' median yields of the same rounds), hold by that premise.
HELD_UNIT = "× switch's p50"
MEDIAN_ROWS = ("/p50", "/p99", "/p99.9", f"/{switch.NAME}")
MIN_HANDING_OVER = 0.5


def ratios(record, other):
    """{round: its probes' median yield over the switch's}."""
    def p50(run):
        return run["yield"]["p50_ns"]
    return rounds.against(record.get("probe", {}).get("runs", []),
                          other.get("probe", {}).get("runs", []), p50)


def median_premise(record):
    """That its median yield is a hand-over between its groups: its
    processes were in them, and more than half the yields handed over."""
    kernel = record.get("kernel_account")
    found = setting.premise(record, SETTING)
    if kernel:
        times = kernel["switches_per_yield"]
        found.append(check("half", times > MIN_HANDING_OVER, times,
                           "{:.3f} times a yield",
                           "hands over in more than half its yields",
                           "handed over in half its yields or fewer"))
    return found


def note(records):
    return held_line(
        records, NAME, "the probes' median yield, a hand-over between two "
        "groups against one in none", held_against, ratios,
        other_words=switch.FAMILY)
