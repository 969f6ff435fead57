"""Results of the runner compared, each side against a base: what differs
between the machines or builds, the warnings that bear on the rows, how
the verdicts were made, then for each row (each scenario, the probe's
percentiles or waits, the null system call's) both sides' centres, their
ratio with its interval, and a verdict.

A side is one result or several: sessions of the same machine and
setting, named together as FILE,FILE,...  With several sessions on a side
the session is the unit of the statistics, so the interval holds how much
sessions differ.  With one session a side the rounds are the units, which
show how the machine moved during each session but not how far two
sessions can lie apart; then a change is called only beyond that row's
session band too (SESSION_BANDS, or --session-noise)."""

import os

import machine
import report
import result
import stats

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
SESSION_BANDS = {
    result.YIELD: 0.06,
    result.PERCENTILE: 0.11,
    result.WAITS: 0.0,
    result.CALL: 0.04,
    result.BEYOND: None,
    result.CALLS: 0.08,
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
              result.CALLS: "in null calls"}
DESCRIBED = "described only, not judged between sessions"
NAME_WIDTH = report.NAME_WIDTH


def cell(a, b, bands=None, threshold=stats.THRESHOLD):
    """Row `b` against row `a`, each (unit, kind, [units of each session]):
    {"a", "b": each side's centre, "ratio": B/A, "low", "high", "verdict"},
    or the words that say why they are not compared.  With one session a
    side the rounds are the units and the row's session band (from
    `bands`, SESSION_BANDS by default) is what a change must clear; with
    more, the sessions are the units."""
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
    if len(a_sessions) == 1 and len(b_sessions) == 1:
        a_units, b_units = a_sessions[0], b_sessions[0]
        band = bands.get(kind, 0.0)
        judged = band is not None
        band = band or 0.0
    else:
        a_units = [_flat(s) for s in a_sessions]
        b_units = [_flat(s) for s in b_sessions]
        band, judged = 0.0, True
    ratio, low, high = stats.ratio(a_units, b_units)
    verdict = (stats.verdict(ratio, low, high, band, threshold) if judged
               else DESCRIBED)
    return {"a": stats.centre(a_units), "b": stats.centre(b_units),
            "ratio": ratio, "low": low, "high": high, "verdict": verdict}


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
    def described(r):
        # How long the machine had been up differs from session to
        # session, and says nothing of the machine.
        kept = {k: v for k, v in r.get("machine", {}).items()
                if k != "uptime_s"}
        return {"machine": kept, "build": r.get("build", {}),
                "platform": r.get("platform")}
    return machine.differences(described(base), described(other))


def _what_differs(sides, labels):
    """Lines of what differs from the base's first session, and within a
    side between its sessions."""
    lines = []
    base = sides[0][0][1]
    for label, side in zip(labels, sides):
        if side is not sides[0]:
            found = _differences(base, side[0][1])
            lines += [f"  {label} {line}" for line in found or [
                "nothing: the same machine and build, as far as recorded"]]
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


def _how(sides, labels, bands, threshold):
    """Lines on how the verdicts were made."""
    below = (f"a change below {threshold * 100:g}% is never called "
             "(--threshold)")
    if all(len(side) == 1 for side in sides):
        judged = ", ".join(f"{KIND_WORDS[kind]} ±{band * 100:g}%"
                           for kind, band in bands.items()
                           if band is not None)
        described = [KIND_WORDS[kind] for kind, band in bands.items()
                     if band is None]
        lines = [
            "verdicts: one session a side, so the rounds give each interval, "
            "and a change must also clear the noise between sessions of one "
            f"machine, a band for each kind of row: {judged}"
            + (f"; {', '.join(described)}: described, not judged"
               if described else "") + f"; {below}",
            f"the bands come from {BANDS_FROM}; on another machine they may "
            "be too narrow, and call changes that are not there: measure "
            "several sessions a side (FILE,FILE) spread over hours, or set "
            "bands from an A/A of your own (--session-noise KIND=SHARE)"]
        return lines
    lines = ["verdicts: the sessions are the units, so each interval holds "
             f"how far sessions of a side lie apart; {below}"]
    few = [f"{label} {len(side)}" for label, side in zip(labels, sides)
           if len(side) < 3]
    if few:
        lines.append(
            f"note: sessions a side, {', '.join(few)}: each interval rests "
            "on that many points, so it is wide, and itself known only "
            "roughly; take three or more a side")
    return lines


def _names(side):
    names = ", ".join(path for path, _ in side)
    return names + (f" ({len(side)} sessions)" if len(side) > 1 else "")


def _preamble(sides, labels, differs, rows, bands, threshold, centre):
    """The lines between the files named and the table: what differs
    (under the heading `differs`), the warnings that bear on `rows`, how
    the verdicts were made and what the `centre` is."""
    return (["", differs] + _what_differs(sides, labels)
            + ["", "warnings that bear on these rows"]
            + warning_lines(sides, labels, rows)
            + [""] + _how(sides, labels, bands, threshold) + [centre, ""])


def compare(old, new, bands=None, threshold=stats.THRESHOLD):
    """The comparison's text for two sides, each [(path, document)]."""
    bands = SESSION_BANDS if bands is None else bands
    sides, labels = [old, new], ["OLD", "NEW"]
    a, b = side_series(old), side_series(new)
    rows = _row_names([a, b])
    both = [row for row in rows if row in a and row in b]
    lines = [f"OLD {_names(old)}", f"NEW {_names(new)}"]
    lines += _preamble(
        sides, labels, "what differs", both, bands, threshold,
        "centre: the geometric mean of the units' medians, whose ratio is "
        "NEW/OLD")
    lines.append(report.ratio_header("OLD", "NEW"))
    for name in rows:
        if name not in a or name not in b:
            where = "OLD" if name in a else "NEW"
            lines.append(f"{name:{NAME_WIDTH}} only in {where}: not compared")
            continue
        found = cell(a[name], b[name], bands, threshold)
        if isinstance(found, str):
            lines.append(f"{name:{NAME_WIDTH}} {found}")
            continue
        lines.append(report.ratio_line(name, a[name][0], found))
    return "\n".join(lines)


def compare_many(base, others, bands=None, threshold=stats.THRESHOLD):
    """The comparison's text for a base side and a list of other sides,
    each [(path, document)], each in a column of its own."""
    bands = SESSION_BANDS if bands is None else bands
    labels = [f"[{i}]" for i in range(1, len(others) + 1)]
    sides = [base] + others
    lines = [f"BASE {_names(base)}"] + [
        f"{label:4} {_names(side)}" for label, side in zip(labels, others)]
    base_series = side_series(base)
    series = [side_series(side) for side in others]
    rows = _row_names([base_series] + series)
    lines += _preamble(
        sides, ["BASE"] + labels, "what differs from BASE",
        [row for row in rows if row in base_series
         and any(row in other for other in series)], bands, threshold,
        "centre: the geometric mean of the units' medians; the BASE centre "
        "is of the units compared in each column")

    # A column: centre, ratio, interval and verdict.
    width = 11 + 1 + 8 + 1 + 16 + 1 + report.VERDICT_WIDTH
    lines += [f"{'scenario':{NAME_WIDTH}} {'unit':16} {'BASE centre':>11}"
              + "".join(f" | {label + ' centre':>11} {'ratio':>8} "
                        f"{'95% interval':>16} {'verdict':{report.VERDICT_WIDTH}}"
                        for label in labels)]
    for name in rows:
        unit = next(s[name][0] for s in [base_series] + series if name in s)
        cells = []
        for other in series:
            if name not in base_series or name not in other:
                cells.append("not in BASE" if name in other else "not here")
                continue
            cells.append(cell(base_series[name], other[name], bands,
                              threshold))
        centres = [c["a"] for c in cells if isinstance(c, dict)]
        base_centre = report.figure(centres[0]) if centres else "-"
        row = f"{name:{NAME_WIDTH}} {unit or '':16} {base_centre:>11}"
        for found in cells:
            if isinstance(found, str):
                row += f" | {found:{width}}"
                continue
            row += (f" | {report.figure(found['b']):>11} "
                    f"{report.short(found['ratio']):>8} "
                    f"{report.ratio_interval(found):>16} "
                    f"{found['verdict']:{report.VERDICT_WIDTH}}")
        lines.append(row.rstrip())
    return "\n".join(lines)
