"""A comparison's first lines: what changed, by family of scenarios and
way, whose the change is (the scheduler's, where the null call taken in
the same rounds did not move), and a headline of the sides."""

from runner import scenarios, stats
from runner.formatting import percent, ratio_interval, short
from runner.results import result
from runner.verdict import compare


def names(side):
    names = ", ".join(path for path, _ in side)
    return names + (f" ({len(side)} sessions)" if len(side) > 1 else "")


SHOWN_IN_HEADLINE = 4


def headline(comparison):
    """One line: what changed beyond noise (row, ratio, interval), or that
    nothing did, out of how many judged rows."""
    found = compare.called(comparison)
    of = compare.judged(comparison)
    if not found:
        return (f"verdict: no change beyond noise in any of {of} judged "
                f"row{'s' if of != 1 else ''}")
    parts = []
    for verdict in (stats.SLOWER, stats.FASTER):
        these = [(label, row, c) for label, row, c in found
                 if c["verdict"] == verdict]
        if not these:
            continue
        many = comparison["labels"][0] != "OLD"
        shown = ", ".join(
            f"{label + ' ' if many else ''}{row} {short(c['ratio'])} "
            f"{ratio_interval(c)}"
            for label, row, c in these[:SHOWN_IN_HEADLINE])
        more = len(these) - SHOWN_IN_HEADLINE
        parts.append(f"{verdict} {shown}" + (f" and {more} more" if more > 0
                                             else ""))
    return (f"verdict: {'; '.join(parts)} ({len(found)} of {of} judged "
            f"row{'s' if of != 1 else ''})")


def _change(ratios):
    """A change or a range of changes, in percent: +31%, +31–44%,
    -3% to +5%."""
    low, high = min(ratios), max(ratios)
    if round(low, 2) == round(high, 2):
        return percent(low)
    if (low > 1) == (high > 1):
        return f"{percent(low)[:-1]}–{percent(high)[1:]}"
    return f"{percent(low)} to {percent(high)}"


def _family_words(called, judged_calls):
    """What changed in one family of scenarios, one way: [(scenario,
    row, kind, ratio)] called, and whether its null call rows were judged
    and none of them called."""
    names = sorted({scenario for scenario, _, _, _ in called})
    kind = scenarios.of(names[0])
    family = kind.FAMILY if kind else scenarios.kind_name(names[0])
    # A kind of many scenarios names one of them alone by its own name.
    name = names[0] if len(names) == 1 and kind and kind.MANY else family
    yields = [r for _, row, kind, r in called if kind == result.YIELD]
    calls = [r for _, row, _, r in called if row.endswith("/calls")]
    moved = [r for _, row, _, r in called if row.endswith("/call")]
    whose = ("the null call moved too" if moved else
             "the scheduler's" if judged_calls else None)
    if yields:
        words = f"{name} {_change(yields)} a yield"
        if calls:
            words += (f" ({_change(calls)} in null calls"
                      + (f": {whose})" if whose else ")"))
        return words
    if calls:
        return (f"{name} {_change(calls)} in null calls"
                + (f": {whose}" if whose else ""))
    rows = [(row, r) for _, row, _, r in called]
    if len(rows) == 1:
        return f"{rows[0][0]} {_change([rows[0][1]])}"
    return f"{name} {_change([r for _, r in rows])} on {len(rows)} rows"


def gist(comparison):
    """The comparison's first line: what changed, by family of scenarios
    and way, and whose the change is (the scheduler's where the null call,
    taken in the same rounds, did not move), how many of the judged rows
    were called, and what the null call did; or that nothing changed."""
    kinds = {row["row"]: row["kind"] for row in comparison["rows"]}
    of = compare.judged(comparison)
    judged_rows = {(label, row["row"]) for row in comparison["rows"]
                   for label, c in zip(comparison["labels"][1:],
                                       row["cells"])
                   if compare.is_judged(c)}
    many = comparison["labels"][0] != "OLD"
    parts = []
    for label in comparison["labels"][1:]:
        called = [(row, c) for side, row, c in compare.called(comparison)
                  if side == label]
        if not called:
            if many:
                parts.append(f"{label} no change beyond noise")
            continue
        words = []
        for verdict in (stats.SLOWER, stats.FASTER):
            families = {}
            for row, c in called:
                if c["verdict"] != verdict or row.endswith("/call"):
                    continue
                scenario = row.split("/")[0]
                families.setdefault(scenarios.kind_name(scenario), []).append(
                    (scenario, row, kinds[row], c["ratio"]))
            if not families:
                continue
            said = []
            for family, these in families.items():
                family_calls = [(label, f"{s}/call") for s in
                                {scenario for scenario, _, _, _ in these}]
                judged_calls = all(k in judged_rows for k in family_calls)
                moved = [(row.split("/")[0], row, kinds[row], c["ratio"])
                         for row, c in called if row.endswith("/call")
                         and scenarios.kind_name(row) == family]
                said.append(_family_words(these + moved, judged_calls))
            words.append(f"{verdict}: " + ", ".join(said))
        calls = [c["ratio"] for row, c in called if row.endswith("/call")]
        judged_calls = [k for k in judged_rows
                        if k[0] == label and k[1].endswith("/call")]
        words.append(f"{len(called)} of "
                     f"{sum(1 for k in judged_rows if k[0] == label)} rows")
        if calls:
            words.append(f"null call {_change(calls)}")
        elif judged_calls:
            words.append("null call unchanged")
        parts.append((f"{label} " if many else "") + "; ".join(words))
    if not any(compare.called(comparison)):
        return (f"verdict: no change beyond noise in any of {of} judged "
                f"row{'s' if of != 1 else ''}")
    return " | ".join(parts)
