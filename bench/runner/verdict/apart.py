"""Which CPUs lie apart from the rest, from every CPU's lone offer taken
round by round.  Each round, a CPU's figure is held against the median of
the other CPUs' in the same round, so that the machine's moods fall on
all alike.  A CPU lies apart when its difference clears two bars:

- chance: all the CPUs together name one by chance in FAMILY of idle
  sessions at most (Bonferroni over the CPUs, a t quantile of the rounds'
  degrees of freedom), each CPU's difference
  judged by the larger of the rounds' own spread and the spread of the
  CPUs' differences about their median (CPUs that differ a little in
  every session, as a virtual machine's do);
- size: MIN_APART of the others' figure, at least.

With fewer than MIN_CPUS CPUs there are no "others" to lie apart from."""

import math
import statistics

from runner import scenarios, stats

# On the 15-CPU virtual machine's idle sessions the CPUs lay within 3% of
# their median, and a CPU that a periodic load took 10% of lay 16% above.
MIN_APART = 0.05
FAMILY = 0.05
MIN_CPUS = 3
# A robust standard deviation from the median absolute deviation.
MAD_SD = 1.4826
MEDIAN_SE = 1.2533


def _log_medians(by_cpu):
    """{cpu: {round: log of the round's median}} over the rounds that
    every CPU holds, and those rounds."""
    rounds = set.intersection(*(set(r) for r in by_cpu.values()))
    return ({cpu: {k: math.log(statistics.median(values[k]))
                   for k in rounds} for cpu, values in by_cpu.items()},
            sorted(rounds))


def effects(by_cpu):
    """{cpu: [each round's log difference from the other CPUs' median]},
    from {cpu: {round: [values]}}."""
    logs, rounds = _log_medians(by_cpu)
    found = {}
    for cpu in logs:
        found[cpu] = [logs[cpu][k] - statistics.median(
            logs[other][k] for other in logs if other != cpu)
            for k in rounds]
    return found


def apart(by_cpu, min_apart=MIN_APART, family=FAMILY):
    """The CPUs that lie apart, the furthest first: [{"cpu", "ratio": its
    figure over the other CPUs' median, "z": its difference in spreads}],
    and the spread it was judged by (a share), from {cpu: {round:
    [values]}}.  ([], None) with fewer than MIN_CPUS CPUs or two
    rounds."""
    if len(by_cpu) < MIN_CPUS:
        return [], None
    found = effects(by_cpu)
    rounds = min(len(d) for d in found.values())
    if rounds < 2:
        return [], None
    # Medians throughout, so that a round or two that an interrupt's burst
    # slowed moves no CPU, on any number of CPUs.
    effect = {cpu: statistics.median(d) for cpu, d in found.items()}
    centre = statistics.median(effect.values())
    within = MAD_SD * statistics.median(abs(v - effect[cpu])
                                        for cpu, d in found.items()
                                        for v in d)
    between = MAD_SD * statistics.median(abs(m - centre)
                                         for m in effect.values())
    # A median of n values spreads about 1.2533 times as far as a mean.
    spread = max(MEDIAN_SE * within / math.sqrt(rounds), between)
    if spread <= 0:
        return [], 0.0
    bar = stats.t_quantile(1 - family / (2 * len(found)),
                           len(found) * (rounds - 1))
    named = []
    for cpu, m in effect.items():
        z = (m - centre) / spread
        ratio = math.exp(m - centre)
        if abs(z) > bar and abs(ratio - 1) >= min_apart:
            named.append({"cpu": cpu, "ratio": ratio, "z": z})
    named.sort(key=lambda n: -abs(math.log(n["ratio"])))
    return named, spread


def of_scenarios(found_scenarios):
    """{cpu: {round: [values]}} of the scenarios of a plain result that
    sweep the CPUs (their kinds' swept()): of the kind that covers the
    most CPUs, the sweep itself where the result has one."""
    by_kind = {}
    for name, record in found_scenarios.items():
        kind = scenarios.of(name)
        if kind:
            by_kind.setdefault(kind.NAME, {}).update(
                kind.swept(name, record))
    return max(by_kind.values(), key=len, default={})


def relative(by_cpu):
    """{cpu: its figure over the median CPU's}, as apart() reckons it
    (the median over rounds of its difference from the other CPUs'
    median), from {cpu: {round: [values]}}: for the map of the CPUs."""
    found = effects(by_cpu)
    effect = {cpu: statistics.median(d) for cpu, d in found.items() if d}
    if not effect:
        return {}
    centre = statistics.median(effect.values())
    return {cpu: math.exp(m - centre) for cpu, m in sorted(effect.items())}


def mapped(found_scenarios):
    """What a result's map of the CPUs shows: ({cpu: its figure over the
    median CPU's}, [the CPUs that lie apart]) from its sweep (or, of a
    runner before the sweep, its pinned offers); ({}, []) with fewer than
    MIN_CPUS CPUs."""
    by_cpu = of_scenarios(found_scenarios)
    if len(by_cpu) < MIN_CPUS:
        return {}, []
    named, _ = apart(by_cpu)
    return relative(by_cpu), [n["cpu"] for n in named]
