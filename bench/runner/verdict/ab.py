"""An A/B run's verdicts: each row of B against A, the pairs of the
session the units (measure/ab.py takes them), and the scenarios whose
premise held on one side only."""

from runner import stats
from runner.results import result
from runner.verdict import compare

SIDES = result.SIDES


def table(found, threshold=stats.THRESHOLD, judged=True, checked=None):
    """A row for each row of each scenario (result.ab_series: Quorvel's
    figure, the probe's percentiles or waits, the null system call's, its
    behaviour), each of B against A with the pairs as units: {"row",
    "unit", "pairs", "A", "B" (centres), "ratio" (of a row of behaviour,
    "difference"), "low", "high", "verdict"}.  A scenario with no pair yet
    has no row.  Where `judged` is false (a quick run), every verdict says
    so; where a side's runs broke the premise a row holds by (`checked`:
    {side: {what: [checks]}}, checks.ab_checks), it is not compared, and
    says why (compare.not_compared)."""
    rows = []
    checked = checked or {side: {} for side in SIDES}
    for name, record in found.items():
        if record.get("cut") and not record["pairs"]:
            rows.append(dict(_row(name, record.get("unit"), [], threshold,
                                  judged, result.YIELD), verdict=(
                f"not compared: {record['cut']['side']}'s {name} was "
                "stopped past its budget")))
        for row, (unit, kind_of_row, pairs) in result.ab_series(
                name, record).items():
            found_row = dict(_row(row, unit, pairs, threshold, judged,
                                  kind_of_row), kind=kind_of_row)
            why = compare.not_compared(row, kind_of_row,
                                       checked[SIDES[0]], checked[SIDES[1]],
                                       SIDES)
            if why and judged:
                found_row["verdict"] = why
            rows.append(found_row)
    return rows


def findings(checked):
    """The scenarios whose premise held on one side and broke on the other
    by what its yields did (compare.finding), of `checked` (table()'s)."""
    return _of_scenarios(checked, compare.finding)


def unmet(checked):
    """The scenarios whose setting failed on one side only
    (compare.unmet), of `checked`."""
    return _of_scenarios(checked, compare.unmet)


def _of_scenarios(checked, judge):
    a, b = (checked[side] for side in SIDES)
    found = [judge(name, a.get(name, [[]]), b.get(name, [[]]), SIDES)
             for name in list(a) + [n for n in b if n not in a]
             if "/" not in name]
    return [f for f in found if f]


NOT_JUDGED = "quick run: not judged"


def _row(name, unit, pairs, threshold, judged, kind):
    """A row of the table from [(A's values, B's values)], one a pair, or
    None where the runs do not place the row's figure; of a row of
    behaviour (`kind`), held in points."""
    points = result.points(kind)
    empty = {"row": name, "unit": unit, "A": None, "B": None,
             ("difference" if points else "ratio"): None,
             "low": None, "high": None}
    if pairs is None:
        return dict(empty, pairs=0, verdict=result.FEW)
    if not pairs:
        return dict(empty, pairs=0, verdict=result.NONE)
    a = [values for values, _ in pairs]
    b = [values for _, values in pairs]
    if not points and min(v for unit_ in a + b for v in unit_) <= 0:
        return dict(empty, pairs=len(pairs),
                    verdict=("a value not above 0: not compared" if judged
                             else NOT_JUDGED))
    found, low, high = stats.change(a, b, paired=True, points=points)
    difference, se, df = stats.ratio_test(a, b, paired=True, points=points)
    return {"row": name, "unit": unit, "pairs": len(pairs),
            "A": stats.centre(a, points), "B": stats.centre(b, points),
            ("difference" if points else "ratio"): found,
            "low": low, "high": high,
            "p": None if se is None else stats.p_value(difference, se, df,
                                                       points=points),
            "verdict": (stats.judged(found, low, high, 0.0,
                                     compare.practical(kind, threshold),
                                     points)
                        if judged else NOT_JUDGED)}
