"""A comparison (compare.comparison()) as a user reads it: one line that
says what changed, then the sides, what differs between the machines or
builds, the warnings that bear on the rows, how the verdicts were made,
and for each row both sides' centres, their ratio with its interval, the
noise it was judged by, and a verdict; as text, as Markdown, and as the
JSON that compare --json writes."""

import math
import os

from runner import formatting, scenarios, stats
from runner.formatting import (NAME_WIDTH, VERDICT_WIDTH, centre, change,
                               change_interval, duration,
                               ratio_header, ratio_line, sentence, table,
                               when)
from runner.present import headlines, warned
from runner.results import described, earlier, result, setups
from runner.verdict import checks, compare
from runner.verdict.compare import CHANCE, CONFIDENCE, MIN_DF


# Where they come from, said under every comparison of single sessions.
BANDS_FROM = ("twelve whole runs of one build over 1 h 47 min on a 2-CPU "
              "virtual machine (docs/index.md), the smallest band "
              "for each kind that called no more than 2% of its rows in "
              "every pair of them")


KIND_WORDS = {result.YIELD: "Quorvel's figure",
              result.PERCENTILE: "percentiles",
              result.WAITS: "waits",
              result.CALL: "null call",
              result.BEYOND: "beyond the call",
              result.CALLS: "in null calls",
              result.ACCOUNT: "the kernel's account",
              result.BEHAVIOUR: "behaviour"}


CORRECTION = ("Benjamini and Hochberg's, over the comparison's judged rows, "
              f"q = {compare.FALSE_DISCOVERIES:g}")


def _differences(base, other):
    return described.differences(setups.recorded(base),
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
    checks', and those of the scenarios compared), briefly, under the
    files they come from, those they share said once; and a session ended
    early."""
    compared = {row.split("/")[0] for row in rows}
    found = []
    for label, side in zip(labels, sides):
        for path, document in side:
            source = f"{label} {os.path.basename(path)}"
            if document.get("ended"):
                found.append((source, "ended early", document["ended"]))
            if "warnings" not in document:
                found.append((source, "warnings",
                              "kept no list of them (an earlier runner)"))
                continue
            found += [(source, w["about"], w["text"] if w["text"]
                       == described.EMULATED else _head(w["text"]))
                      for w in document["warnings"]
                      if w["about"] in compared
                      or w["about"] not in document["scenarios"]]
            machine = document.get("machine") or {}
            if described.emulated(machine.get("virtual_machine"),
                                  machine.get("cpu_model")) and not any(
                    w["text"] == described.EMULATED
                    for w in document["warnings"]):
                # A result of a runner that did not say it.
                found.append((source, "machine", described.EMULATED))
    return [f"  {', '.join(these)}: {names}: {text}"
            for these, names, text in warned.grouped(found)] or ["  none"]


def apart_line(sides, labels):
    """One line of each side's CPUs that lie apart from the others, as a
    plain run names them (checks.apart_parts), each session's where a side
    holds several; None where no side's does."""
    said, any_apart = [], False
    for label, side in zip(labels, sides):
        found = [(os.path.basename(path), checks.apart_parts(document))
                 for path, document in side]
        any_apart = any_apart or any(parts for _, parts in found)
        if len(side) == 1:
            said.append(f"{label} {'; '.join(found[0][1]) or 'none'}")
        else:
            said.append(f"{label} " + "; ".join(
                f"{name} {', '.join(parts) or 'none'}"
                for name, parts in found))
    if not any_apart:
        return None
    return "CPUs that lie apart from the others, round by round: " \
        + " | ".join(said)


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
        span = (f" over {duration(most['first'], most['last'])} "
                f"({when(most['first'])} to "
                f"{when(most['last'])} UTC)")
    in_history = len({r["id"] for rows in held.values() for r in rows})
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
    boots differ, or that it is not known; and the rows it is not known
    of where it is known of others (rows the history's sessions of other
    boots do not hold, rows judged by the rounds)."""
    differ = [c for c in cells if c["noise"].get("boots") in ("known",
                                                              "unknown")]
    if not differ:
        return []
    learned = [c for c in differ if "sd" in c["noise"]]
    known = [c for c in learned if c["noise"]["boots"] == "known"]
    unknown = len(learned) - len(known)
    by_rounds = len(differ) - len(learned)
    many = by_rounds > 1
    rounds_line = [
        f"boots: {by_rounds} row{'s' if many else ''} with too few "
        "sessions in the history to learn a noise from "
        f"{'were' if many else 'was'} judged by the rounds, which say "
        "nothing of how far boots lie apart: "
        f"{'their intervals leave' if many else 'its interval leaves'} it "
        "out"] if by_rounds else []
    one_boot = all(len(set(side)) == 1 for side in boots)
    if not known and unknown:
        if one_boot:
            return ["boots: each side is one boot: take sessions after two "
                    "more boots a side.  How far this machine's boots lie "
                    "apart is not known (no setup of it in the history spans "
                    "two boots or more), so it is not in these intervals"]
        return ["boots: the sides were taken in different boots, and how far "
                "this machine's boots lie apart is not known well enough to "
                "judge by (fewer than "
                f"{MIN_DF} degrees of freedom): it is not in these intervals; "
                "take sessions after more boots"]
    if not known:
        return (["boots: each side is one boot: take sessions after two "
                 "more boots a side"] if one_boot else []) + rounds_line
    widest = max((c["noise"]["boot"] for c in known), key=lambda b: b["sd"])
    groups = widest["groups"]
    fewest = min(c["noise"]["se_df"] for c in known)
    few = (f", as few as {fewest:.1f} where the boots weigh most: sessions "
           "after more boots narrow these intervals"
           if fewest < MIN_DF else "")
    lines = [f"boots: the sides were taken in different boots, so each "
             f"interval holds the spread between boots too (up to "
             f"±{widest['sd'] * 100:.1f}% a boot, learned from "
             f"{widest['boots']} boots of {groups} "
             f"{'setups or sides' if groups > 1 else 'setup or side'}"
             f" that span two or more; Satterthwaite's degrees of "
             f"freedom{few})"]
    if unknown:
        many = unknown > 1
        lines.append(
            f"boots: {unknown} row{'s' if many else ''} that no session of "
            f"another boot holds {'leave' if many else 'leaves'} it out of "
            f"{'their intervals' if many else 'its interval'}")
    return lines + rounds_line


def _left_out_line(cells):
    """The history's sessions left out of the noise."""
    left_out = sorted({session for found in cells
                       for session in found["noise"].get("left_out") or ()})
    if not left_out:
        return []
    return ["noise: left out, its runner having warned that the machine was "
            "busy as it began: " + ", ".join(s[:8] for s in left_out)]


def _how(comparison):
    """Lines on how the verdicts were made."""
    threshold = comparison["threshold"]
    bands = comparison["bands"]
    cells = [c for row in comparison["rows"] for c in row["cells"]
             if isinstance(c, dict)]
    below = (f"a change below {threshold * 100:g}% is never called "
             "(--threshold), nor one below "
             f"{compare.practical(result.PERCENTILE, threshold) * 100:g}% "
             "of a percentile or a wait")
    lines = []
    learned = _learned_line(cells, comparison["held"])
    if learned:
        lines.append(learned)
    if any("band" in c["noise"] for c in cells):
        judged = ", ".join(
            f"{KIND_WORDS[kind]} ±{band:g}" if result.points(kind)
            else f"{KIND_WORDS[kind]} ±{band * 100:g}%"
            for kind, band in bands.items() if band is not None)
        only_described = [KIND_WORDS[kind] for kind, band in bands.items()
                          if band is None]
        lines += [
            "verdicts: too few sessions of these setups to learn their "
            f"noise from (fewer than {MIN_DF} degrees of freedom), so the "
            "rounds of each side's sessions give each interval, and a "
            "change must also clear the noise between "
            "sessions of one machine, a band for each kind of row: "
            + judged + (f"; {', '.join(only_described)}: described, not "
                        "judged" if only_described else "")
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


def _preamble(comparison, differs):
    """The lines between the files named and the table: what differs
    (under the heading `differs`) and the warnings that bear on the rows
    compared."""
    sides, labels = comparison["sides"], comparison["labels"]
    rows = [row["row"] for row in comparison["rows"]
            if any(isinstance(c, dict) or c.startswith(("measured", "a "))
                   for c in row["cells"])
            or any(c in (result.FEW, result.NONE) for c in row["cells"])]
    return (["", differs] + _what_differs(sides, labels)
            + ["", "warnings that bear on these rows"]
            + warning_lines(sides, labels, rows) + [""])


def _left_as(row):
    """Why the text's table leaves out a row of a scenario (not its own
    figure): it held no difference beyond noise, was described only or was
    not compared in every column; None where it is shown (a change called,
    within noise, chance)."""
    scenario = row["row"].split("/")[0]
    kind = scenarios.of(scenario)
    tail = row["row"].partition("/")[2]
    if "/" not in row["row"] or (kind and kind.HELD_UNIT
                                 and scenarios.of(tail) is not None):
        return None
    reasons = set()
    for c in row["cells"]:
        if isinstance(c, str):
            reasons.add("not compared")
        elif c["verdict"] == stats.SAME:
            reasons.add("with no difference beyond noise")
        elif c["verdict"] in (compare.DESCRIBED, stats.NOT_JUDGED):
            reasons.add("described only or without an interval")
        else:
            return None
    return reasons.pop() if len(reasons) == 1 else "of no change"


def _shown(comparison, every):
    """The rows the text's table shows: every row, or (by default) each
    scenario's own figure and the rows that say something more than it (a
    change called, within noise, chance among the rows); and a line that
    counts what was left out, and why."""
    if every:
        return comparison["rows"], []
    shown, left = [], {}
    for row in comparison["rows"]:
        why = _left_as(row)
        if why is None:
            shown.append(row)
        else:
            left[why] = left.get(why, 0) + 1
    if not left:
        return shown, []
    return shown, ["not shown (--all shows them): " + ", ".join(
        f"{n} row{'s' if n > 1 else ''} {why}"
        for why, n in sorted(left.items(), key=lambda item: -item[1]))]


def _sides_lines(comparison):
    """A line for each side: its files, and its label where it has one."""
    two = comparison["labels"][0] == "OLD"
    return [(f"{label} " if two else f"{label:4} ") + headlines.names(side)
            + (f"  (label {name})" if name else "")
            for label, name, side in zip(comparison["labels"],
                                         comparison["names"],
                                         comparison["sides"])]


def _centre(found, value):
    """A centre of a cell's row as the tables say it (formatting.centre)."""
    return centre(value, found.get("unit"), "difference" in found)


def _noise_cell(found):
    """The noise a row was judged by, in a few characters: the learned
    spread of its sessions (±2.1%; of a row of behaviour, in its own unit,
    ±0.004), or the shipped band (band 6%, band 0.01)."""
    noise = found["noise"]
    points = "difference" in found

    share = formatting.is_share(found.get("unit"))

    def said(spread):
        if not points:
            return f"{spread * 100:.1f}%"
        return f"{spread * 100:.1f} pt" if share else f"{spread:.3f}"
    if "sd" in noise:
        if noise.get("boots") == "known" and noise["boot"]["sd"] > 0:
            # The spread of one session of another boot: the boots' and
            # the sessions' within a boot.
            both = math.hypot(noise["sd"], noise["boot"]["sd"])
            return f"±{said(both)}b"
        return f"±{said(noise['sd'])}"
    if noise["band"] is None:
        return "-"
    if not points:
        return f"band {noise['band'] * 100:g}%"
    return (f"band {noise['band'] * 100:g} pt" if share
            else f"band {noise['band']:g}")


def text(comparison, every=False):
    """The comparison's text: its headline, the files, what differs, the
    warnings, the table (of two sides, both centres and the ratio; of
    more, a column for each against the base) and how it was judged.  The
    table leaves out the rows described only unless `every`."""
    apart = apart_line(comparison["sides"], comparison["labels"])
    lines = ([headlines.gist(comparison)] + headlines.details(comparison)
             + ([f"  {apart}"] if apart else []) + _sides_lines(comparison))
    rows, left_out = _shown(comparison, every)
    labels, names = comparison["labels"], comparison["names"]
    # The sides' labels head their columns where each side has its own.
    if None in names or len(set(names)) < len(names):
        names = [None] * len(names)
    heads = [(name or label)[:11] for label, name in zip(labels, names)]
    if labels[0] == "OLD":
        lines += _preamble(comparison, "what differs")
        lines.append(ratio_header(
            *(h if name else h + " centre" for h, name in zip(heads, names)),
            ratio="NEW/OLD", confidence=CONFIDENCE))
        for row in rows:
            found = row["cells"][0]
            if isinstance(found, str):
                lines.append(f"{row['row']:{NAME_WIDTH}} {found}")
                continue
            lines.append(ratio_line(row["row"], row["unit"], found,
                                           _noise_cell(found)))
        return "\n".join(lines + left_out + [""] + _how(comparison) + [
            "centre: the geometric mean of the sessions' centres (each the "
            "geometric mean of its rounds' medians), whose ratio is NEW/OLD; "
            "noise: what the row was judged by (its sessions' spread, 'b' "
            "where the spread between boots is in it, or a band)"])

    lines += _preamble(comparison, "what differs from BASE")
    width = 11 + 1 + 8 + 1 + 16 + 1 + VERDICT_WIDTH
    lines += [f"{'scenario':{NAME_WIDTH}} {'unit':16} "
              f"{heads[0] if names[0] else 'BASE centre':>11}"
              + "".join(f" | {(h if name else h + ' centre'):>11} "
                        f"{'ratio':>8} "
                        f"{f'{CONFIDENCE:.0%} interval':>16} "
                        f"{'verdict':{VERDICT_WIDTH}}"
                        for h, name in zip(heads[1:], names[1:]))]
    for row in rows:
        cells = row["cells"]
        centres = [c for c in cells if isinstance(c, dict)]
        base_centre = (_centre(centres[0], centres[0]["a"]) if centres
                       else "-")
        line = f"{row['row']:{NAME_WIDTH}} {row['unit'] or '':16} " \
               f"{base_centre:>11}"
        for found in cells:
            if isinstance(found, str):
                line += f" | {found:{width}}"
                continue
            line += (f" | {_centre(found, found['b']):>11} "
                     f"{change(found):>8} "
                     f"{change_interval(found):>16} "
                     f"{found['verdict']:{VERDICT_WIDTH}}")
        lines.append(line.rstrip())
    return "\n".join(lines + left_out + [""] + _how(comparison) + [
        "centre: the geometric mean of the sessions' centres; the BASE "
        "centre is of the sessions compared in each column"])


def markdown(comparison):
    """The comparison in Markdown: the headline, the sides, how it was
    judged, and a table of every row against the base."""
    labels, names = comparison["labels"], comparison["names"]
    lines = [sentence(headlines.gist(comparison)), ""]
    details = headlines.details(comparison)
    apart = apart_line(comparison["sides"], comparison["labels"])
    details += [apart] if apart else []
    if details:
        lines += [f"- {line.strip()}" for line in details] + [""]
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
    body = []
    for row in comparison["rows"]:
        centres = [c for c in row["cells"] if isinstance(c, dict)]
        cells = [row["row"], row["unit"] or "",
                 _centre(centres[0], centres[0]["a"]) if centres else "-"]
        for found in row["cells"]:
            if isinstance(found, str):
                cells += ["-", "-", "-", "-", found]
            else:
                cells += [_centre(found, found["b"]),
                          change(found),
                          change_interval(found), _noise_cell(found),
                          found["verdict"]]
        body.append(cells)
    lines += table(header, body)
    return "\n".join(lines) + "\n"


def as_json(comparison):
    """The comparison as a document: the headline, the sides with their
    files, labels and sessions, and every row's cells (each with its noise,
    its p before the correction ("p") and after it ("p_adjusted") beside
    its verdict, which is after it; or the words that say why it was not
    compared)."""
    return {
        "runner": {"kind": result.KIND, "format": result.FORMAT,
                   "mode": "compare"},
        "headline": headlines.headline(comparison),
        "gist": headlines.gist(comparison),
        "details": [line.strip() for line in headlines.details(comparison)],
        "apart": apart_line(comparison["sides"], comparison["labels"]),
        "findings": [dict({k: v for k, v in f.items() if k != "form"},
                          called=compare.called_finding(comparison, f))
                     for f in comparison.get("findings") or ()],
        "unmet": comparison.get("unmet") or [],
        "confidence": CONFIDENCE, "threshold": comparison["threshold"],
        "correction": {"method": "benjamini-hochberg",
                       "false_discoveries": compare.FALSE_DISCOVERIES},
        "sides": [{"label": label, "name": name,
                   "files": [path for path, _ in side],
                   "sessions": [earlier.session_id(d) for _, d in side]}
                  for label, name, side in zip(comparison["labels"],
                                               comparison["names"],
                                               comparison["sides"])],
        "called": [{"side": label, "row": row, "verdict": c["verdict"],
                    **({"difference": c["difference"]} if "difference" in c
                       else {"ratio": c["ratio"]}),
                    "low": c["low"], "high": c["high"]}
                   for label, row, c in compare.called(comparison)],
        "judged": compare.judged(comparison),
        "rows": [{"row": row["row"], "unit": row["unit"], "kind": row["kind"],
                  "cells": [c if isinstance(c, dict) else {"not": c}
                            for c in row["cells"]]}
                 for row in comparison["rows"]],
    }


def text_of(old, new, bands=None, threshold=stats.THRESHOLD, store=None,
            every=True):
    """The comparison's text for two sides, each [(path, document)], with
    every row unless told not to."""
    return text(compare.comparison([old, new], store, bands, threshold),
                every)


def text_of_many(base, others, bands=None, threshold=stats.THRESHOLD,
                 store=None):
    """The comparison's text for a base side and a list of other sides,
    each [(path, document)], each in a column of its own."""
    return text(compare.comparison([base] + others, store, bands,
                                   threshold), every=True)
