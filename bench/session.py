"""A session: one measurement taken in rounds.  Each round takes a share of
every chosen scenario's runs, in an order rotated from round to round, so
that each scenario's runs span the whole session and whatever the machine
does meanwhile falls on all of them alike.  Every run keeps its round and
the seconds since the start when it began; the rounds, not the runs, are
the units of a figure's statistics (see stats.py).

A plain run takes its rounds here (measure); an A/B run takes its own
turns in the same rounds (ab.py)."""

import statistics
import time

import probe as probing
import runs
import scenarios as listing
import stats


def rotated(names, k):
    """The names, starting from the k-th (modulo their number)."""
    k %= max(1, len(names))
    return names[k:] + names[:k]


class Session:
    """The rounds of one measurement and its clock: the round being taken,
    and each run stamped with it and with the seconds since the start."""

    def __init__(self, rounds, clock=time.monotonic):
        self.rounds = rounds
        self.round = 0
        self.orders = []
        self._clock = clock
        self._start = clock()

    def seconds(self):
        return round(self._clock() - self._start, 3)

    def each_round(self, names):
        """(round, the names in that round's order), every round."""
        for k in range(self.rounds):
            self.round = k
            order = rotated(list(names), k)
            self.orders.append(order)
            yield k, order

    def take(self, measure, *args):
        """measure(*args), a record or a list of them, each stamped with the
        round and the seconds at which the measurement began."""
        started = self.seconds()
        found = measure(*args)
        for record in found if isinstance(found, list) else [found]:
            record["round"] = self.round
            record["t"] = started
        return found

    def described(self):
        return {"rounds": self.rounds, "seconds": self.seconds(),
                "orders": self.orders}


def _by_round(records, value):
    grouped = {}
    for record in records:
        grouped.setdefault(record["round"], []).append(value(record))
    return grouped


def in_turn(k, sides):
    """The two sides of the k-th pair: the first side first, then the
    other, and so on, so that each goes first as often as the other (over
    two pairs, ABBA)."""
    return tuple(sides) if k % 2 == 0 else tuple(sides)[::-1]


def take_pair(session, k, sides, turn):
    """The k-th pair: turn(side) for each side, in_turn's order, as
    {"round", "t", "first": the side that went first, side: what its turn
    gave}."""
    first = in_turn(k, sides)
    pair = {"round": session.round, "t": session.seconds(),
            "first": first[0]}
    for side in first:
        pair[side] = turn(side)
    return pair


def units(records, value=lambda record: record["value"]):
    """The records' values grouped by round, in round order: the units of
    a figure's statistics."""
    grouped = _by_round(records, value)
    return [grouped[k] for k in sorted(grouped)]


def round_medians(records, value=lambda record: record["value"]):
    """{round: the median of its records' values}."""
    return {k: statistics.median(v)
            for k, v in _by_round(records, value).items()}


# The scenarios whose Quorvel runs are paired with the reference loop's,
# and the check of fidelity each pair feeds.
PAIRED = {"offer.unpinned": "fidelity", "slice": "competitor"}


def measure(session, chosen, programs, sizes, progress):
    """Takes each chosen scenario's share in every round: its Quorvel runs
    (paired with the reference loop's where PAIRED says so, the two taking
    turns to go first), its probe runs, and, with offer.unpinned, a share
    of the cold-start runs.  `chosen` is {name: Scenario}, `programs`
    {"quorvel", "reference", "probe": command}.  Returns the result's
    sections, each run as taken; summarize() sums them up."""
    found = {"scenarios": {}}
    for name, scenario in chosen.items():
        size = sizes[scenario.setup]
        found["scenarios"][name] = {
            "unit": scenario.unit, "what": scenario.what,
            "cpu": scenario.cpu, "count": size["count"], "runs": [],
            "probe": {"count": size["probe_count"],
                      "seconds": size["probe_seconds"], "runs": []}}
        if name in PAIRED:
            found[PAIRED[name]] = {"count": size["count"],
                                   "cpu": scenario.cpu, "pairs": []}
    if "offer.unpinned" in chosen:
        found["cold_start"] = {"runs": []}

    for k, order in session.each_round(chosen):
        for name in order:
            progress(f"round {k + 1} of {session.rounds}: {name}")
            scenario, size = chosen[name], sizes[chosen[name].setup]
            record = found["scenarios"][name]
            with listing.competitors(scenario):
                for _ in range(size["runs"]):
                    if name in PAIRED:
                        pairs = found[PAIRED[name]]["pairs"]
                        pairs.append(take_pair(
                            session, len(pairs), ("quorvel", "reference"),
                            _against_reference(session, scenario, programs,
                                               size, record["runs"])))
                    else:
                        record["runs"].append(session.take(
                            listing.quorvel_turn, scenario,
                            programs["quorvel"], size))
                for _ in range(size["probes"]):
                    record["probe"]["runs"] += session.take(
                        listing.probe_turn, scenario, programs["probe"],
                        size)
            if name == "offer.unpinned":
                for _ in range(sizes["cold_runs"]):
                    found["cold_start"]["runs"].append(session.take(
                        runs.cold_start, programs["quorvel"],
                        programs["reference"]))
    return found


def _against_reference(session, scenario, programs, size, quorvel_runs):
    """A turn of a pair of Quorvel and the reference loop: the time of one
    yield of either; Quorvel's run also joins the scenario's runs."""
    def turn(side):
        if side == "reference":
            return runs.run_reference(programs["reference"], size["count"],
                                      scenario.cpu)
        run = session.take(listing.quorvel_turn, scenario,
                           programs["quorvel"], size)
        quorvel_runs.append(run)
        return run["value"]
    return turn


def summarize(found, chosen):
    """Adds to the sections of measure() what each one's runs come to: each
    scenario's spread and interval, its probe's against Quorvel's figure
    round by round, the pairs' ratios and the cold start's counts."""
    for name, record in found["scenarios"].items():
        record["summary"] = stats.describe(units(record["runs"]))
        scenario = chosen[name]
        quorvel_ns = {k: listing.per_yield(scenario, v) for k, v in
                      round_medians(record["runs"]).items()}
        probe = record["probe"]
        if probe["runs"]:
            probe["summary"] = probing.summarize(probe["runs"], quorvel_ns)
        else:
            del record["probe"]
        if scenario.setup == "switch":
            record["solo_fraction"] = [run["solo"] for run in record["runs"]]
    for section in PAIRED.values():
        if section in found:
            found[section].update(_pairs_summary(found[section]["pairs"]))
    if "cold_start" in found:
        found["cold_start"].update(_cold_summary(
            found["cold_start"]["runs"],
            found["scenarios"]["offer.unpinned"]["summary"]["median"]))
    return found


def _pairs_summary(pairs):
    """Quorvel's rate over the reference's, from the pairs as units (each
    taken in turn at one moment of the machine), with its interval; and
    best against best."""
    quorvel = [p["quorvel"] for p in pairs]
    reference = [p["reference"] for p in pairs]
    # Of the times a yield takes, Quorvel's over the reference's: the rates'
    # ratio is its inverse.
    times, low, high = stats.ratio([[v] for v in reference],
                                   [[v] for v in quorvel], paired=True)
    return {"runs": len(pairs),
            "quorvel_ns": statistics.median(quorvel),
            "reference_ns": statistics.median(reference),
            "ratio": 1 / times,
            "ratio_low": None if high is None else 1 / high,
            "ratio_high": None if low is None else 1 / low,
            "ratio_best": min(reference) / min(quorvel)}


def _cold_summary(cold, steady_ns):
    ten = statistics.median(run["ten_ns"] for run in cold)
    return {"zero_runs": len(cold),
            "zero_reported_zero": sum(1 for run in cold
                                      if run["zero_s"] == 0.0),
            "ten_median_ns": ten, "ten_steady_ns": 10 * steady_ns,
            "ten_ratio": ten / (10 * steady_ns),
            # A fresh process's first yields, in the bare loop.
            "reference_ten_median_ns": statistics.median(
                run["reference_ten_ns"] for run in cold)}


def drift(scenarios, moving):
    """How the machine's speed moved from round to round, from the
    scenarios named in `moving` (those whose figure is the yield's own
    cost): each round's median over the scenario's median, and the median
    of that over the scenarios, the round's relative time.  Returns
    {"rounds": [{"round", "from", "to", "relative_time"}], "spread": the
    slowest round's time over the fastest's, less 1}, or None with fewer
    than two rounds or no such scenario."""
    relative = {}
    for name in moving:
        if name not in scenarios:
            continue
        runs_ = scenarios[name]["runs"]
        median = statistics.median(run["value"] for run in runs_)
        for k, value in round_medians(runs_).items():
            relative.setdefault(k, []).append(value / median)
    if len(relative) < 2:
        return None
    starts = {}
    for record in scenarios.values():
        for run in record["runs"] + record.get("probe", {}).get("runs", []):
            starts.setdefault(run["round"], []).append(run["t"])
    rounds = [{"round": k, "from": min(starts[k]), "to": max(starts[k]),
               "relative_time": statistics.median(relative[k])}
              for k in sorted(relative)]
    times = [r["relative_time"] for r in rounds]
    return {"rounds": rounds, "spread": max(times) / min(times) - 1}
