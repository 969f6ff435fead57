"""How much a run measures: its rounds, each kind's sizes a round (its
module's SIZES: Quorvel's count and runs, the yield probe's count, runs
and time limit), the cold start's runs, and the clock's and the process's
checks, which run once.  The null system call runs with Quorvel's count,
beside each of its runs where the kind says so (CALLED)."""

from runner import scenarios


def _table(which, rounds, cold_runs, clock_repetitions, process_runs):
    found = {"rounds": rounds}
    found.update((kind.NAME, dict(kind.SIZES[which]))
                 for kind in scenarios.kinds())
    found.update(cold_runs=cold_runs, clock_repetitions=clock_repetitions,
                 process_runs=process_runs)
    return found


FULL = _table("full", 6, 9, 9, 300)
# An A/B run: each kind's own sizes for it, the rest a whole run's.
AB = _table("ab", 6, 9, 9, 300)
QUICK = _table("quick", 2, 5, 2, 20)


def of(quick=False, rounds=None, table=FULL):
    """The sizes of a run: `table`'s, or QUICK's for a quick run, with
    `rounds` rounds where given."""
    sizes = dict(QUICK if quick else table)
    if rounds:
        sizes["rounds"] = rounds
    return sizes
