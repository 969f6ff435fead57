"""Results of the runner compared, each side against a base: what differs
between the machines or builds, the warnings that bear on the rows, then
for each scenario (and the probe's percentiles) the medians, their ratio
with its interval, and a verdict.

A side is one result or several: sessions of the same machine and
setting, named together as FILE,FILE,...  With several sessions on a side
the session is the unit of the statistics, so the interval holds how much
sessions differ.  With one session a side the rounds are the units, which
show how the machine moved during each session but not how far two
sessions can lie apart; then a change is called only beyond the session
noise too (SESSION_NOISE, or --session-noise)."""

import json
import math
import os
import statistics

import machine
import probe as probing
import report
import session
import stats

FORMAT = 3  # of the runner's JSON; a change that breaks compare bumps it
KIND = "quorvel-bench"
# How far apart two sessions of one idle machine and setting can lie, beyond
# what their rounds show.  On the machine of docs/benchmarking.md (a 2-CPU
# virtual machine), fourteen whole runs of one build over three hours, each
# pair compared on every row (1820 rows): with a band of 15%, 37 rows called
# a change, 9 of the 260 in pairs taken hours apart (the machine had slowed
# by a fifth meanwhile); with 20%, 19, 2 of them hours apart; with 25%, 12.
SESSION_NOISE = 0.20


class BadResult(Exception):
    """A file that compare cannot use; the message is one line."""


def load(path):
    """A result written by the runner, checked enough that compare can use
    it."""
    try:
        with open(path) as f:
            result = json.load(f)
    except FileNotFoundError:
        raise BadResult(f"{path}: no such file") from None
    except OSError as error:
        raise BadResult(f"{path}: {error.strerror}") from None
    except (json.JSONDecodeError, UnicodeDecodeError):
        raise BadResult(f"{path}: not JSON, so not a result of "
                        "bench/run.py --json") from None
    if not isinstance(result, dict):
        raise BadResult(f"{path}: not a result of bench/run.py --json")
    if "runner" not in result and "fidelity" in result:
        raise BadResult(f"{path}: written by an earlier runner, which kept "
                        "no runs to compare: measure again")
    if not isinstance(result.get("runner"), dict) or \
            result["runner"].get("kind") != KIND:
        raise BadResult(f"{path}: not a result of bench/run.py --json")
    found = result["runner"].get("format")
    if found != FORMAT:
        raise BadResult(
            f"{path}: written by an earlier runner (format {found}), whose "
            "runs were taken in one block per scenario and have no rounds; "
            "measure again with this one" if isinstance(found, int)
            and found < FORMAT else
            f"{path}: of the runner's format {found}, not {FORMAT}: "
            "compare it with the runner that wrote it")
    if result["runner"].get("mode") == "ab":
        raise BadResult(f"{path}: an A/B result of run.py ab, whose verdicts "
                        "it holds already (its table, or its JSON's "
                        "\"table\"); compare takes results of plain runs")
    scenarios = result.get("scenarios")
    if not isinstance(scenarios, dict) or not scenarios:
        raise BadResult(f"{path}: a result with no scenarios")
    for name, scenario in scenarios.items():
        runs = scenario.get("runs") if isinstance(scenario, dict) else None
        if not runs or not isinstance(runs, list):
            raise BadResult(f"{path}: scenario {name} has no runs")
        if not all(_is_run(run) and _is_time(run.get("value"))
                   for run in runs):
            raise BadResult(f"{path}: scenario {name} has a run that is not "
                            "a time above zero in a round")
        if "probe" in scenario and not _is_probe(scenario["probe"]):
            raise BadResult(f"{path}: scenario {name} has probe runs "
                            "without the percentiles of one yield")
    warnings = result.get("warnings", [])
    if not isinstance(warnings, list) or not all(
            isinstance(w, dict) and isinstance(w.get("about"), str)
            and isinstance(w.get("text"), str) for w in warnings):
        raise BadResult(f"{path}: its warnings are not a list of warnings")
    return result


def load_side(text):
    """[(path, result)] of one side: a file, or files joined by commas."""
    paths = [text] if os.path.exists(text) else [
        p for p in text.split(",") if p]
    return [(path, load(path)) for path in paths]


def _is_run(run):
    return (isinstance(run, dict) and isinstance(run.get("round"), int)
            and not isinstance(run["round"], bool) and run["round"] >= 0)


def _is_probe(probe):
    runs = probe.get("runs") if isinstance(probe, dict) else None
    return bool(runs) and isinstance(runs, list) and all(
        _is_run(run) and isinstance(run.get("yield"), dict)
        and all(_is_number(v) and v >= 0 for v in (
            run["yield"].get(p + "_ns") for p in COMPARED_PERCENTILES))
        and _is_number(run["yield"].get("samples"))
        and run["yield"]["samples"] > 0
        for run in runs)


def _is_number(value):
    # JSON's true and false load as numbers; they are none.
    return (isinstance(value, (int, float)) and not isinstance(value, bool)
            and math.isfinite(value))


def _is_time(value):
    return _is_number(value) and value > 0


# The percentiles of one yield that compare holds against each other.
COMPARED_PERCENTILES = ("p50", "p99", "p99.9")
NAME_WIDTH = report.NAME_WIDTH


FEW = "too few yields to place it: not compared"


def placed(runs, p):
    """Whether every one of the probe's runs holds enough yields to place
    the percentile."""
    return all(probing.placed(run["yield"], p) for run in runs)


def percentile_units(runs, p):
    """A percentile of the probe's runs by round, or None where some run
    holds too few yields to place it."""
    if not placed(runs, p):
        return None
    return session.units(runs, lambda run: run["yield"][p + "_ns"])


def _series(result):
    """{row: (unit, units)}: each scenario's runs by round, and after it
    its probe runs' p50, p99 and p99.9 by round (None where the runs
    cannot place it)."""
    found = {}
    for name, scenario in result["scenarios"].items():
        found[name] = (scenario.get("unit"), session.units(scenario["runs"]))
        probe = scenario.get("probe")
        for p in COMPARED_PERCENTILES if probe else ():
            found[f"{name}/{p}"] = ("ns, one yield",
                                    percentile_units(probe["runs"], p))
    return found


def side_series(side):
    """{row: (unit, [units of each session that has the row])} of a side,
    its sessions given as [(path, result)]."""
    found = {}
    for _, result in side:
        for row, (unit, units) in _series(result).items():
            found.setdefault(row, (unit, []))[1].append(units)
    return found


def _row_names(series):
    """Every row of the series, in the order they first come."""
    return list(dict.fromkeys(name for rows in series for name in rows))


def _flat(units):
    return [v for unit in units for v in unit]


def cell(a, b, noise=SESSION_NOISE):
    """(A's median, B's median, B/A, low, high, verdict) of row `b`
    against row `a`, each (unit, [units of each session]), or the words
    that say why they are not compared.  With one session a side the
    rounds are the units and `noise` the band that a change must clear;
    with more, the sessions are the units."""
    if a[0] != b[0]:
        return f"measured in {a[0]} and in {b[0]}: not compared"
    a_sessions, b_sessions = a[1], b[1]
    if None in a_sessions or None in b_sessions:
        return FEW
    if min(_flat(_flat(a_sessions)) + _flat(_flat(b_sessions))) <= 0:
        return "a value of 0: not compared"
    if len(a_sessions) == 1 and len(b_sessions) == 1:
        a_units, b_units, band = a_sessions[0], b_sessions[0], noise
    else:
        a_units = [_flat(s) for s in a_sessions]
        b_units = [_flat(s) for s in b_sessions]
        band = 0.0
    ratio, low, high = stats.ratio(a_units, b_units)
    return (statistics.median(_flat(a_units)),
            statistics.median(_flat(b_units)), ratio, low, high,
            stats.verdict(low, high, band))


def _differences(base, other):
    def described(r):
        return {"machine": r.get("machine", {}), "build": r.get("build", {}),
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
        for path, result in side[1:]:
            lines += [f"  {label} {os.path.basename(path)}, within its side: "
                      f"{line}" for line in _differences(side[0][1], result)]
    return lines


def _head(text):
    """A warning's first clause: what it found, without the cause and cure
    that follow it."""
    return text.split(": ")[0]


def warning_lines(sides, labels, rows):
    """The warnings that bear on the rows compared (the machine's, the
    checks', and those of the scenarios compared), briefly, a line each,
    under the file they come from."""
    compared = {row.split("/")[0] for row in rows}
    lines = []
    for label, side in zip(labels, sides):
        for path, result in side:
            if "warnings" not in result:
                lines.append(f"  {label} {os.path.basename(path)}: kept no "
                             "list of warnings (an earlier runner)")
                continue
            bearing = [w for w in result["warnings"]
                       if w["about"] in compared
                       or w["about"] not in result["scenarios"]]
            lines += [f"  {label} {os.path.basename(path)}: {w['about']}: "
                      f"{_head(w['text'])}" for w in bearing]
    return lines or ["  none"]


def _how(sides, noise):
    """One line on how the verdicts were made."""
    if all(len(side) == 1 for side in sides):
        return (f"verdicts: one session a side, so the rounds give each "
                f"interval and a change must also clear ±{noise:.0%}, the "
                "noise between sessions of one machine (--session-noise to "
                "set it; several sessions a side, FILE,FILE, measure it)")
    return ("verdicts: the sessions are the units, so each interval holds "
            "how far sessions of a side lie apart")


def _names(side):
    names = ", ".join(path for path, _ in side)
    return names + (f" ({len(side)} sessions)" if len(side) > 1 else "")


def compare(old, new, noise=SESSION_NOISE):
    """The comparison's text for two sides, each [(path, result)]."""
    sides, labels = [old, new], ["OLD", "NEW"]
    a, b = side_series(old), side_series(new)
    rows = _row_names([a, b])
    both = [row for row in rows if row in a and row in b]
    lines = [f"OLD {_names(old)}", f"NEW {_names(new)}", "", "what differs"]
    lines += _what_differs(sides, labels)
    lines += ["", "warnings that bear on these rows"]
    lines += warning_lines(sides, labels, both)
    lines += ["", _how(sides, noise), ""]
    lines.append(report.ratio_header("OLD", "NEW"))
    for name in rows:
        if name not in a or name not in b:
            where = "OLD" if name in a else "NEW"
            lines.append(f"{name:{NAME_WIDTH}} only in {where}: not compared")
            continue
        found = cell(a[name], b[name], noise)
        if isinstance(found, str):
            lines.append(f"{name:{NAME_WIDTH}} {found}")
            continue
        lines.append(report.ratio_line(name, a[name][0], *found))
    return "\n".join(lines)


def compare_many(base, others, noise=SESSION_NOISE):
    """The comparison's text for a base side and a list of other sides,
    each [(path, result)], each in a column of its own."""
    labels = [f"[{i}]" for i in range(1, len(others) + 1)]
    sides = [base] + others
    lines = [f"BASE {_names(base)}"] + [
        f"{label:4} {_names(side)}" for label, side in zip(labels, others)]
    base_series = side_series(base)
    series = [side_series(side) for side in others]
    rows = _row_names([base_series] + series)
    lines += ["", "what differs from BASE"]
    lines += _what_differs(sides, ["BASE"] + labels)
    lines += ["", "warnings that bear on these rows"]
    lines += warning_lines(sides, ["BASE"] + labels, [
        row for row in rows if row in base_series
        and any(row in other for other in series)])
    lines += ["", _how(sides, noise), ""]

    # A column: median, ratio, interval and verdict, 11 + 6 + 16 + 26 wide.
    width = 11 + 1 + 6 + 1 + 16 + 1 + 26
    lines += [f"{'scenario':{NAME_WIDTH}} {'unit':16} {'BASE median':>11}"
              + "".join(f" | {label + ' median':>11} {'ratio':>6} "
                        f"{'95% interval':>16} {'verdict':26}"
                        for label in labels)]
    for name in rows:
        unit = next(s[name][0] for s in [base_series] + series if name in s)
        base_median = (report.figure(statistics.median(_flat(_flat(
            base_series[name][1])))) if name in base_series else "-")
        row = f"{name:{NAME_WIDTH}} {unit:16} {base_median:>11}"
        for other in series:
            if name not in base_series or name not in other:
                words = "not in BASE" if name in other else "not here"
                row += f" | {words:{width}}"
                continue
            found = cell(base_series[name], other[name], noise)
            if isinstance(found, str):
                row += f" | {found:{width}}"
                continue
            _, median, ratio, low, high, verdict = found
            row += (f" | {report.figure(median):>11} {report.short(ratio):>6} "
                    f"{report.ratio_interval(low, high):>16} {verdict:26}")
        lines.append(row.rstrip())
    return "\n".join(lines)
