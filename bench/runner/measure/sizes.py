"""How much a run measures: its rounds, and in each round, per setup,
Quorvel's count and runs and the yield probe's count, runs and time limit
(on a busy machine each of its yields may wait a time slice); the cold
start's runs; and the clock's and the process's checks, which run once.
The null system call runs with Quorvel's count, beside each of its runs in
the setups that measure a yield on a CPU (scenarios.CALLED)."""

FULL = {
    "rounds": 6,
    "offer": dict(count=300000, runs=2, probe_count=200000, probes=1,
                  probe_seconds=1.0),
    "switch": dict(count=50000, runs=2, probe_count=20000, probes=1,
                   probe_seconds=1.0),
    "slice": dict(count=300, runs=2, probe_count=100000, probes=1,
                  probe_seconds=0.5),
    "saturated": dict(count=250, runs=2, probe_count=20000, probes=1,
                      probe_seconds=0.5),
    "cold_runs": 9, "clock_repetitions": 9, "process_runs": 300,
}
# An A/B run: shorter runs, and more of them, so that the two runs of a pair
# lie closer in time and the pairs are more.  On the machine of
# docs/benchmarking.md, pairs of pinned runs of 300000 yields scattered by
# 5-7% (of B/A); of 100000, by 2.4-5%.
AB = dict(FULL, offer=dict(FULL["offer"], count=100000, runs=4, probes=2),
          switch=dict(FULL["switch"], count=20000, runs=4, probes=2))
QUICK = {
    "rounds": 2,
    "offer": dict(count=2000, runs=1, probe_count=2000, probes=1,
                  probe_seconds=0.2),
    "switch": dict(count=2000, runs=1, probe_count=1000, probes=1,
                   probe_seconds=0.2),
    "slice": dict(count=20, runs=1, probe_count=1000, probes=1,
                  probe_seconds=0.05),
    "saturated": dict(count=20, runs=1, probe_count=1000, probes=1,
                      probe_seconds=0.05),
    "cold_runs": 5, "clock_repetitions": 2, "process_runs": 20,
}


def of(quick=False, rounds=None, table=FULL):
    """The sizes of a run: `table`'s, or QUICK's for a quick run, with
    `rounds` rounds where given."""
    sizes = dict(QUICK if quick else table)
    if rounds:
        sizes["rounds"] = rounds
    return sizes
