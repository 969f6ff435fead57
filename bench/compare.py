"""Two results of the runner compared: what differs between the machines or
builds, then each scenario's medians, their ratio with its interval, and a
verdict."""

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
    warnings = result.get("warnings", [])
    if not isinstance(warnings, list) or not all(
            isinstance(w, dict) and isinstance(w.get("about"), str)
            and isinstance(w.get("text"), str) for w in warnings):
        raise BadResult(f"{path}: its warnings are not a list of warnings")
    return result


def _is_time(value):
    # JSON's true and false load as numbers; they are no run.
    return (isinstance(value, (int, float)) and not isinstance(value, bool)
            and math.isfinite(value) and value > 0)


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


def compare(old, new, old_path, new_path):
    """The comparison's text for two loaded results, named by their files;
    raises BadResult for what cannot be compared."""
    old_format, new_format = (r["runner"].get("format") for r in (old, new))
    if old_format != new_format:
        raise BadResult(
            f"{old_path} is of the runner's format {old_format} and "
            f"{new_path} of format {new_format}: run both with the same "
            "runner")
    lines = [f"OLD {old_path}", f"NEW {new_path}", "", "what differs"]
    differs = machine.differences(
        {"machine": old.get("machine", {}), "build": old.get("build", {}),
         "platform": old.get("platform")},
        {"machine": new.get("machine", {}), "build": new.get("build", {}),
         "platform": new.get("platform")})
    lines += ["  " + line for line in differs] or [
        "  nothing: the same machine and build, as far as recorded"]
    lines += ["", "warnings"] + [
        "  " + line for result, label in ((old, "OLD"), (new, "NEW"))
        for line in warning_lines(result, label)]

    lines += ["", f"{'scenario':16} {'unit':16} {'OLD median':>11} "
              f"{'NEW median':>11} {'NEW/OLD':>8} {'95% interval':>16}  "
              "verdict"]
    names = list(old["scenarios"]) + [n for n in new["scenarios"]
                                      if n not in old["scenarios"]]
    for name in names:
        a, b = old["scenarios"].get(name), new["scenarios"].get(name)
        if a is None or b is None:
            where = "OLD" if b is None else "NEW"
            lines.append(f"{name:16} only in {where}: not compared")
            continue
        if a.get("unit") != b.get("unit"):
            lines.append(f"{name:16} measured in {a.get('unit')} and in "
                         f"{b.get('unit')}: not compared")
            continue
        ratio, low, high = stats.bootstrap_ratio(a["runs"], b["runs"])
        lines.append(
            f"{name:16} {a.get('unit', ''):16} "
            f"{statistics.median(a['runs']):11.1f} "
            f"{statistics.median(b['runs']):11.1f} {ratio:8.3f} {f'[{low:.3f}, {high:.3f}]':>16}"
            f"  {stats.verdict(low, high)}")
    return "\n".join(lines)
