"""A comparison's first lines: what a yield did differently first, then
what changed in cost, by family of scenarios and way, whose the change is
(the scheduler's, where the null call taken in the same rounds did not
move); the first line short enough for a terminal, the detail under it."""

from runner import scenarios, stats
from runner.formatting import behaviour, change, change_interval, percent
from runner.results import described, result
from runner.verdict import compare


def names(side):
    names = ", ".join(path for path, _ in side)
    return names + (f" ({len(side)} sessions)" if len(side) > 1 else "")


SHOWN_IN_HEADLINE = 4
# The most characters of the first line: a terminal's width, with room.
WIDTH = 160


def headline(comparison):
    """One line: what changed beyond noise (row, change, interval), or that
    nothing did, out of how many judged rows."""
    found = compare.called(comparison)
    of = compare.judged(comparison)
    if not found:
        return (f"verdict: no change beyond noise in any of {of} judged "
                f"row{'s' if of != 1 else ''}")
    parts = []
    for verdict in stats.CALLED:
        these = [(label, row, c) for label, row, c in found
                 if c["verdict"] == verdict]
        if not these:
            continue
        many = comparison["labels"][0] != "OLD"
        shown = ", ".join(
            f"{label + ' ' if many else ''}{row} {change(c)} "
            f"{change_interval(c)}"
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


def _costs(comparison, label, called):
    """What changed in cost in one column, by way and family: [["slower:
    the offers +11–13% a yield (...)", "the switch +5% a yield"], ...],
    the way before its first family."""
    kinds = {row["row"]: row["kind"] for row in comparison["rows"]}
    judged_rows = _judged_rows(comparison)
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
                     and c["verdict"] in (stats.SLOWER, stats.FASTER)
                     and scenarios.kind_name(row) == family]
            said.append(_family_words(these + moved, judged_calls))
        words.append([f"{verdict}: {said[0]}"] + said[1:])
    return words


def _judged_rows(comparison):
    return {(label, row["row"]) for row in comparison["rows"]
            for label, c in zip(comparison["labels"][1:], row["cells"])
            if compare.is_judged(c)}


def _behaved(comparison, label):
    """What a yield did differently in one column, each in a few words
    ("switch 0.836 → 0.993 times a yield"), and in a line of its own:
    ([short], [line]).  First each scenario whose premise held on one side
    only, where a row of its behaviour was called; then each row of
    behaviour called that no such scenario holds."""
    short_, lines = [], []
    findings = [f for f in comparison.get("findings") or ()
                if f["column"] == label]
    told = set()
    for found in findings:
        if not compare.called_finding(comparison, found):
            continue
        told.add(found["scenario"])
        short_.append(_short_finding(comparison, found))
        lines.append(_finding_line(found))
    units = {row["row"]: row.get("unit") for row in comparison["rows"]}
    # A scenario's own kind first, then its variants (switch.fifo): the
    # first line names the one each scenario's rows stand for, where it
    # has room for few; and a scenario once.
    rows = sorted(
        ((row, c) for side, row, c in compare.called(
            comparison, (stats.HIGHER, stats.LOWER)) if side == label),
        key=lambda found: "." in found[0].split("/")[0])
    for row, c in rows:
        unit = units[row]
        # A comparison's cell holds its centres as a and b; an A/B run's
        # row, which stands for one, as A and B.
        a, b = (behaviour(c.get(k, c.get(k.upper())), unit) for k in "ab")
        scenario = row.split("/")[0]
        if scenario not in told:
            told.add(scenario)
            short_.append(f"{row} {a} → {b}")
        lines.append(f"{c['verdict']}: {row} {a} → {b}, {change(c)} "
                     f"{change_interval(c)}")
    return short_, lines


def _short_finding(comparison, found):
    """A scenario whose premise held on one side only, in a few words:
    switch 0.836 → 0.993 times a yield."""
    old, new = (found["form"].format(found["figures"][side])
                for side in (comparison["labels"][0], found["column"]))
    return f"{found['scenario']} {old.split(' ')[0]} → {new}"


def _finding_line(found):
    """A scenario whose premise held on one side only, in words: NEW's
    switch hands over once a yield (0.993 times a yield), OLD's 0.836
    times a yield."""
    held, broke = found["held"], found["broke"]
    return (f"{held}'s {found['scenario']} {found['must']} "
            f"({found['form'].format(found['figures'][held])}), "
            f"{broke}'s {found['form'].format(found['figures'][broke])}: "
            "its costs are not compared")


def _apart_line(found):
    """A scenario whose premise held on one side only, where no row of
    its behaviour was called: the flip lies within noise."""
    return (_finding_line(found)[:-len(": its costs are not compared")]
            + "; its behaviour rows lie within noise, so no difference "
            "is called: its costs are not compared")


def _who(comparison):
    """What the two sides are, in a word: the kernels, where the sides'
    kernels differ; the machines; else the sides."""
    sides = comparison.get("sides")
    if not sides:
        return "the sides"
    machines = [side[0][1].get("machine") or {} for side in sides]
    if len({m.get("kernel") for m in machines}) > 1:
        return "the kernels"
    if len({m.get("key") for m in machines}) > 1:
        return "the machines"
    return "the sides"


def _fitted(pieces, tail, width=WIDTH):
    """As many of the pieces ((joiner, text), the first's joiner unused)
    as fit in `width` with the tail, and how many more there are, said."""
    shown = ""
    for k, (joiner, text) in enumerate(pieces):
        more = len(pieces) - k - 1
        line = (shown + (joiner if shown else "") + text
                + (f"; and {more} more below" if more else "") + tail)
        if len(line) > width and shown:
            left = len(pieces) - k
            return shown + f"; and {left} more below" + tail
        shown += (joiner if shown else "") + text
    return shown + tail


def _column(comparison, label):
    """One column's part of the first line: (its items, the tail that
    counts the rows called and says what the null call did, whether
    anything was called or found)."""
    judged_rows = _judged_rows(comparison)
    called = [(row, c) for side, row, c in compare.called(comparison)
              if side == label]
    behaved, _ = _behaved(comparison, label)
    apart = [_short_finding(comparison, f)
             for f in comparison.get("findings") or ()
             if f["column"] == label
             and not compare.called_finding(comparison, f)]
    # Each a piece of the line, with what joins it to the one before.
    items = []
    if behaved:
        # Of two sides, what they are; of more, or an A/B run's B, the
        # column's label before it names it.
        who = ("differs" if comparison["labels"][0] != "OLD"
               else f"{_who(comparison)} differ")
        items.append(("; ", f"{who} in what a yield does: {behaved[0]}"))
        items += [(", ", entry) for entry in behaved[1:]]
    for words in _costs(comparison, label, called):
        items += [("; ", words[0])] + [(", ", w) for w in words[1:]]
    if apart:
        items.append(("; ", "premise held on one side only, within noise: "
                      + apart[0]))
        items += [(", ", entry) for entry in apart[1:]]
    # A scenario that did not happen on one side is said, never "no
    # change".
    items += [("; ", f"{u['side']}'s {u['scenario']} {u['did']}: not "
               "compared") for u in comparison.get("unmet") or ()
              if u["column"] == label]
    of = sum(1 for k in judged_rows if k[0] == label)
    calls = [c["ratio"] for row, c in called if row.endswith("/call")]
    judged_calls = [k for k in judged_rows
                    if k[0] == label and k[1].endswith("/call")]
    tail = (f"; {len(called)} of {of} rows" if called
            else f"; none of {of} judged rows called")
    # What the null call did, where the line has room for it.
    said = ""
    if calls:
        said = f"; null call {_change(calls)}"
    elif judged_calls and called:
        said = "; null call unchanged"
    if _emulated(comparison):
        tail += "; times emulated"
    if not items and not called:
        tail = (f"no change beyond noise in any of {of} judged "
                f"row{'s' if of != 1 else ''}")
    return items, tail, said, bool(items or called)


def _emulated(comparison):
    """Whether a side's machine emulates its CPU: its times are not a
    kernel's costs."""
    return any(described.emulated(
        (document.get("machine") or {}).get("virtual_machine"),
        (document.get("machine") or {}).get("cpu_model"))
        for side in comparison.get("sides") or () for _, document in side)


def _width(comparison):
    """The first line's width a column may take."""
    return WIDTH // max(1, len(comparison["labels"]) - 1)


def gist(comparison):
    """The comparison's first line, at most WIDTH characters as far as its
    words allow: that the sides differ in what a yield does, and how
    (a scenario whose premise held on one side only, a row of behaviour
    called), then what changed in cost, by family of scenarios and way,
    how many of the judged rows were called, and what the null call did;
    or that nothing changed.  A scenario whose premise held on one side
    only is said even where its behaviour lies within noise: such a
    comparison never begins "no change".  details() gives the lines
    under it, and what the first line had no room for."""
    many = comparison["labels"][0] != "OLD"
    parts, anything = [], False
    for label in comparison["labels"][1:]:
        items, tail, calls, found = _column(comparison, label)
        anything = anything or found
        width = _width(comparison)
        line = _fitted(items, tail + calls, width)
        if len(line) > width or "more below" in line:
            line = _fitted(items, tail, width)
        line = line if items else line.lstrip("; ")
        # A column's label names it, but where its line names it already.
        parts.append(line if not many or line.startswith(f"{label}'s ")
                     else f"{label} {line}")
    if not anything:
        of = compare.judged(comparison)
        return (f"verdict: no change beyond noise in any of {of} judged "
                f"row{'s' if of != 1 else ''}")
    return " | ".join(parts)


def details(comparison):
    """The lines under the first: each scenario whose premise held on one
    side only, each row of behaviour called, with its interval; and each
    change of cost, by way and family, where the first line had no room
    for them all.  Of more than two sides, each under its column's
    label."""
    lines = []
    many = len(comparison["labels"]) > 2
    for label in comparison["labels"][1:]:
        items, tail, _, _ = _column(comparison, label)
        called = [(row, c) for side, row, c in compare.called(comparison)
                  if side == label]
        _, behaved = _behaved(comparison, label)
        cut = "more below" in _fitted(items, tail, _width(comparison))
        found = (behaved
                 + ([", ".join(words) for words
                     in _costs(comparison, label, called)] if cut else [])
                 + [_apart_line(f) for f in comparison.get("findings") or ()
                    if f["column"] == label
                    and not compare.called_finding(comparison, f)]
                 + [f"{u['side']}'s {u['scenario']} {u['did']}"
                    + (f" ({u['shown']})" if u["shown"] else "")
                    + ": it did not happen there, and nothing of it is "
                    "compared" for u in comparison.get("unmet") or ()
                    if u["column"] == label and cut])
        lines += [f"  {label + ' ' if many else ''}{line}" for line in found]
    return lines
