"""A session's records grouped by the round they were taken in: the
rounds, not the runs, are the units of a figure's statistics (stats.py)."""

import statistics


def _by_round(records, value):
    grouped = {}
    for record in records:
        found = value(record)
        if found is not None:
            grouped.setdefault(record["round"], []).append(found)
    return grouped


def units(records, value=lambda record: record["value"]):
    """The records' values grouped by round, in round order: the units of
    a figure's statistics.  A record whose value is None (a figure that
    run cannot give) is left out, and a round left with none."""
    grouped = _by_round(records, value)
    return [grouped[k] for k in sorted(grouped)]


def round_medians(records, value=lambda record: record["value"]):
    """{round: the median of its records' values}."""
    return {k: statistics.median(v)
            for k, v in _by_round(records, value).items()}


def against(records, others, value=lambda record: record["value"]):
    """{round: the median of the records' values over the others'} of the
    rounds both hold, in round order: one figure against another taken in
    the same rounds, so that the machine's moods fall on both."""
    mine, theirs = round_medians(records, value), round_medians(others, value)
    return {k: mine[k] / theirs[k] for k in sorted(mine)
            if k in theirs and theirs[k]}
