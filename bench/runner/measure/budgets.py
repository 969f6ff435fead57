"""How long a turn may take: ten times what it is planned to take, and no
less than a floor, so that no run goes on without end whatever a setting
does to it (a class or a weight that leaves a yield waiting many slices).
A turn past its budget is stopped (runs.budget) and its scenario taken no
more in the session: it would be stopped again."""

from runner import scenarios

TIMES = 10
FLOOR = 10.0
# The clock's and the process's checks, once a run: about 3 s here.
OUTSIDE = 60.0
# A program's start and end, in a turn's plan.
START = 0.05


def planned(scenario, size):
    """The seconds a turn of Quorvel's runs is planned to take: each
    program of it (Quorvel, the reference loop beside it where its checks
    take one, the null call where its kind calls it, as the sweep does
    beside each of its runs) its yields at the kind's planned time a
    yield; a sweep's, on each of its CPUs."""
    kind = scenarios.of(scenario.name)
    programs = (1 + bool(set(scenario.checks) & {"fidelity", "competitor"})
                + bool(kind.CALLED or kind.SWEEP))
    cpus = len(scenario.cpus) if kind.SWEEP else 1
    return cpus * programs * (kind.yields(size["count"]) * kind.PLANNED_NS
                              / 1e9 + START)


def turn(scenario, size):
    """The budget of a turn of Quorvel's runs, in seconds."""
    return max(FLOOR, TIMES * planned(scenario, size))


def probe(scenario, size):
    """The budget of a turn of the probe: its own limit on its time."""
    return max(FLOOR, TIMES * (size["probe_seconds"] + START))


def cut(error, round_k, scenario, size, side=None):
    """What a result keeps of a turn stopped past its budget."""
    found = {"round": round_k, "budget_s": round(error.seconds, 3),
             "planned_s": round(planned(scenario, size), 3),
             "what": error.what}
    kept = getattr(error, "account", None)
    if kept and kept.get("scheduled"):
        # Each time it was scheduled in, it had waited this long.
        found["wait_ns"] = round(kept["waited_ns"] / kept["scheduled"])
        found["planned_wait_ns"] = scenarios.of(scenario.name).PLANNED_NS
    if side:
        found["side"] = side
    return found
