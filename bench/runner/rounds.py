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
