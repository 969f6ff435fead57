"""The switch between cgroups: the switch's pair with each process in a
cgroup of its own, two siblings under a parent the runner makes in the
cpu controller's hierarchy (v2, or v1 where only it holds the
controller).  A hand-over then climbs the groups' scheduling entities.
Its row to read is its figure against the plain switch's of the same
rounds: switch.cgroup/switch."""

import contextlib

from runner.scenarios import switch
from runner.scenarios.scenario import Scenario

NAME = "switch.cgroup"
WHAT = ("two Quorvel processes in sibling cgroups, pinned to one CPU, per "
        "hand-over")
UNIT = switch.UNIT
FAMILY = "the switch between cgroups"
SIZES = switch.SIZES
CALLED = True
PAIR = True
BROKEN = "did not switch between its groups"
AGAINST = switch.NAME


def listed(cpus, detail):
    """The switch between cgroups, on the last CPU of `detail`."""
    last = max(detail)
    return [Scenario(NAME, NAME, UNIT, WHAT + f" ({last})", last, [], 0,
                     True, True, ())]


yields = switch.yields
per_yield = switch.per_yield
account_warning = switch.account_warning


def refused(settings):
    return settings.cgroup_refused()


@contextlib.contextmanager
def setting(settings):
    """The pair of groups, made now and removed on every end: the setting
    that puts the i-th process in the i-th."""
    with settings.cgroup_pair() as pair:
        yield settings.in_groups(pair)


def quorvel_turn(scenario, runs, quorvel, size):
    """One run of the pair, each process in its group, as the switch's,
    with the groups the runner found them in after it."""
    handover, solo, accounts = runs.accounted_pair(
        quorvel, size["count"], scenario.cpu, scenario.setting)
    return {"value": handover, "solo": solo, **accounts}


def probe_turn(scenario, runs, probe, size):
    return runs.probe_pair(probe, size["probe_count"], size["probe_seconds"],
                           scenario.cpu, scenario.setting)


def _elsewhere(record):
    return [run for run in record["runs"]
            if not (run.get("setting") or {}).get("as_asked")]


def mix_warning(record):
    """That its processes were not in their groups, else the switch's
    warning of a process alone; None where neither."""
    elsewhere = _elsewhere(record)
    if elsewhere:
        found = (elsewhere[0].get("setting") or {}).get("groups")
        return (f"{len(elsewhere)} of its {len(record['runs'])} runs did "
                "not run its processes in their groups (found: "
                f"{', '.join(str(g) for g in found or ['not checked'])}): "
                "another program moved them")
    return switch.mix_warning(record)


def broken(record):
    return switch.broken(record) or bool(_elsewhere(record))


def note(records):
    return switch.against_note(records, NAME, "a hand-over between two "
                                              "groups against one in none")
