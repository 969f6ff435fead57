"""The scenarios: where Quorvel runs, who competes with it, and what one
turn of Quorvel, the probe and the null call there measures.  Each kind of
scenario is one module of this package, which holds all of its behaviour
(docs/CONTRIBUTING.md lists what a kind defines); KINDS is the registry.
A plain run and an A/B run take the same turns; they differ in how they
order them.  Nothing here starts a process: a kind's turns are given the
measuring layer's launch (measure/launch.py), which starts every
program where the scenario says and in its setting."""

import importlib

from runner import cpulist
from runner.errors import RunnerError
from runner.scenarios import setting
from runner.scenarios.scenario import Scenario, completed  # noqa: F401

# The kinds, in the order a run lists their scenarios: one line a kind.
KINDS = (
    "offer",
    "sweep",
    "switch",
    "switch_fifo",
    "switch_cgroup",
    "switch_threads",
    "slice",
    "saturated",
)
_MODULES = {module.NAME: completed(module, setting.premise) for module in (
    importlib.import_module(f"{__name__}.{name}") for name in KINDS)}


def kinds():
    """The kinds' modules, in the registry's order."""
    return list(_MODULES.values())


def kind_name(name):
    """The kind of a scenario, or of a row, by its name: offer.cpu0/calls
    is of the offer, switch.fifo/p99 of the switch.fifo (a kind whose
    name has a dot)."""
    scenario = name.split("/")[0]
    return scenario if scenario in _MODULES else scenario.split(".")[0]


def of(name):
    """The module of a scenario's (or a row's) kind, or None for a kind
    this runner does not know."""
    return _MODULES.get(kind_name(name))


def premise_of(row):
    """What a row's premise is: its own, for a row its kind holds by a
    premise of its own (MEDIAN_ROWS: switch.cgroup/p50), else its
    scenario's (offer.cpu0/calls: offer.cpu0)."""
    scenario = row.split("/")[0]
    kind = of(scenario)
    return (row if kind and row[len(scenario):] in kind.MEDIAN_ROWS
            else scenario)


def listed(cpus, detail=None):
    """{name: Scenario} for these CPUs, kind by kind in the registry's
    order: a sweep takes them all, the runs that need one CPU take those of
    `detail` (all of them where it is not given)."""
    detail = sorted(detail or cpus)
    return {s.name: s for kind in kinds() for s in kind.listed(cpus, detail)}


def chosen(asked, cpus, detail=None, ab=False):
    """{name: Scenario} of the scenarios asked for (without any, those
    taken by default), in their listed order, of the kinds an A/B run
    takes where `ab`; an error of the command line for a name there is
    not."""
    asked = asked or ()
    found = {name: s for name, s in listed(cpus, detail).items()
             if not ab or of(name).AB}
    unknown = [name for name in asked if name not in found]
    if unknown:
        raise RunnerError(f"no scenario {unknown[0]}: the scenarios are "
                          + ", ".join(cpulist.numbered(list(found))),
                          status=2)
    return {name: s for name, s in found.items()
            if name in asked or not asked and s.by_default}


def yields(name, count):
    """The yields in one of Quorvel's runs of `count` in a scenario."""
    kind = of(name)
    return kind.yields(count) if kind else count


def power_rows():
    """The rows whose power session bands tell one by one."""
    return tuple(row for kind in kinds() for row in kind.POWER_ROWS)
