"""Results of the runner compared, each against a base: what differs
between the machines or builds, the warnings each was measured with, then
for each scenario (and the probe's percentiles) the medians, their ratio
with its interval, and a verdict."""

import json
import math
import statistics

import machine
import stats

FORMAT = 2  # of the runner's JSON; a change that breaks compare bumps it
KIND = "quorvel-bench"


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
    scenarios = result.get("scenarios")
    if not isinstance(scenarios, dict) or not scenarios:
        raise BadResult(f"{path}: a result with no scenarios")
    for name, scenario in scenarios.items():
        runs = scenario.get("runs") if isinstance(scenario, dict) else None
        if not runs or not isinstance(runs, list):
            raise BadResult(f"{path}: scenario {name} has no runs")
        if not all(_is_time(v) for v in runs):
            raise BadResult(f"{path}: scenario {name} has a run that is not "
                            "a time above zero")
        if "probe" in scenario and not _is_probe(scenario["probe"]):
            raise BadResult(f"{path}: scenario {name} has probe runs "
                            "without the percentiles of one yield")
    warnings = result.get("warnings", [])
    if not isinstance(warnings, list) or not all(
            isinstance(w, dict) and isinstance(w.get("about"), str)
            and isinstance(w.get("text"), str) for w in warnings):
        raise BadResult(f"{path}: its warnings are not a list of warnings")
    return result


def _is_probe(probe):
    runs = probe.get("runs") if isinstance(probe, dict) else None
    return bool(runs) and isinstance(runs, list) and all(
        isinstance(run, dict) and isinstance(run.get("yield"), dict)
        and all(_is_number(v) and v >= 0 for v in (
            run["yield"].get(p + "_ns") for p in COMPARED_PERCENTILES))
        for run in runs)


def _is_number(value):
    # JSON's true and false load as numbers; they are none.
    return (isinstance(value, (int, float)) and not isinstance(value, bool)
            and math.isfinite(value))


def _is_time(value):
    return _is_number(value) and value > 0


def warning_lines(result, label):
    """What the result's own warnings say, one line each."""
    if "warnings" not in result:
        return [f"{label}: kept no list of warnings (an earlier runner)"]
    warnings = result["warnings"]
    if not warnings:
        return [f"{label}: measured without warnings"]
    return [f"{label}: measured with {len(warnings)} "
            f"warning{'s' if len(warnings) > 1 else ''}:"] + [
        f"  {w['about']}: {w['text']}" for w in warnings]


# The percentiles of one yield that compare holds against each other.
COMPARED_PERCENTILES = ("p50", "p99", "p99.9")
NAME_WIDTH = 22


def _series(result):
    """{row: (unit, values)}: each scenario's runs, and after it the
    medians over its probe runs of p50, p99 and p99.9."""
    found = {}
    for name, scenario in result["scenarios"].items():
        found[name] = (scenario.get("unit"), scenario["runs"])
        probe = scenario.get("probe")
        for p in COMPARED_PERCENTILES if probe else ():
            found[f"{name}/{p}"] = ("ns, one yield", [
                run["yield"][p + "_ns"] for run in probe["runs"]])
    return found


def _row_names(series):
    """Every row of the series, in the order they first come."""
    return list(dict.fromkeys(name for rows in series for name in rows))


def _cell(a, b):
    """(median, ratio, low, high, verdict) of row `b` against row `a`, each
    (unit, values), or the words that say why they are not compared."""
    if a[0] != b[0]:
        return f"measured in {a[0]} and in {b[0]}: not compared"
    if min(a[1]) <= 0 or min(b[1]) <= 0:
        return "a value of 0: not compared"
    ratio, low, high = stats.bootstrap_ratio(a[1], b[1])
    return (statistics.median(b[1]), ratio, low, high,
            stats.verdict(low, high))


def _interval(low, high):
    return f"[{low:.3f}, {high:.3f}]"


def check_formats(base, base_path, other, other_path):
    base_format, other_format = (r["runner"].get("format")
                                 for r in (base, other))
    if base_format != other_format:
        raise BadResult(
            f"{base_path} is of the runner's format {base_format} and "
            f"{other_path} of format {other_format}: run both with the same "
            "runner")


def _differences(base, other):
    def described(r):
        return {"machine": r.get("machine", {}), "build": r.get("build", {}),
                "platform": r.get("platform")}
    return machine.differences(described(base), described(other)) or [
        "nothing: the same machine and build, as far as recorded"]


def compare(old, new, old_path, new_path):
    """The comparison's text for two loaded results, named by their files;
    raises BadResult for what cannot be compared."""
    check_formats(old, old_path, new, new_path)
    lines = [f"OLD {old_path}", f"NEW {new_path}", "", "what differs"]
    lines += ["  " + line for line in _differences(old, new)]
    lines += ["", "warnings"] + [
        "  " + line for result, label in ((old, "OLD"), (new, "NEW"))
        for line in warning_lines(result, label)]

    lines += ["", f"{'scenario':{NAME_WIDTH}} {'unit':16} {'OLD median':>11} "
              f"{'NEW median':>11} {'NEW/OLD':>8} {'95% interval':>16}  "
              "verdict"]
    a, b = _series(old), _series(new)
    for name in _row_names([a, b]):
        if name not in a or name not in b:
            where = "OLD" if name in a else "NEW"
            lines.append(f"{name:{NAME_WIDTH}} only in {where}: not compared")
            continue
        cell = _cell(a[name], b[name])
        if isinstance(cell, str):
            lines.append(f"{name:{NAME_WIDTH}} {cell}")
            continue
        median, ratio, low, high, verdict = cell
        lines.append(
            f"{name:{NAME_WIDTH}} {a[name][0]:16} "
            f"{statistics.median(a[name][1]):11.1f} {median:11.1f} "
            f"{ratio:8.3f} {_interval(low, high):>16}  {verdict}")
    return "\n".join(lines)


def compare_many(base, base_path, others):
    """The comparison's text for a base result and a list of (path,
    result) to hold against it, each in a column of its own."""
    labels = [f"[{i}]" for i in range(1, len(others) + 1)]
    lines = [f"BASE {base_path}"] + [
        f"{label:4} {path}" for label, (path, _) in zip(labels, others)]
    lines += ["", "what differs from BASE"]
    for label, (_, other) in zip(labels, others):
        lines += [f"  {label} {line}" for line in _differences(base, other)]
    lines += ["", "warnings"] + [
        "  " + line for result, label in
        [(base, "BASE")] + [(o, label) for label, (_, o) in zip(labels,
                                                               others)]
        for line in warning_lines(result, label)]

    # A column: median, ratio, interval and verdict, 11 + 6 + 16 + 26 wide.
    width = 11 + 1 + 6 + 1 + 16 + 1 + 26
    lines += ["", f"{'scenario':{NAME_WIDTH}} {'unit':16} {'BASE median':>11}"
              + "".join(f" | {label + ' median':>11} {'ratio':>6} "
                        f"{'95% interval':>16} {'verdict':26}"
                        for label in labels)]
    base_series = _series(base)
    series = [_series(other) for _, other in others]
    for name in _row_names([base_series] + series):
        unit = next(s[name][0] for s in [base_series] + series if name in s)
        row = (f"{name:{NAME_WIDTH}} {unit:16} "
               + (f"{statistics.median(base_series[name][1]):11.1f}"
                  if name in base_series else f"{'-':>11}"))
        for other in series:
            if name not in base_series or name not in other:
                words = "not in BASE" if name in other else "not here"
                row += f" | {words:{width}}"
                continue
            cell = _cell(base_series[name], other[name])
            if isinstance(cell, str):
                row += f" | {cell:{width}}"
                continue
            median, ratio, low, high, verdict = cell
            row += (f" | {median:11.1f} {ratio:6.3f} "
                    f"{_interval(low, high):>16} {verdict:26}")
        lines.append(row.rstrip())
    return "\n".join(lines)
