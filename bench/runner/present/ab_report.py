"""An A/B result as text for the terminal, and as Markdown tables ready to
paste into an issue: its sides, and a row of B against A for each row of
each scenario, with its verdict."""

from runner.formatting import (NAME_WIDTH, centre, change, change_interval,
                               ratio_header, ratio_line, sentence, table)
from runner.present.compare_report import CORRECTION
from runner.results import described
from runner.verdict.compare import CHANCE


def _side(given):
    wrap = f"wrap {given['wrap']}" if given["wrap"] else "no wrap"
    setup = f"setup {given['setup']}" if given["setup"] else "no setup"
    build = given["build"] or "installed"
    return f"build {build}, {wrap}, {setup}"


def _ab_head(document):
    """The lines above an A/B table: the sides, how the turns went, and
    whether the run ended early."""
    sides = document["sides"]
    lines = [f"{side}: {_side(given)}" for side, given in sides.items()]
    given = [{k: v for k, v in sides[side].items() if k != "build_info"}
             for side in ("A", "B")]
    if given[0] == given[1]:
        lines.append("A and B are the same: an A/A run, which should find "
                     "no difference")
    pairs = sum(len(s["pairs"]) for s in document["scenarios"].values())
    lines.append(
        f"{document['session']['rounds']} rounds; in each, every scenario's "
        "turns in pairs, A and B taking turns to go first; each interval "
        f"comes from the pairs' B/A ({pairs} pair{'s' if pairs != 1 else ''}"
        " of Quorvel's runs in all), so no allowance for sessions is "
        "needed; centre: the geometric mean over the pairs, whose ratio is "
        "B/A")
    threshold = document.get("threshold")
    if threshold is not None:
        lines.append(f"a change below {threshold * 100:g}% is never called "
                     "(--threshold)")
    if any("p_adjusted" in row for row in document["table"]):
        lines.append(f"rows corrected together: {CORRECTION}; a row whose "
                     "interval clears 1 that the correction does not keep "
                     f"is '{CHANCE}'")
    if document.get("restore"):
        lines.append(f"restored with {document['restore']}")
    if document.get("ended"):
        lines.append(f"ended early: {document['ended']}: the table holds the "
                     "pairs taken until then")
    return lines


def _change_of(row):
    """A row's ratio, or of a row of behaviour its difference; None where
    it has neither."""
    return row.get("ratio", row.get("difference"))


def _cell(row):
    """A row of the table as a comparison's cell, for the formatting."""
    found = {"a": row["A"], "b": row["B"], "low": row["low"],
             "high": row["high"], "verdict": row["verdict"],
             "unit": row.get("unit")}
    found.update((k, row[k]) for k in ("ratio", "difference") if k in row)
    return found


def text(document):
    """An A/B result for the terminal: its headline first."""
    lines = ([document["headline"]] if document.get("headline") else []) \
        + [f"  {line}" for line in document.get("details", [])] \
        + _ab_head(document) + [""]
    rows = document["table"]
    if rows:
        lines.append(ratio_header("A centre", "B centre", "B/A",
                                  noise=False))
        for r in rows:
            if _change_of(r) is None:
                lines.append(f"{r['row']:{NAME_WIDTH}} {r['verdict']}")
            else:
                lines.append(ratio_line(r["row"], r["unit"], _cell(r)))
    else:
        lines.append("no pair was taken")
    warnings = document.get("warnings", [])
    lines.append(f"warnings: {len(warnings) or 'none'}")
    lines += [f"  warning: {w['about']}: {w['text']}" for w in warnings]
    return "\n".join(lines)


def markdown(document):
    """An A/B result in Markdown."""
    machine = described.headline(document.get("machine", {}))
    lines = [f"Quorvel A/B on {machine}"
             + (", under Wine" if "wine" in document.get("platform", "")
                else "") + ".", ""]
    if document.get("headline"):
        lines += [sentence(document["headline"]), ""]
    if document.get("details"):
        lines += [f"- {line.strip()}" for line in document["details"]] + [""]
    lines += [f"- {line}" for line in _ab_head(document)] + [""]
    lines += table(
        ["scenario", "unit", "pairs", "A centre", "B centre", "B/A",
         "95% interval", "verdict"],
        [[r["row"], r["unit"], r["pairs"]]
         + (["-"] * 4 if _change_of(r) is None else
            [centre(r["A"], r["unit"], "difference" in r),
             centre(r["B"], r["unit"], "difference" in r), change(_cell(r)),
             change_interval(_cell(r))]) + [r["verdict"]]
         for r in document["table"]])
    warnings = document.get("warnings", [])
    lines += ["", f"Warnings: {len(warnings) or 'none'}."]
    lines += [f"- {w['about']}: {w['text']}" for w in warnings]
    return "\n".join(lines) + "\n"


