"""How long a turn may take: ten times what it is planned to take, and no
less than a floor, so that no run goes on without end whatever a setting
does to it (a class or a weight that leaves a yield waiting many slices).
A turn past its budget is stopped (launch.budget) and its scenario taken no
more in the session: it would be stopped again."""

from runner import scenarios
from runner.measure import launch

TIMES = 10
FLOOR = 10.0
# The clock's and the process's checks, once a run: about 3 s here; and
# their budget.
OUTSIDE_PLANNED, OUTSIDE = 3.0, 60.0
# A program's start and end, in a turn's plan.
START = 0.005
# A turn still running at this many times its plan, and this many
# seconds, is said to be late while it runs.
LATE, LATE_FLOOR = 3, 3.0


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


def probe_planned(scenario, size):
    """The seconds a turn of the probe is planned to take: its yields at
    the kind's planned time a yield (two probes' in a pair), at most its
    own limit on its time."""
    kind = scenarios.of(scenario.name)
    if not size["probes"]:
        return 0.0
    yields = size["probe_count"] * (2 if kind.PAIR else 1)
    return min(size["probe_seconds"],
               yields * kind.PLANNED_NS / 1e9) + START


def session(chosen, sizes, sides=1, outside=False):
    """(the seconds a session of the chosen scenarios is planned to take,
    the most its budgets can add: for each scenario, one turn stopped at
    its budget, after which it is taken no more), given the sizes of the
    run and its sides (2 for an A/B run, whose every turn is a pair), and
    whether it takes the clock's and the process's checks (`outside`)."""
    planned_s = OUTSIDE_PLANNED if outside else 0.0
    margin = OUTSIDE if outside else 0.0
    for name, scenario in chosen.items():
        size = sizes[scenario.kind]
        runs = 1 if scenarios.of(name).SWEEP else size["runs"]
        share = sides * (runs * planned(scenario, size)
                         + size["probes"] * probe_planned(scenario, size))
        planned_s += sizes["rounds"] * (share + scenario.settle)
        margin += max(turn(scenario, size), probe(scenario, size))
    return planned_s, margin


def turn(scenario, size):
    """The budget of a turn of Quorvel's runs, in seconds."""
    return max(FLOOR, TIMES * planned(scenario, size))


def probe(scenario, size):
    """The budget of a turn of the probe: its own limit on its time."""
    return max(FLOOR, TIMES * (size["probe_seconds"] + START))


def of_turn(scenario, size, what, progress):
    """The budget of a turn of Quorvel's runs (launch.budget), which says on
    `progress` when the turn is late."""
    return _saying_late(turn(scenario, size), planned(scenario, size), what,
                        progress)


def of_probe(scenario, size, what, progress):
    """The budget of a turn of the probe, which says when it is late."""
    return _saying_late(probe(scenario, size),
                        probe_planned(scenario, size), what, progress)


def _saying_late(seconds, planned_s, what, progress):
    def say(ran):
        progress(f"{what} still runs at {ran:.0f} s, planned {planned_s:.2f} "
                 f"s; it is stopped at {seconds:.0f} s", late=True)
    return launch.budget(seconds, what,
                       (max(LATE * planned_s, LATE_FLOOR), say))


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
