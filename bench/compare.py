"""Results of the runner compared, each side against a base: one line
that says what changed, then what differs between the machines or builds,
the warnings that bear on the rows, how the verdicts were made, then for
each row (each scenario, the probe's percentiles or waits, the null system
call's, the kernel's account) both sides' centres, their ratio with its
interval, the noise it was judged by, and a verdict.

A side is one result or several: sessions of the same machine and
setting, named together as FILE,FILE,...  The session is the unit: each
side's sessions' centres are held against how far sessions of one setup
lie apart, learned for each row from the history's sessions of the setups
compared and from the sessions themselves (noise.py).  Where those give
too few (fewer than MIN_DF degrees of freedom, however many sessions a
side), the rounds of each side's sessions are the units, which show how
the machine moved during them but not how far two sessions can lie apart,
and a change is called only beyond that kind of row's shipped session band
too (SESSION_BANDS, or --session-noise): two or three sessions' own spread
would make an interval wider than one session's, or too narrow by
chance."""

import math
import os

import machine
import noise
import report
import result
import setups
import stats

# Between sessions each row is judged at 99%: a comparison holds some
# forty rows, and at 95% an A/A would call two of them by chance.
CONFIDENCE = 0.99
# A noise learned from fewer degrees of freedom than this (five sessions of
# one setup) does not stand for the machine's between single sessions:
# there the shipped bands do.
MIN_DF = 4

# How far apart two sessions of one idle machine and setting can lie beyond
# what their rounds show, for each kind of row (result.py); None for a row
# made of the yield and the null call that is no steadier between sessions
# than Quorvel's own figure, described but not judged.  From twelve whole
# runs of one build over 1 h 47 min on the machine of docs/benchmarking.md
# (a 2-CPU virtual machine, Intel Xeon, clock source tsc), the null call's
# rows from nine of them: every pair compared on every row, each kind's
# band the smallest that calls no more than 2% of its rows (run.py bands).
# Their centres spread from session to session by 5.2% (the yield), 10.1%
# (percentiles), 0.1% (waits), 3.9% (the call), 7.7% (beyond it) and 3.5%
# (the yield in calls).  With these bands 22 of the 1,873 rows were called
# (150 with none); with each session left out of the bands it was then
# compared by, 69 of 3,458 (2.0%).
# The kernel's account was measured after them: no band, described only.
# They were found with 95% intervals; at CONFIDENCE they are wider than
# those sessions needed.
SESSION_BANDS = {
    result.YIELD: 0.06,
    result.PERCENTILE: 0.11,
    result.WAITS: 0.0,
    result.CALL: 0.04,
    result.BEYOND: None,
    result.CALLS: 0.08,
    result.ACCOUNT: None,
}
# Where they come from, said under every comparison of single sessions.
BANDS_FROM = ("twelve whole runs of one build over 1 h 47 min on a 2-CPU "
              "virtual machine (docs/benchmarking.md), the smallest band "
              "for each kind that called no more than 2% of its rows in "
              "every pair of them")
KIND_WORDS = {result.YIELD: "Quorvel's figure",
              result.PERCENTILE: "percentiles",
              result.WAITS: "waits",
              result.CALL: "null call",
              result.BEYOND: "beyond the call",
              result.CALLS: "in null calls",
              result.ACCOUNT: "the kernel's account"}
DESCRIBED = "described only, not judged between sessions"
NAME_WIDTH = report.NAME_WIDTH


def cell(a, b, bands=None, threshold=stats.THRESHOLD, spread=None,
         boots=None):
    """Row `b` against row `a`, each (unit, kind, [units of each session]):
    {"a", "b": each side's centre, "ratio": B/A, "low", "high", "verdict",
    "noise", "p": the two-sided p of the verdict's test, before any
    correction}, or the words that say why they are not compared.

    `spread` is the row's noise between sessions (noise.estimate), by
    default that of the sessions compared alone; `boots`, each side's
    sessions' boots, ([boot], [boot]), where known.  Where the noise has
    MIN_DF degrees of freedom or more, the sessions' centres are held
    against it: "noise" is the noise, with "boots" (noise.judge's), "se"
    and "se_df".  Else (too few sessions to learn from) the rounds of
    each side's sessions are the units and the row's session band (from
    `bands`, SESSION_BANDS by default) is what a change must clear:
    "noise" is {"band"}.  The verdict is before the comparison's
    correction (correct())."""
    bands = SESSION_BANDS if bands is None else bands
    (a_unit, kind, a_sessions), (b_unit, _, b_sessions) = a, b
    if a_unit != b_unit:
        return f"measured in {a_unit} and in {b_unit}: not compared"
    if None in a_sessions or None in b_sessions:
        return result.FEW
    if [] in a_sessions or [] in b_sessions:
        return result.NONE
    if min(_flat(_flat(a_sessions)) + _flat(_flat(b_sessions))) <= 0:
        return "a value not above 0: not compared"
    a_centres = [stats.centre(s) for s in a_sessions]
    b_centres = [stats.centre(s) for s in b_sessions]
    if spread is None:
        spread = noise.within_sides(a_centres, b_centres)
    a_boots, b_boots = boots or (None, None)
    test = noise.judge(a_centres, b_centres, spread, a_boots, b_boots)
    if test["df"] is None or test["df"] < MIN_DF:
        band = bands.get(kind, 0.0)
        judged = band is not None
        band = band or 0.0
        a_units, b_units = _flat(a_sessions), _flat(b_sessions)
        ratio, low, high = stats.ratio(a_units, b_units,
                                       confidence=CONFIDENCE)
        difference, se, df = stats.ratio_test(a_units, b_units)
        p = None if se is None else stats.p_value(difference, se, df, band)
        # The rounds say nothing of how far boots lie apart.
        found = {"band": band if judged else None,
                 "boots": "none" if test["boots"] == "none" else "unknown"}
    else:
        band, judged = 0.0, True
        ratio, low, high = noise.ratio(a_centres, b_centres, spread,
                                       CONFIDENCE, a_boots, b_boots)
        p = test["p"]
        found = dict(spread, boots=test["boots"], se=test["se"],
                     se_df=test["df"])
    verdict = (stats.verdict(ratio, low, high, band, threshold) if judged
               else DESCRIBED)
    return {"a": noise.geometric_mean(a_centres),
            "b": noise.geometric_mean(b_centres),
            "ratio": ratio, "low": low, "high": high, "verdict": verdict,
            "noise": found, "p": p}


# A comparison's rows are corrected together: of some forty rows at 99%,
# an A/A would call one in three comparisons somewhere.  A row is called
# where its interval clears 1 (and its band, and the practical threshold)
# and where Benjamini and Hochberg's procedure over the comparison's
# judged rows keeps it, at this share of false discoveries; a row that
# moves alone pays for the others, rows that move together hardly do.
FALSE_DISCOVERIES = 0.05
CHANCE = "chance among the rows"
CORRECTION = ("Benjamini and Hochberg's, over the comparison's judged rows, "
              f"q = {FALSE_DISCOVERIES:g}")


def correct(cells, q=FALSE_DISCOVERIES):
    """Corrects the cells (a comparison's, of every column) together:
    each judged one gets "p_adjusted" (Benjamini and Hochberg's), and one
    called faster or slower whose adjusted p passes q is CHANCE instead.
    Returns how many were judged."""
    judged = [c for c in cells if isinstance(c, dict)
              and c["verdict"] not in (DESCRIBED, stats.NOT_JUDGED)
              and c.get("p") is not None]
    for found, adjusted in zip(judged,
                               stats.adjusted([c["p"] for c in judged])):
        found["p_adjusted"] = adjusted
        if found["verdict"] in (stats.FASTER, stats.SLOWER) and \
                adjusted > q:
            found["verdict"] = CHANCE
    return len(judged)


def _flat(units):
    return [v for unit in units for v in unit]


def side_series(side):
    """{row: (unit, kind, [units of each session that has the row])} of a
    side, its sessions given as [(path, document)]."""
    found = {}
    for _, document in side:
        for row, (unit, kind, units) in result.series(document).items():
            found.setdefault(row, (unit, kind, []))[2].append(units)
    return found


def _row_names(series):
    """Every row of the series, in the order they first come."""
    return list(dict.fromkeys(name for rows in series for name in rows))


def _differences(base, other):
    return machine.differences(setups.recorded(base),
                               setups.recorded(other))


SAME_SETUP = ("nothing recorded differs: one setup (machine, build, kernel "
              "and its command line, environment, scenarios and sizes, "
              "label); the sides are judged as two groups all the same")


def _what_differs(sides, labels):
    """Lines of what differs from the base's first session, and within a
    side between its sessions."""
    lines = []
    base = sides[0][0][1]
    for label, side in zip(labels, sides):
        if side is not sides[0]:
            found = _differences(base, side[0][1])
            lines += [f"  {label} {line}" for line in found or [SAME_SETUP]]
        for path, document in side[1:]:
            lines += [f"  {label} {os.path.basename(path)}, within its side: "
                      f"{line}" for line in _differences(side[0][1], document)]
    return lines


def _head(text):
    """A warning's first clause: what it found, without the cause and cure
    that follow it."""
    return text.split(": ")[0]


def warning_lines(sides, labels, rows):
    """The warnings that bear on the rows compared (the machine's, the
    checks', and those of the scenarios compared), briefly, a line each,
    under the file they come from; and a session ended early."""
    compared = {row.split("/")[0] for row in rows}
    lines = []
    for label, side in zip(labels, sides):
        for path, document in side:
            name = os.path.basename(path)
            if document.get("ended"):
                lines.append(f"  {label} {name}: ended early: "
                             f"{document['ended']}")
            if "warnings" not in document:
                lines.append(f"  {label} {name}: kept no list of warnings "
                             "(an earlier runner)")
                continue
            bearing = [w for w in document["warnings"]
                       if w["about"] in compared
                       or w["about"] not in document["scenarios"]]
            lines += [f"  {label} {name}: {w['about']}: {_head(w['text'])}"
                      for w in bearing]
    return lines or ["  none"]


def _learned_line(cells, held):
    """How the learned noise was made: the sessions it rests on (the
    most any row used) and what span of time they cover, and the history's
    share of them."""
    used = [c["noise"] for c in cells if "sd" in c["noise"]]
    if not used:
        return None
    most = max(used, key=lambda n: n["sessions"])
    span = ""
    if most["first"] and most["last"]:
        span = (f" over {_duration(most['first'], most['last'])} "
                f"({report.when(most['first'])} to "
                f"{report.when(most['last'])} UTC)")
    in_history = sum(len(rows) for rows in held.values())
    whence = (f"this machine's other sessions of the setups compared in the "
              f"history ({in_history}) and the sessions compared"
              if in_history else "the sessions compared alone: the history "
              "holds no other session of their setups")
    return (f"noise: for each row the spread of its sessions' centres about "
            "their group's mean within a boot (each side a group, and the "
            f"history's sessions of each setup): up to "
            f"{most['sessions']} sessions{span}, from {whence}; each "
            f"interval {CONFIDENCE:.0%} from it (Student's t, up to "
            f"{most['df']} degrees of freedom), however many sessions a "
            "side")


def _boots_lines(cells, boots):
    """What the boots did to the verdicts, the sides' sessions' boots
    given: the spread between boots in the intervals where the sides'
    boots differ, or that it is not known."""
    differ = [c for c in cells if c["noise"].get("boots") in ("known",
                                                              "unknown")]
    if not differ:
        return []
    if any(c["noise"]["boots"] == "unknown" for c in differ):
        if all(len(set(side)) == 1 for side in boots):
            return ["boots: each side is one boot: take sessions after two "
                    "more boots a side.  How far this machine's boots lie "
                    "apart is not known (no setup of it in the history spans "
                    "two boots or more), so it is not in these intervals"]
        return ["boots: the sides were taken in different boots, and how far "
                "this machine's boots lie apart is not known well enough to "
                "judge by (fewer than "
                f"{MIN_DF} degrees of freedom): it is not in these intervals; "
                "take sessions after more boots"]
    widest = max((c["noise"]["boot"] for c in differ),
                 key=lambda b: b["sd"])
    return [f"boots: the sides were taken in different boots, so each "
            f"interval holds the spread between boots too (up to "
            f"±{widest['sd'] * 100:.1f}% a boot, learned from "
            f"{widest['boots']} boots of {widest['groups']} setups or sides "
            "that span two or more; Satterthwaite's degrees of freedom)"]


def _left_out_line(cells):
    """The history's sessions left out of some rows' noise as outlying."""
    rows = {}
    for found in cells:
        for session in found["noise"].get("left_out") or ():
            rows[session] = rows.get(session, 0) + 1
    if not rows:
        return []
    shown = ", ".join(f"{session[:8]} ({n} row{'s' if n > 1 else ''})"
                      for session, n in sorted(rows.items()))
    return ["noise: left out as outlying, too far from their setup's other "
            "sessions in the history to be one of them (Student's t, "
            f"Bonferroni, {noise.OUTLIER_ALPHA:g} a setup): {shown}"]


def _duration(first, last):
    import datetime
    parse = lambda t: datetime.datetime.strptime(  # noqa: E731
        t, "%Y-%m-%dT%H:%M:%SZ")
    minutes = round((parse(last) - parse(first)).total_seconds() / 60)
    if minutes < 60:
        return f"{minutes} min"
    if minutes < 48 * 60:
        return f"{minutes // 60} h {minutes % 60} min"
    return f"{minutes / (24 * 60):.1f} days"


def _how(comparison):
    """Lines on how the verdicts were made."""
    threshold = comparison["threshold"]
    bands = comparison["bands"]
    cells = [c for row in comparison["rows"] for c in row["cells"]
             if isinstance(c, dict)]
    below = (f"a change below {threshold * 100:g}% is never called "
             "(--threshold)")
    lines = []
    learned = _learned_line(cells, comparison["held"])
    if learned:
        lines.append(learned)
    if any("band" in c["noise"] for c in cells):
        judged = ", ".join(f"{KIND_WORDS[kind]} ±{band * 100:g}%"
                           for kind, band in bands.items()
                           if band is not None)
        described = [KIND_WORDS[kind] for kind, band in bands.items()
                     if band is None]
        lines += [
            "verdicts: too few sessions of these setups to learn their "
            f"noise from (fewer than {MIN_DF} degrees of freedom), so the "
            "rounds of each side's sessions give each interval, and a "
            "change must also clear the noise between "
            "sessions of one machine, a band for each kind of row: "
            + judged + (f"; {', '.join(described)}: described, not judged"
                        if described else "")
            + (" (the rows the history and the sessions compared hold fewer "
               f"than {MIN_DF + 1} sessions of)" if learned else ""),
            f"the bands come from {BANDS_FROM}; on another machine they may "
            "be too narrow, and call changes that are not there: record "
            f"{MIN_DF + 1} sessions or more of a setup in the history, spread "
            "over an hour or more, and compare learns this machine's own "
            "noise from them"]
    lines += _left_out_line(cells) + _boots_lines(cells,
                                                  comparison["boots"])
    lines.append(below)
    lines.append(f"rows corrected together: {CORRECTION}; a row whose "
                 "interval clears 1 that the correction does not keep is "
                 f"'{CHANCE}'")
    return lines


def _names(side):
    names = ", ".join(path for path, _ in side)
    return names + (f" ({len(side)} sessions)" if len(side) > 1 else "")


def side_label(side):
    """The label its sessions share, or None."""
    labels = {document.get("label") for _, document in side}
    return labels.pop() if len(labels) == 1 else None


def comparison(sides, found=None, bands=None, threshold=stats.THRESHOLD,
               many=None):
    """Each other side against the first, every row, each side
    [(path, document)]; `found` the history to learn the noise from (an
    open history.History, or None).  {"sides", "labels" ("OLD", "NEW", or
    "BASE", "[1]", ...), "names" (the sides' labels, or None), "rows":
    [{"row", "unit", "kind", "cells": [a cell, or the words that say why
    none, for each other side]}], "held", "bands", "threshold"}.  Two
    sides are OLD and NEW unless `many` says they are what is left of
    more."""
    bands = SESSION_BANDS if bands is None else bands
    many = len(sides) > 2 if many is None else many
    labels = (["BASE"] + [f"[{i}]" for i in range(1, len(sides))] if many
              else ["OLD", "NEW"])
    spreads, held, _, boots = noise.learned(found, sides)
    series = [side_series(side) for side in sides]
    row_boots = [_row_boots(side, b) for side, b in zip(sides, boots)]
    rows = []
    for name in _row_names(series):
        present = [s[name] for s in series if name in s]
        cells = []
        for k, (label, other) in enumerate(zip(labels[1:], series[1:]), 1):
            if name not in series[0] or name not in other:
                cells.append(
                    ("not in BASE" if many
                     else f"only in {label}: not compared")
                    if name in other else
                    ("not here" if many else "only in OLD: not compared"))
                continue
            cells.append(cell(series[0][name], other[name], bands, threshold,
                              spreads.get(name),
                              (row_boots[0][name], row_boots[k][name])))
        rows.append({"row": name, "unit": present[0][0],
                     "kind": present[0][1], "cells": cells})
    correct([c for row in rows for c in row["cells"]])
    return {"sides": sides, "labels": labels,
            "names": [side_label(side) for side in sides], "rows": rows,
            "held": held, "bands": bands, "threshold": threshold,
            "boots": boots}


def _row_boots(side, boots):
    """{row: [the boot of each of the side's sessions that has it]}, in
    side_series()'s order."""
    found = {}
    for (_, document), boot in zip(side, boots):
        for row in result.series(document):
            found.setdefault(row, []).append(boot)
    return found


def called(comparison, which=(stats.FASTER, stats.SLOWER)):
    """[(label, row, cell)] of the rows called faster or slower (those of
    `which`)."""
    return [(label, row["row"], c) for row in comparison["rows"]
            for label, c in zip(comparison["labels"][1:], row["cells"])
            if isinstance(c, dict) and c["verdict"] in which]


def judged(comparison):
    """How many cells were judged: not described only, not refused."""
    return sum(1 for row in comparison["rows"] for c in row["cells"]
               if isinstance(c, dict) and c["verdict"] not in (
                   DESCRIBED, stats.NOT_JUDGED))


SHOWN_IN_HEADLINE = 4


def headline(comparison):
    """One line: what changed beyond noise (row, ratio, interval), or that
    nothing did, out of how many judged rows."""
    found = called(comparison)
    of = judged(comparison)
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
            f"{label + ' ' if many else ''}{row} {report.short(c['ratio'])} "
            f"{report.ratio_interval(c)}"
            for label, row, c in these[:SHOWN_IN_HEADLINE])
        more = len(these) - SHOWN_IN_HEADLINE
        parts.append(f"{verdict} {shown}" + (f" and {more} more" if more > 0
                                             else ""))
    return (f"verdict: {'; '.join(parts)} ({len(found)} of {of} judged "
            f"row{'s' if of != 1 else ''})")


def _preamble(comparison, differs, centre):
    """The lines between the files named and the table: what differs
    (under the heading `differs`), the warnings that bear on the rows
    compared, how the verdicts were made and what the `centre` is."""
    sides, labels = comparison["sides"], comparison["labels"]
    rows = [row["row"] for row in comparison["rows"]
            if any(isinstance(c, dict) or c.startswith(("measured", "a "))
                   for c in row["cells"])
            or any(c in (result.FEW, result.NONE) for c in row["cells"])]
    return (["", differs] + _what_differs(sides, labels)
            + ["", "warnings that bear on these rows"]
            + warning_lines(sides, labels, rows)
            + [""] + _how(comparison) + [centre, ""])


def _sides_lines(comparison):
    """A line for each side: its files, and its label where it has one."""
    two = comparison["labels"][0] == "OLD"
    return [(f"{label} " if two else f"{label:4} ") + _names(side)
            + (f"  (label {name})" if name else "")
            for label, name, side in zip(comparison["labels"],
                                         comparison["names"],
                                         comparison["sides"])]


def _noise_cell(found):
    """The noise a row was judged by, in a few characters: the learned
    spread of its sessions (±2.1%), or the shipped band (band 6%)."""
    kept = found["noise"]
    if "sd" in kept:
        if kept.get("boots") == "known" and kept["boot"]["sd"] > 0:
            # The spread of one session of another boot: the boots' and
            # the sessions' within a boot.
            both = math.hypot(kept["sd"], kept["boot"]["sd"])
            return f"±{both * 100:.1f}%b"
        return f"±{kept['sd'] * 100:.1f}%"
    return "-" if kept["band"] is None else f"band {kept['band'] * 100:g}%"


def text(comparison):
    """The comparison's text: its headline, the files, what differs, the
    warnings, how it was judged, and the table: of two sides, both
    centres and the ratio; of more, a column for each against the base."""
    lines = [headline(comparison)] + _sides_lines(comparison)
    labels, names = comparison["labels"], comparison["names"]
    # The sides' labels head their columns where each side has its own.
    if None in names or len(set(names)) < len(names):
        names = [None] * len(names)
    heads = [(name or label)[:11] for label, name in zip(labels, names)]
    if labels[0] == "OLD":
        lines += _preamble(
            comparison, "what differs",
            "centre: the geometric mean of the sessions' centres (each the "
            "geometric mean of its rounds' medians), whose ratio is NEW/OLD; "
            "noise: what the row was judged by (its sessions' spread, 'b' "
            "where the spread between boots is in it, or a band)")
        lines.append(report.ratio_header(
            *(h if name else h + " centre" for h, name in zip(heads, names)),
            ratio="NEW/OLD", confidence=CONFIDENCE))
        for row in comparison["rows"]:
            found = row["cells"][0]
            if isinstance(found, str):
                lines.append(f"{row['row']:{NAME_WIDTH}} {found}")
                continue
            lines.append(report.ratio_line(row["row"], row["unit"], found,
                                           _noise_cell(found)))
        return "\n".join(lines)

    lines += _preamble(
        comparison, "what differs from BASE",
        "centre: the geometric mean of the sessions' centres; the BASE "
        "centre is of the sessions compared in each column")
    width = 11 + 1 + 8 + 1 + 16 + 1 + report.VERDICT_WIDTH
    lines += [f"{'scenario':{NAME_WIDTH}} {'unit':16} "
              f"{heads[0] if names[0] else 'BASE centre':>11}"
              + "".join(f" | {(h if name else h + ' centre'):>11} "
                        f"{'ratio':>8} "
                        f"{f'{CONFIDENCE:.0%} interval':>16} "
                        f"{'verdict':{report.VERDICT_WIDTH}}"
                        for h, name in zip(heads[1:], names[1:]))]
    for row in comparison["rows"]:
        cells = row["cells"]
        centres = [c["a"] for c in cells if isinstance(c, dict)]
        base_centre = report.figure(centres[0]) if centres else "-"
        line = f"{row['row']:{NAME_WIDTH}} {row['unit'] or '':16} " \
               f"{base_centre:>11}"
        for found in cells:
            if isinstance(found, str):
                line += f" | {found:{width}}"
                continue
            line += (f" | {report.figure(found['b']):>11} "
                     f"{report.short(found['ratio']):>8} "
                     f"{report.ratio_interval(found):>16} "
                     f"{found['verdict']:{report.VERDICT_WIDTH}}")
        lines.append(line.rstrip())
    return "\n".join(lines)


def markdown(comparison):
    """The comparison in Markdown: the headline, the sides, how it was
    judged, and a table of every row against the base."""
    labels, names = comparison["labels"], comparison["names"]
    lines = [report.sentence(headline(comparison)), ""]
    for label, name, side in zip(labels, names, comparison["sides"]):
        lines.append(f"- {label}" + (f" ({name})" if name else "") + ": "
                     + ", ".join(f"`{os.path.basename(p)}`" for p, _ in side))
    lines += [""] + [f"- {line}" for line in _how(comparison)] + [""]
    heads = [name if name and None not in names
             and len(set(names)) == len(names) else label
             for label, name in zip(labels, names)]
    header = ["row", "unit", f"{heads[0]} centre"]
    for label, head in zip(labels[1:], heads[1:]):
        header += [f"{head} centre", f"{label}/{labels[0]}",
                   f"{CONFIDENCE:.0%} interval", "noise", "verdict"]
    table = []
    for row in comparison["rows"]:
        centres = [c["a"] for c in row["cells"] if isinstance(c, dict)]
        cells = [row["row"], row["unit"] or "",
                 report.figure(centres[0]) if centres else "-"]
        for found in row["cells"]:
            if isinstance(found, str):
                cells += ["-", "-", "-", "-", found]
            else:
                cells += [report.figure(found["b"]),
                          report.short(found["ratio"]),
                          report.ratio_interval(found), _noise_cell(found),
                          found["verdict"]]
        table.append(cells)
    lines += report.table(header, table)
    return "\n".join(lines) + "\n"


def as_json(comparison):
    """The comparison as a document: the headline, the sides with their
    files, labels and sessions, and every row's cells (each with its noise,
    its p before the correction ("p") and after it ("p_adjusted") beside
    its verdict, which is after it; or the words that say why it was not
    compared)."""
    import history
    return {
        "runner": {"kind": result.KIND, "format": result.FORMAT,
                   "mode": "compare"},
        "headline": headline(comparison),
        "confidence": CONFIDENCE, "threshold": comparison["threshold"],
        "correction": {"method": "benjamini-hochberg",
                       "false_discoveries": FALSE_DISCOVERIES},
        "sides": [{"label": label, "name": name,
                   "files": [path for path, _ in side],
                   "sessions": [history.session_id(d) for _, d in side]}
                  for label, name, side in zip(comparison["labels"],
                                               comparison["names"],
                                               comparison["sides"])],
        "called": [{"side": label, "row": row, "verdict": c["verdict"],
                    "ratio": c["ratio"], "low": c["low"], "high": c["high"]}
                   for label, row, c in called(comparison)],
        "judged": judged(comparison),
        "rows": [{"row": row["row"], "unit": row["unit"], "kind": row["kind"],
                  "cells": [c if isinstance(c, dict) else {"not": c}
                            for c in row["cells"]]}
                 for row in comparison["rows"]],
    }


def compare(old, new, bands=None, threshold=stats.THRESHOLD, found=None):
    """The comparison's text for two sides, each [(path, document)]."""
    return text(comparison([old, new], found, bands, threshold))


def compare_many(base, others, bands=None, threshold=stats.THRESHOLD,
                 found=None):
    """The comparison's text for a base side and a list of other sides,
    each [(path, document)], each in a column of its own."""
    return text(comparison([base] + others, found, bands, threshold))
