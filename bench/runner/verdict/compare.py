"""Results of the runner compared, each side against a base: for each
row (each scenario, the probe's percentiles or waits, the null system
call's, the kernel's account) both sides' centres, their ratio with its
interval, the noise it was judged by, its p, and a verdict, the rows of a
comparison corrected together.  The statistics alone: compare_report.py
says them.

A side is one result or several: sessions of the same machine and
setting, named together as FILE,FILE,...  The session is the unit: the
difference of the sides' mean log centres is held against how far
sessions lie apart, learned for each row from the sides themselves, each
a group, and from the history's other sessions of the setups compared,
within a boot and between boots (noise.py).  Where those give too few
(fewer than MIN_DF degrees of freedom, however many sessions a side), the
rounds of each side's sessions are the units, which show how the machine
moved during them but not how far two sessions can lie apart, and a
change is called only beyond that kind of row's shipped session band too
(SESSION_BANDS, or --session-noise): two or three sessions' own spread
would make an interval wider than one session's, or too narrow by
chance."""

import statistics

from runner.verdict import noise
from runner.results import result
from runner import scenarios, stats
from runner.scenarios import scenario as scenario_checks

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
# runs of one build over 1 h 47 min on the machine of docs/index.md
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
    result.BEHAVIOUR: 0.01,
}
DESCRIBED = "described only, not judged between sessions"


def erratic(row):
    """Whether the row is of a scenario whose kind is described, not
    judged (its JUDGED)."""
    kind = scenarios.of(row)
    return kind is not None and not kind.JUDGED


# The practical threshold of the derived statistics: a percentile of one
# yield, the share of yields that waited a slice and a wait's median.
# They move by more than the yield's own figures between sessions of one
# machine with nothing changed (the share that waited by 1.3% in one of
# ten A/A sessions of a 2-CPU machine, nine times its spread), and a
# change is quoted by the yield's own figures first.  Intel's kernel test
# robot asks 1% of a key figure and 5% of other statistics.
DERIVED_THRESHOLD = 0.05
DERIVED = (result.PERCENTILE, result.WAITS)


def practical(kind, threshold=stats.THRESHOLD):
    """The smallest change a row of `kind` is called by: `threshold` (1%,
    --threshold) for the yield's own figures and the null call's, at
    least DERIVED_THRESHOLD for the derived statistics, and a row of
    behaviour's own in points (stats.POINTS_THRESHOLD)."""
    if result.points(kind):
        return stats.POINTS_THRESHOLD
    return max(threshold, DERIVED_THRESHOLD) if kind in DERIVED \
        else threshold


def cell(a, b, bands=None, threshold=stats.THRESHOLD, spread=None,
         boots=None, described=False):
    """Row `b` against row `a`, each (unit, kind, [units of each session]):
    {"a", "b": each side's centre, "ratio": B/A (a row of behaviour, held
    in points: "difference", B less A, instead), "low", "high" (the
    interval of the ratio or difference), "verdict", "noise", "p": the
    two-sided p of the verdict's test, before any correction}, or the words
    that say why they are not compared.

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
    points = result.points(kind)
    threshold = practical(kind, threshold)
    if a_unit != b_unit:
        return f"measured in {a_unit} and in {b_unit}: not compared"
    if None in a_sessions or None in b_sessions:
        return result.FEW
    if [] in a_sessions or [] in b_sessions:
        return result.NONE
    if not points and min(_flat(_flat(a_sessions))
                          + _flat(_flat(b_sessions))) <= 0:
        return "a value not above 0: not compared"
    a_centres = [stats.centre(s, points) for s in a_sessions]
    b_centres = [stats.centre(s, points) for s in b_sessions]
    if spread is None:
        spread = noise.within_sides(a_centres, b_centres, points)
    a_boots, b_boots = boots or (None, None)
    own = ([noise.rounds_of(s, points) for s in a_sessions],
           [noise.rounds_of(s, points) for s in b_sessions])
    test = noise.judge(a_centres, b_centres, spread, a_boots, b_boots, own,
                       points)
    # Too few sessions to learn from: the rounds.  Sessions enough, but
    # boots that lie far apart and are few, leave Satterthwaite's degrees
    # of freedom few: the interval is as wide as they make it, never the
    # rounds', which know nothing of boots.
    if test["df"] is None or spread["df"] < MIN_DF:
        band = bands.get(kind, 0.0)
        judged = band is not None
        band = band or 0.0
        a_units, b_units = _flat(a_sessions), _flat(b_sessions)
        found, low, high = stats.change(a_units, b_units,
                                        confidence=CONFIDENCE, points=points)
        difference, se, df = stats.ratio_test(a_units, b_units,
                                              points=points)
        p = None if se is None else stats.p_value(difference, se, df, band,
                                                  points)
        # The rounds say nothing of how far boots lie apart.
        judged_by = {"band": band if judged else None,
                     "boots": ("none" if test["boots"] == "none"
                               else "unknown")}
    else:
        band, judged = 0.0, True
        found, low, high = noise.ratio(a_centres, b_centres, spread,
                                       CONFIDENCE, a_boots, b_boots, own,
                                       points)
        p = test["p"]
        judged_by = dict(spread, boots=test["boots"], se=test["se"],
                         se_df=test["df"])
    verdict = (stats.judged(found, low, high, band, threshold, points)
               if judged and not described else DESCRIBED)
    return {"a": stats.mean_centre(a_centres, points),
            "b": stats.mean_centre(b_centres, points), "unit": a_unit,
            ("difference" if points else "ratio"): found,
            "low": low, "high": high, "verdict": verdict,
            "noise": judged_by, "p": p}


# A comparison's rows are corrected together: of some forty rows at 99%,
# an A/A would call one in three comparisons somewhere.  A row is called
# where its interval clears 1 (and its band, and the practical threshold)
# and where Benjamini and Hochberg's procedure over the comparison's
# judged rows keeps it, at this share of false discoveries; a row that
# moves alone pays for the others, rows that move together hardly do.
FALSE_DISCOVERIES = 0.05
CHANCE = "chance among the rows"


def is_judged(cell):
    """Whether a cell was judged: compared, not described only, not
    without an interval."""
    return isinstance(cell, dict) and cell["verdict"] not in (
        DESCRIBED, stats.NOT_JUDGED)


def correct(cells, q=FALSE_DISCOVERIES):
    """Corrects the cells (a comparison's, of every column) together:
    each judged one gets "p_adjusted" (Benjamini and Hochberg's), and one
    called faster or slower whose adjusted p passes q is CHANCE instead.
    Returns how many were judged."""
    judged = [c for c in cells if is_judged(c) and c.get("p") is not None]
    for cell, adjusted in zip(judged,
                              stats.adjusted([c["p"] for c in judged])):
        cell["p_adjusted"] = adjusted
        if cell["verdict"] in stats.CALLED and adjusted > q:
            cell["verdict"] = CHANCE
    return len(judged)


def _flat(units):
    return [v for unit in units for v in unit]


def side_series(side):
    """{row: (unit, kind, [units of each session that has the row])} of a
    side, its sessions given as [(path, document)]."""
    series = {}
    for _, document in side:
        for row, (unit, kind, units) in result.series(document).items():
            series.setdefault(row, (unit, kind, []))[2].append(units)
    return series


def _row_names(series):
    """Every row of the series, in the order they first come."""
    return list(dict.fromkeys(name for rows in series for name in rows))


def premises(side):
    """{what: [the checks of its premise in each of the side's sessions]}
    of what a premise holds: a scenario (its kind's premise(), and a turn
    stopped past its budget), and the rows its kind holds by a premise of
    their own (MEDIAN_ROWS, median_premise()), as "scenario/row"."""
    found = {}
    for _, document in side:
        cut = document.get("cut") or {}
        for name in cut:
            if name not in document["scenarios"]:
                found.setdefault(name, []).append([scenario_checks.STOPPED])
        for name, record in document["scenarios"].items():
            kind = scenarios.of(name)
            if not kind or not record.get("runs"):
                if name in cut:
                    found.setdefault(name, []).append([scenario_checks.STOPPED])
                continue
            checks = ([scenario_checks.STOPPED] if name in cut else []) + kind.checked(record)
            found.setdefault(name, []).append(checks)
            if kind.MEDIAN_ROWS:
                median = kind.median_premise(record)
                for row in kind.MEDIAN_ROWS:
                    found.setdefault(name + row, []).append(median)
    return found


def broke(sessions):
    """The first check that failed in a side's sessions' checks, or None
    where every session's premise held."""
    for checks in sessions:
        failed = scenario_checks.failed(checks)
        if failed:
            return failed
    return None


def _figure(sessions, name):
    """The median over the side's sessions of a check's figure."""
    figures = [c["figure"] for checks in sessions for c in checks
               if c["check"] == name and c["figure"] is not None]
    return statistics.median(figures) if figures else None


def unmet(scenario, base, other, labels):
    """A scenario whose setting failed on one side only (a turn stopped
    past its budget, a policy not as asked, a CPU another process held):
    it did not happen there, and nothing of it is compared.  {"scenario",
    "side": the label of the side, "did": the words of the check that
    failed, "shown": its figure}; None otherwise."""
    found = [broke(base), broke(other)]
    setting = [(label, f) for label, f in zip(labels, found)
               if f and not f["yield"]]
    if len(setting) != 1:
        return None
    label, failed = setting[0]
    return {"scenario": scenario, "side": label, "did": failed["broke"],
            "shown": failed["shown"]}


def finding(scenario, base, other, labels):
    """A scenario whose premise held on one side and broke on the other,
    by what its yields did (not by its setting): {"scenario", "held",
    "broke": the sides' labels, "check", "must", "did" (the words of the
    one that broke it), "form", "figures": {label: the median of its
    sessions' figure}}; None otherwise.  `base` and `other` are each side's
    sessions' checks of it (premises())."""
    kind = scenarios.of(scenario)
    if kind and not kind.JUDGED:
        return None  # described only: its premise too
    found = [broke(base), broke(other)]
    if (found[0] is None) == (found[1] is None):
        return None
    failed = found[0] or found[1]
    if not failed["yield"]:
        return None
    held, broken_ = (labels[1], labels[0]) if found[0] else labels
    figures = {labels[0]: _figure(base, failed["check"]),
               labels[1]: _figure(other, failed["check"])}
    if None in figures.values():
        return None
    return {"scenario": scenario, "held": held, "broke": broken_,
            "check": failed["check"], "must": failed["must"],
            "did": failed["broke"], "form": failed["form"],
            "figures": figures}


def side_label(side):
    """The label its sessions share, or None."""
    labels = {document.get("label") for _, document in side}
    return labels.pop() if len(labels) == 1 else None


def comparison(sides, store=None, bands=None, threshold=stats.THRESHOLD,
               many=None):
    """Each other side against the first, every row, each side
    [(path, document)]; `store` the history to learn the noise from (an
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
    spreads, held, _, boots = noise.learned(store, sides)
    series = [side_series(side) for side in sides]
    row_boots = [_row_boots(side, b) for side, b in zip(sides, boots)]
    checked = [premises(side) for side in sides]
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
            why = not_compared(name, other[name][1], checked[0],
                                checked[k], (labels[0], label))
            if why:
                cells.append(why)
                continue
            cells.append(cell(series[0][name], other[name], bands, threshold,
                              spreads.get(name),
                              (row_boots[0][name], row_boots[k][name]),
                              described=erratic(name)))
        rows.append({"row": name, "unit": present[0][0],
                     "kind": present[0][1], "cells": cells})
    correct([c for row in rows for c in row["cells"]])
    findings, unmet_ = [], []
    order = {row["row"]: k for k, row in enumerate(rows)}
    for k, label in enumerate(labels[1:], 1):
        for name in sorted(checked[0].keys() & checked[k].keys(),
                           key=lambda name: order.get(name, len(order))):
            if "/" in name:
                continue
            found = finding(name, checked[0][name], checked[k][name],
                            (labels[0], label))
            if found:
                findings.append(dict(found, column=label))
            missed = unmet(name, checked[0][name], checked[k][name],
                           (labels[0], label))
            if missed:
                unmet_.append(dict(missed, column=label))
    return {"sides": sides, "labels": labels,
            "names": [side_label(side) for side in sides], "rows": rows,
            "findings": findings, "unmet": unmet_,
            "held": held, "bands": bands, "threshold": threshold,
            "boots": boots}


def not_compared(name, kind, base, other, labels):
    """Why a row is not compared, in words, or None: a side whose runs
    broke the premise it holds by (premises()).  A row of behaviour is
    compared all the same where the premise broke by what the yields did:
    it is what shows it.  Where a side broke the scenario's setting, the
    scenario did not happen there, and nothing of it is compared."""
    part = scenarios.premise_of(name)
    failed = [(label, broke(checks[part])) for label, checks
              in zip(labels, (base, other)) if part in checks]
    failed = [(label, f) for label, f in failed if f]
    if not failed:
        return None
    setting = [(label, f) for label, f in failed if not f["yield"]]
    if not setting and result.points(kind):
        return None
    said = setting or failed
    figures = [(label, f["shown"]) for label, f in said if f["shown"]]
    shown = ("" if not figures else f" ({figures[0][1]})"
             if len(figures) == 1 else
             " (" + "; ".join(f"{label}: {text}" for label, text in figures)
             + ")")
    return (f"not compared: {' and '.join(label for label, _ in said)}'s "
            f"{name.split('/')[0]} {said[0][1]['broke']}{shown}")


def _row_boots(side, boots):
    """{row: [the boot of each of the side's sessions that has it]}, in
    side_series()'s order."""
    row_boots = {}
    for (_, document), boot in zip(side, boots):
        for row in result.series(document):
            row_boots.setdefault(row, []).append(boot)
    return row_boots


def of_table(table, findings=(), unmet_=()):
    """An A/B run's table (rows of B against A) as a comparison of one
    other side, B, whose cells are the table's rows themselves: so that
    correct() marks the table, and the headline and called() read it as
    they read compare's.  A row without a change is its verdict's words.
    `findings` are the scenarios whose premise held on one side only
    (finding()); each is told whether a row of its behaviour was called
    once the rows are corrected (called_finding()).  `unmet_` are those
    whose setting failed on one side only (unmet())."""
    rows = [{"row": row["row"], "unit": row["unit"], "kind": row.get("kind"),
             "cells": [row if row.get("ratio", row.get("difference"))
                       is not None else row["verdict"]]}
            for row in table]
    return {"labels": ["A", "B"], "rows": rows,
            "findings": [dict(f, column="B") for f in findings],
            "unmet": [dict(u, column="B") for u in unmet_]}


def called_finding(comparison, found):
    """Whether a row of behaviour of a finding's scenario was called in its
    column: what its yields did then differs beyond noise too."""
    k = comparison["labels"].index(found["column"]) - 1
    return any(isinstance(c, dict) and c["verdict"] in stats.CALLED
               and result.points(row["kind"])
               for row in comparison["rows"]
               if row["row"].startswith(found["scenario"] + "/")
               for c in row["cells"][k:k + 1])


def called(comparison, which=stats.CALLED):
    """[(label, row, cell)] of the rows called faster, slower, higher or
    lower (those of `which`)."""
    return [(label, row["row"], c) for row in comparison["rows"]
            for label, c in zip(comparison["labels"][1:], row["cells"])
            if isinstance(c, dict) and c["verdict"] in which]


def failed_on(comparison, which):
    """Whether a comparison calls a row so (`which`, verdicts), or where
    `which` holds a behaviour's, holds a scenario whose premise held on
    one side only with a row of its behaviour called: what --fail-on
    fails on.  A premise that held on one side only by a figure within
    noise (0.49 against 0.51 times a wait) fails nothing."""
    return bool(called(comparison, which)) or bool(
        set(which) & {stats.HIGHER, stats.LOWER} and any(
            called_finding(comparison, found)
            for found in comparison.get("findings") or ()))


def judged(comparison):
    """How many cells were judged: not described only, not refused."""
    return sum(1 for row in comparison["rows"] for c in row["cells"]
               if is_judged(c))


