"""The result document: what a run writes with --json, built here for
plain and A/B runs alike, loaded and checked here for compare, and the
rows that compare and ab hold against each other.  docs/result.schema.json
describes it field by field."""

import json
import math
import os
import statistics

from runner import place, rounds, scenarios, stats
from runner.errors import RunnerError
from runner.readings import account, probe
from runner.readings.probe import waits
from runner.results import earlier
from runner.scenarios import cpu_choice

FORMAT = earlier.FORMAT  # the format this runner writes
KIND = "quorvel-bench"

# The percentiles of one yield that compare and ab hold against each other.
COMPARED_PERCENTILES = ("p50", "p99", "p99.9")
# The kinds of rows: each has its own session band in compare.  A row of
# behaviour says what a yield did (a share, a count a yield), beside what
# it cost: it is held in points (stats.py).
YIELD, PERCENTILE, WAITS, CALL, BEYOND, CALLS, ACCOUNT, BEHAVIOUR = (
    "yield", "percentile", "waits", "call", "beyond", "calls", "account",
    "behaviour")


def points(kind):
    """Whether a row of this kind is held in points, as a difference, not
    as a ratio (stats.py)."""
    return kind == BEHAVIOUR
FEW = "too few yields to place it: not compared"
NONE = "no run gave it (no yield waited): not compared"


class BadResult(RunnerError):
    """A file that compare cannot use; the message is one line."""


def plain(*, platform, machine, activity, build, sizes, session, found,
          drift, unsteadiness, warnings, ended=None, label=None,
          command=None, scheduling=None, cpus=None):
    """A plain run's document, from its parts."""
    document = {"runner": {"kind": KIND, "format": FORMAT,
                           "version": place.version()},
                "platform": platform, "label": label, "command": command,
                "scheduling": scheduling, "machine": machine,
                "activity": activity, "build": build,
                "sizes": sizes, "session": session}
    if cpus:
        document["cpus"] = cpus
    if ended:
        document["ended"] = ended
    document.update(found)
    document["drift"] = drift
    document["unsteadiness"] = unsteadiness
    document["warnings"] = _warnings(warnings)
    return document


def ab(*, platform, machine, activity, sides, restore, sizes, session,
       found, table, threshold, warnings, ended=None, label=None,
       command=None, scheduling=None, cpus=None, headline=None,
       details=()):
    """An A/B run's document, from its parts."""
    document = {"runner": {"kind": KIND, "format": FORMAT, "mode": "ab",
                           "version": place.version()},
                "platform": platform, "label": label, "command": command,
                "scheduling": scheduling, "machine": machine,
                "activity": activity,
                "sides": sides, "restore": restore, "sizes": sizes,
                "session": session, "ended": ended, "scenarios": found,
                "table": table, "threshold": threshold,
                "warnings": _warnings(warnings)}
    if cpus:
        document["cpus"] = cpus
    if headline:
        document["headline"] = headline
    if details:
        document["details"] = [line.strip() for line in details]
    return document


def scenario_section(scenario, size, taken):
    """A scenario's section of a document before anything is taken: what
    it measures and how much, and its empty lists for Quorvel and the
    probe, named `taken` ("runs" in a plain run, "pairs" in an A/B run)."""
    return {"unit": scenario.unit, "what": scenario.what,
            "cpu": scenario.cpu, "count": size["count"], taken: [],
            "probe": {"count": size["probe_count"],
                      "seconds": size["probe_seconds"], taken: []}}


def _warnings(pairs):
    return [{"about": about, "text": text} for about, text in pairs]


def placed(runs, p):
    """Whether every one of the probe's runs holds enough yields to place
    the percentile."""
    return all(probe.placed(run["yield"], p) for run in runs)


def waiting(name):
    """Whether a scenario's yields either return at once or wait a slice,
    so that its probe's p50 gives way to its waits (its kind's
    WAITING)."""
    kind = scenarios.of(name)
    return bool(kind) and kind.WAITING


# A row: its name's suffix after the scenario's ("" for Quorvel's own
# figure), its unit, its kind, where its values come from ("runs":
# Quorvel's runs, "probe": the probe's runs, "calls": the null system
# call's pairs with Quorvel, {"quorvel", "call"}), the value of one such
# item (None where that item cannot give it), and whether a session's
# items place it at all.  Where Quorvel's runs hold the kernel's account
# of them (`accounted`), its figures per yield are rows too, and so is
# what it says a yield did (BEHAVIOUR_ROWS).
def _rows(name, record, probed, called, accounted, alone=False):
    kind = scenarios.of(name)
    rows = [("", record.get("unit"), YIELD, "runs",
             lambda run: run["value"], None)]
    if probed:
        for p in COMPARED_PERCENTILES:
            if p == "p50" and waiting(name):
                rows += [
                    ("/waited", "share of yields", BEHAVIOUR, "probe",
                     lambda run: waits(run["yield"])[0], None),
                    ("/wait", "ns, one wait", WAITS, "probe",
                     lambda run: waits(run["yield"])[1], None)]
                continue
            rows.append((f"/{p}", "ns, one yield", PERCENTILE, "probe",
                         lambda run, p=p: run["yield"][p + "_ns"],
                         lambda runs, p=p: placed(runs, p)))
    if called:
        rows += [("/call", "ns per call", CALL, "calls",
                  lambda pair: pair["call"], None),
                 ("/beyond", "ns beyond a call", BEYOND, "calls",
                  lambda pair: pair["quorvel"] - pair["call"], None),
                 ("/calls", "null calls", CALLS, "calls",
                  lambda pair: pair["quorvel"] / pair["call"], None)]
    yields = scenarios.yields(name, record.get("count") or 0)

    def per_yield(run, figure):
        return (account.per_yield(run, yields) or {}).get(figure)
    for figure, unit in ACCOUNT_ROWS if accounted else ():
        if kind and figure not in kind.ACCOUNT_ROWS:
            continue  # near 0 by its premise: no ratio to hold
        rows.append((f"/{figure}", unit, ACCOUNT, "runs",
                     lambda run, f=figure: per_yield(run, f), None))
    if accounted and (kind is None or not kind.SWEEP):
        rows.append(("/switches", "switches/yield", BEHAVIOUR, "runs",
                     lambda run: _switches(per_yield(run, "switches"), run,
                                           yields), None))
    # A run whose yields wait is short in CPU time beside the start taken
    # off it (300 yields of a microsecond against a start's milliseconds):
    # its time on a CPU is not known well enough to be a share.  A pair's
    # two processes share one CPU: their time on it is their run's.
    if accounted and (kind is None or not (kind.SWEEP or kind.WAITING
                                           or kind.PAIR)):
        rows.append(("/on-cpu", "share of the time", BEHAVIOUR, "runs",
                     lambda run: _on_cpu(per_yield(run, "cpu"), run), None))
    if alone:
        rows.append(("/alone", "share of the time", BEHAVIOUR, "runs",
                     lambda run: run.get("solo"), None))
    return rows


def _switches(found, run, yields):
    """A run's times scheduled in a yield, its start's taken off: a count
    below zero by no more than the start's own is the start's doing, 0
    (as the kernel's account says it: account.summary)."""
    if found is None:
        return None
    return stats.floored(found, run["start"]["scheduled"] / yields)


def _on_cpu(cpu_ns, run):
    """The share of a run's time Quorvel was on a CPU: the kernel's time
    on a CPU a yield over the run's own time a yield."""
    return None if cpu_ns is None else cpu_ns / run["value"]


# The kernel's account as rows (account.PER_YIELD), with their units; the
# times scheduled in a yield are a row of behaviour (_rows).
ACCOUNT_ROWS = (("runqueue", "ns queued/yield"),
                ("cpu", "ns on CPU/yield"))
# The rows of behaviour, by their suffix, and what each says a yield did.
BEHAVIOUR_ROWS = {
    "switches": "times scheduled in a yield",
    "on-cpu": "the share of the run's time Quorvel was on a CPU",
    "alone": "the share of the pair's time one of them ran alone",
    "waited": "the share of yields that waited a slice",
}


def row_kind(name):
    """The kind of a row by its name, as this runner makes it, where its
    name's suffix fixes it (a row of behaviour); None otherwise."""
    suffix = name.rpartition("/")[2] if "/" in name else None
    return BEHAVIOUR if suffix in BEHAVIOUR_ROWS else None


def series(document):
    """{row: (unit, kind, units)} of a plain run's document: each row's
    values by round (rounds.units), None where the session's runs do not
    place it, and empty where none gave it."""
    found = {}
    for name, record in _with_sweep(document["scenarios"]).items():
        items = {"runs": record["runs"],
                 "probe": record.get("probe", {}).get("runs", []),
                 "calls": record.get("null_call", {}).get("pairs", [])
                 or [{"quorvel": run["value"], "call": run["call"],
                      "round": run["round"]}
                     for run in record["runs"] if "call" in run]}
        accounted = any(run.get("account") for run in record["runs"])
        swept = getattr(scenarios.of(name), "SWEEP", False)
        alone = any("solo" in run for run in record["runs"])
        for suffix, unit, kind, source, value, placing in _rows(
                name, record, bool(items["probe"]), bool(items["calls"]),
                accounted, alone):
            taken = items[source]
            units = (None if placing and not placing(taken)
                     else rounds.units(taken, value))
            if swept and units:
                # A sweep's round is its median CPU: what is kept of it does
                # not grow with the CPUs, and its verdicts are the same.
                units = [[statistics.median(unit)] for unit in units]
            found[name + suffix] = (unit, kind, units)
        held = scenarios.of(name)
        other = (held.held_against(name, document["scenarios"])
                 if held else None)
        if other:
            ratios = held.ratios(record, document["scenarios"][other])
            found[f"{name}/{other}"] = (
                held.HELD_UNIT, YIELD, [[r] for r in ratios.values()])
    return found


def _with_sweep(found_scenarios):
    """A plain result's scenarios, with a sweep made of its pinned offers
    where it has none of its own (a result of a runner before the sweep),
    so that its rows are held against a sweep's."""
    sweeps = [kind for kind in scenarios.kinds() if kind.SWEEP]
    if not sweeps or any(scenarios.of(name) in sweeps
                         for name in found_scenarios):
        return found_scenarios
    runs, pairs, cpus = [], [], set()
    for name, record in found_scenarios.items():
        kind = scenarios.of(name)
        if kind and kind.swept(name, record):
            cpu, = kind.swept(name, record)
            cpus.add(cpu)
            runs += [dict(run, cpu=cpu) for run in record["runs"]]
            pairs += record.get("null_call", {}).get("pairs", [])
    if len(cpus) < 2:  # one CPU's offer is no sweep
        return found_scenarios
    # The offers a runner with the sweep would have pinned stay offers;
    # the others are the sweep alone, as in a result of that runner.
    kept, _ = cpu_choice.default(cpus)

    def stays(name, record):
        kind = scenarios.of(name)
        swept = kind.swept(name, record) if kind else None
        return not swept or set(swept) <= set(kept)
    sweep = sweeps[0]
    return dict({name: record for name, record in found_scenarios.items()
                 if stays(name, record)},
                **{sweep.NAME: {"unit": sweep.UNIT, "runs": runs,
                                "null_call": {"pairs": pairs}}})


def ab_series(name, record):
    """{row: (unit, kind, pairs)} of an A/B run's scenario: each row's
    values as [(A's values, B's values)], one entry a pair; None where the
    runs do not place it, and empty where no pair gave it."""
    quorvel = record["pairs"]
    probes = record["probe"]["pairs"]
    called = bool(quorvel) and all("call" in p[side] for p in quorvel
                                   for side in SIDES)
    items = {
        "runs": [{side: [p[side]] for side in SIDES} for p in quorvel],
        "probe": [{side: p[side] for side in SIDES} for p in probes],
        "calls": [{side: [{"quorvel": p[side]["value"],
                           "call": p[side]["call"]}] for side in SIDES}
                  for p in quorvel] if called else []}
    accounted = bool(quorvel) and all(p[side].get("account")
                                      for p in quorvel for side in SIDES)
    alone = bool(quorvel) and all("solo" in p[side] for p in quorvel
                                  for side in SIDES)
    found = {}
    for suffix, unit, kind, source, value, placing in _rows(
            name, record, bool(probes), called, accounted, alone):
        pairs = items[source]
        if not pairs:
            continue
        if placing and not placing([run for pair in pairs for side in SIDES
                                    for run in pair[side]]):
            found[name + suffix] = (unit, kind, None)
            continue
        both = []
        for pair in pairs:
            a, b = ([v for v in map(value, pair[side]) if v is not None]
                    for side in SIDES)
            if a and b:
                both.append((a, b))
        found[name + suffix] = (unit, kind, both)
    return found


SIDES = ("A", "B")


def read(path):
    """A result of the runner of any format it ever wrote, plain or A/B,
    as it is (for the history, which keeps every session); one line that
    says what is wrong otherwise."""
    try:
        with open(path) as f:
            document = json.load(f)
    except FileNotFoundError:
        raise BadResult(f"{path}: no such file") from None
    except IsADirectoryError:
        raise BadResult(f"{path}: is a folder, not a result") from None
    except OSError as error:
        raise BadResult(f"{path}: {error.strerror}") from None
    except (json.JSONDecodeError, UnicodeDecodeError):
        raise BadResult(f"{path}: not JSON, so not a result of "
                        "bench/run.py --json") from None
    if not isinstance(document, dict):
        raise BadResult(f"{path}: not a result of bench/run.py --json")
    found = earlier.format_of(document)
    if found != 1 and (not isinstance(document.get("runner"), dict)
                       or document["runner"].get("kind") != KIND):
        raise BadResult(f"{path}: not a result of bench/run.py --json")
    if not isinstance(found, int) or isinstance(found, bool) or \
            found > FORMAT:
        raise BadResult(f"{path}: of the runner's format {found}, not "
                        f"{FORMAT}: use the runner that wrote it")
    if found > 1 and not isinstance(document.get("scenarios"), dict):
        raise BadResult(f"{path}: a result with no scenarios")
    return document


def load(path):
    """A plain run's document, checked enough that compare can use it; one
    line that says what is wrong otherwise.  A result of an earlier format
    is read as what it measured (earlier.as_current)."""
    return checked(path, earlier.as_current(read(path)))


def checked(path, document):
    """A plain run's document of this format, checked enough that compare
    can use it (`path` names it in the line that says what is wrong)."""
    if document["runner"].get("mode") == "ab":
        raise BadResult(f"{path}: an A/B result of run.py ab, whose verdicts "
                        "it holds already (its table, or its JSON's "
                        "\"table\"); compare takes results of plain runs")
    scenarios_ = document.get("scenarios")
    if not isinstance(scenarios_, dict) or not scenarios_:
        raise BadResult(f"{path}: a result with no scenarios")
    for name, scenario in scenarios_.items():
        _check_scenario(path, name, scenario)
    warnings = document.get("warnings", [])
    if not isinstance(warnings, list) or not all(
            isinstance(w, dict) and isinstance(w.get("about"), str)
            and isinstance(w.get("text"), str) for w in warnings):
        raise BadResult(f"{path}: its warnings are not a list of warnings")
    return document


def _check_scenario(path, name, scenario):
    runs = scenario.get("runs") if isinstance(scenario, dict) else None
    if not runs or not isinstance(runs, list):
        raise BadResult(f"{path}: scenario {name} has no runs")
    if not all(_is_run(run) and _is_time(run.get("value")) for run in runs):
        raise BadResult(f"{path}: scenario {name} has a run that is not "
                        "a time above zero in a round")
    if "probe" in scenario and not _is_probe(scenario["probe"]):
        raise BadResult(f"{path}: scenario {name} has probe runs "
                        "without the percentiles of one yield")
    if "null_call" in scenario and not _is_calls(scenario["null_call"]):
        raise BadResult(f"{path}: scenario {name} has null system call "
                        "pairs that are not two times above zero in a round")


def load_side(text):
    """[(path, document)] of one side: a file, or files joined by
    commas."""
    paths = [text] if os.path.exists(text) else [
        p for p in text.split(",") if p]
    if not paths:
        raise BadResult(f"{text!r}: no file named")
    return [(path, load(path)) for path in paths]


def _is_run(run):
    return (isinstance(run, dict) and isinstance(run.get("round"), int)
            and not isinstance(run["round"], bool) and run["round"] >= 0)


def _is_probe(found):
    runs = found.get("runs") if isinstance(found, dict) else None
    return bool(runs) and isinstance(runs, list) and all(
        _is_run(run) and isinstance(run.get("yield"), dict)
        and all(_is_number(v) and v >= 0 for v in (
            run["yield"].get(p + "_ns") for p in COMPARED_PERCENTILES))
        and _is_number(run["yield"].get("samples"))
        and run["yield"]["samples"] > 0
        and _is_buckets(run["yield"].get("buckets"))
        for run in runs)


def _is_buckets(buckets):
    return isinstance(buckets, list) and all(
        isinstance(b, list) and len(b) == 3 and all(map(_is_number, b))
        for b in buckets)


def _is_calls(found):
    pairs = found.get("pairs") if isinstance(found, dict) else None
    return bool(pairs) and isinstance(pairs, list) and all(
        _is_run(pair) and _is_time(pair.get("quorvel"))
        and _is_time(pair.get("call")) for pair in pairs)


def _is_number(value):
    # JSON's true and false load as numbers; they are none.
    return (isinstance(value, (int, float)) and not isinstance(value, bool)
            and math.isfinite(value))


def _is_time(value):
    return _is_number(value) and value > 0
