#!/usr/bin/env python3
"""Measures Quorvel on this machine, and compares such measurements.

    python3 bench/run.py [--scenario NAME ...] [--json FILE] [--plot FILE]
                         [--markdown FILE] [--quick] [--windows] [--build DIR]
    python3 bench/run.py compare BASE.json OTHER.json [MORE.json ...]
                         [--plot FILE]

Scenarios, each figure a time per yield of the unchanged Quorvel program:
  offer.unpinned, offer.cpuN
            the lone yield on an idle processor: unpinned, as a user runs
            it, and pinned to each online CPU in turn.  Nobody is waiting,
            so this is the cost of offering the processor.
  switch    two Quorvel processes pinned to one CPU: each yield hands the
            processor to the other, which yields straight back.  Reported
            per hand-over, with the share of the time when only one ran.
  slice     Quorvel pinned to a CPU that a busy process shares: some
            yields return at once, the others wait out the competitor's
            time slice.
  saturated a busy process for each online CPU, none pinned, and Quorvel
            among them: the machine at 100%.
Each gets its spread (min, median, max, coefficient of variation, a 95%
interval of the median) and a warning when it is too unsteady to quote;
and, from the yield probe (bench/yield_probe.cc) run in the same setup, the
distribution of one yield's time (min, p50 to p99.99, max, mean) beside
Quorvel's mean, with the probe's mean less its floor against Quorvel's.

Checks that the figure is the scheduler's and nothing else:
  fidelity    Quorvel against the reference loop (bench/reference_yield.cc),
              interleaved, on an idle processor (with offer.unpinned);
  slice       the same pair, pinned with the busy process (with slice);
  cold start  `Quorvel 0` and `Quorvel 10`, where any first-touch cost
              inside the measured interval would show (with offer.unpinned);
  clock       GetTimeSeconds() against a raw clock_gettime() call;
  process     Quorvel's usage path against a C program that prints one
              line: wall time and peak resident memory; and `Quorvel 0`
              from its start to its report.
The clock and process checks belong to no scenario: they run when no
--scenario is given.

With --windows, the Windows build (Quorvel.exe, default folder build-windows)
runs under Wine against the Windows reference loop and probe, for all but
the clock and process checks.  Those figures are Wine's, not Windows'.

Ratios are the claim; absolute figures are this machine's.  Standard library
only; --plot uses matplotlib where it is installed.
"""

import argparse
import json
import os
import signal
import subprocess
import sys

import checks
import compare as comparing
import machine
import output
import plot
import probe as probing
import report
import scenarios as run
import stats

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
WINE_RUN = os.path.join(SOURCE, "cmake", "wine-run")

# Per setup: Quorvel's count and runs, and the probe's (whose yields also
# stop after probe_seconds: on a busy machine each may wait a time slice).
FULL = {
    "offer": dict(count=500000, runs=11, probe_count=200000, probe_runs=5,
                  probe_seconds=1.0),
    "switch": dict(count=50000, runs=11, probe_count=20000, probe_runs=3,
                   probe_seconds=1.0),
    "slice": dict(count=300, runs=7, probe_count=100000, probe_runs=3,
                  probe_seconds=0.5),
    "saturated": dict(count=2000, runs=5, probe_count=20000, probe_runs=5,
                      probe_seconds=0.5),
    "cold_runs": 51, "clock_repetitions": 9, "process_runs": 300,
}
QUICK = {
    "offer": dict(count=2000, runs=3, probe_count=2000, probe_runs=2,
                  probe_seconds=0.2),
    "switch": dict(count=2000, runs=3, probe_count=1000, probe_runs=1,
                   probe_seconds=0.2),
    "slice": dict(count=20, runs=2, probe_count=1000, probe_runs=1,
                  probe_seconds=0.05),
    "saturated": dict(count=200, runs=2, probe_count=1000, probe_runs=1,
                      probe_seconds=0.05),
    "cold_runs": 10, "clock_repetitions": 2, "process_runs": 20,
}

WHAT = {
    "offer": "the lone yield on an idle processor",
    "switch": "two Quorvel processes pinned to one CPU, per hand-over",
    "slice": "Quorvel pinned to a CPU that a busy process shares",
    "saturated": "a busy process for each online CPU, and Quorvel among "
                 "them, none pinned",
}


def scenario(unit, what, runs, **extra):
    summary = stats.describe(runs)
    return {"unit": unit, "what": what, "runs": runs, "summary": summary,
            "warning": stats.steadiness_warning(summary), **extra}


def with_probe(found, runs, count, per_yield_ns=None):
    """Adds the probe's runs to scenario `found`, summed up against
    Quorvel's time per yield in the same setup (its median, unless given:
    the switch reports per hand-over)."""
    quorvel_ns = per_yield_ns or found["summary"]["median"]
    summary = probing.summarize(runs, quorvel_ns)
    found["probe"] = {"count": count, "runs": runs, "summary": summary,
                      "warning": probing.ratio_warning(summary)}
    return found


def scenario_names(cpus):
    return (["offer.unpinned"] + [f"offer.cpu{cpu}" for cpu in cpus]
            + ["switch", "slice", "saturated"])


class Setup:
    """What every scenario runs with: the programs, the sizes and the
    progress line."""

    def __init__(self, quorvel, reference, probe, sizes, progress):
        self.quorvel, self.reference, self.probe = quorvel, reference, probe
        self.sizes, self.progress = sizes, progress


def probed(setup, size, what, cpu=None):
    """The probe's runs in a setup, each read."""
    return run.probes(setup.probe, size["probe_count"], size["probe_runs"],
                      size["probe_seconds"], setup.progress, what, cpu)


def offer_unpinned(setup, results):
    size = setup.sizes["offer"]
    fidelity = run.against_reference(setup.quorvel, setup.reference,
                                      size["count"], size["runs"],
                                      setup.progress, "offer, unpinned")
    results["fidelity"] = fidelity
    found = scenario("ns per yield", WHAT["offer"] + ", unpinned",
                     [1e9 / rate for rate in fidelity["quorvel"]["rates"]])
    with_probe(found, probed(setup, size, "offer, unpinned"),
               size["probe_count"])
    setup.progress("cold start", 1, 1)
    results["cold_start"] = run.cold_start(
        setup.quorvel, setup.reference, setup.sizes["cold_runs"],
        found["summary"]["median"])
    return found


def offer_pinned(cpu):
    def measure_pinned(setup, _results):
        size = setup.sizes["offer"]
        found = scenario(
            "ns per yield", WHAT["offer"] + f", pinned to CPU {cpu}",
            run.quorvel_runs(setup.quorvel, size["count"], size["runs"],
                             setup.progress, f"offer, cpu {cpu}", cpu))
        return with_probe(found, probed(setup, size, f"offer, cpu {cpu}", cpu),
                          size["probe_count"])
    return measure_pinned


def switch(setup, _results):
    size = setup.sizes["switch"]
    cpu, handovers, solos = run.switch(setup.quorvel, size["count"],
                                       size["runs"], setup.progress)
    found = scenario("ns per hand-over", WHAT["switch"] + f" ({cpu})",
                     handovers, cpu=cpu, solo_fraction=solos,
                     solo_warning=checks.solo_warning(solos))
    # A probe's yield, like each Quorvel's, is two hand-overs.
    pairs = run.probe_pairs(setup.probe, size["probe_count"],
                            size["probe_runs"], size["probe_seconds"],
                            setup.progress, cpu)
    return with_probe(found, pairs, size["probe_count"],
                      2 * found["summary"]["median"])


def slice_(setup, results):
    size = setup.sizes["slice"]
    cpu = max(os.sched_getaffinity(0))
    with run.busy([cpu]):
        competitor = run.with_competitor(setup.quorvel, setup.reference,
                                         size["count"], size["runs"],
                                         setup.progress, cpu)
        probes = probed(setup, size, "slice", cpu)
    results["competitor"] = competitor
    found = scenario(
        "ns per yield", WHAT["slice"] + f" ({cpu})",
        [1e9 / rate for rate in competitor["quorvel"]["rates"]], cpu=cpu)
    return with_probe(found, probes, size["probe_count"])


def saturated(setup, _results):
    size = setup.sizes["saturated"]
    with run.busy([None] * len(os.sched_getaffinity(0))):
        values = run.quorvel_runs(setup.quorvel, size["count"],
                                  size["runs"], setup.progress, "saturated")
        probes = probed(setup, size, "saturated")
    found = scenario("ns per yield", WHAT["saturated"], values)
    return with_probe(found, probes, size["probe_count"])


def refuse_bad_paths(*paths):
    """Ends the run with one line and status 2 if any of the output paths,
    (path, is a plot) with None for one not asked for, cannot be written:
    called before anything is measured, so that a bad one costs nothing."""
    for path, plot_file in paths:
        if path and path != "-":
            bad = output.problem(path, plot=plot_file)
            if bad:
                print(f"run.py: {bad}", file=sys.stderr)
                sys.exit(2)


def draw(labelled, path):
    """Draws the plot, saying where or why not; returns whether it failed
    (a missing matplotlib is no failure)."""
    said = plot.draw(labelled, path)
    print(said or f"plot: {path}", file=sys.stderr)
    return said is not None and said != plot.HINT


def measure(args):
    refuse_bad_paths((args.json, False), (args.plot, True),
                     (args.markdown, False))
    cpus = sorted(os.sched_getaffinity(0))
    names = scenario_names(cpus)
    chosen = args.scenario or names
    unknown = [name for name in chosen if name not in names]
    if unknown:
        print(f"run.py: no scenario {unknown[0]}: the scenarios are "
              + ", ".join(names), file=sys.stderr)
        sys.exit(2)
    sizes = QUICK if args.quick else FULL
    build = args.build or ("build-windows" if args.windows else "build")
    exe, runner = (".exe", [WINE_RUN]) if args.windows else ("", [])
    bench = os.path.join(build, "bench")
    paths = [os.path.join(build, "Quorvel" + exe),
             os.path.join(bench, "reference_yield" + exe),
             os.path.join(bench, "yield_probe" + exe)]
    whole = not args.scenario and not args.windows
    helpers = [os.path.join(bench, name)
               for name in ("clock_benchmark", "spawn", "print_line")
               ] if whole else []
    for path in paths + helpers:
        if not os.path.isfile(path):
            sys.exit(f"run.py: {path} not found: build first")
    quorvel, reference, probe = ([*runner, path] for path in paths)
    # What the table goes to, unless the JSON takes standard output.
    say = sys.stderr if args.json == "-" else sys.stdout

    described = machine.describe()
    print(machine.headline(described), file=say, flush=True)
    busy = machine.activity()
    warnings = [("machine", w) for w in machine.warnings(described, busy)]
    for about, text in warnings:
        print(f"warning: {about}: {text}", file=say, flush=True)

    setup = Setup(quorvel, reference, probe, sizes, run.Progress())
    results = {
        "runner": {"kind": comparing.KIND, "format": comparing.FORMAT},
        "platform": "windows under wine" if args.windows else "linux",
        "machine": described,
        "activity": busy,
        "build": machine.build(build, SOURCE),
        "sizes": sizes,
        "scenarios": {},
    }
    measures = {"offer.unpinned": offer_unpinned, "switch": switch,
                "slice": slice_, "saturated": saturated,
                **{f"offer.cpu{cpu}": offer_pinned(cpu) for cpu in cpus}}
    for name in names:
        if name in chosen:
            results["scenarios"][name] = measures[name](setup, results)
    if whole:
        setup.progress("clock and process", 1, 1)
        results["clock"] = run.clock_cost(
            os.path.join(bench, "clock_benchmark"), sizes["clock_repetitions"])
        results["process"] = run.process_cost(
            os.path.join(bench, "spawn"), os.path.abspath(quorvel[0]),
            os.path.abspath(os.path.join(bench, "print_line")),
            sizes["process_runs"])
    setup.progress.done()

    warnings += checks.steadiness(results["scenarios"])
    warnings += checks.fidelity(results, windows=args.windows)
    results["warnings"] = [{"about": about, "text": text}
                           for about, text in warnings]
    if write(results, args):
        sys.exit(1)


def write(results, args):
    """The table, and each file asked for.  Returns whether any write
    failed; what it could not write goes elsewhere, said so."""
    failed = False
    if args.json == "-":
        json.dump(results, sys.stdout, indent=2)
        print()
    else:
        print(report.text(results), flush=True)
        if args.json:
            moved = output.write_json(results, args.json)
            if moved:
                print(f"run.py: {moved}", file=sys.stderr)
                failed = True
    if args.markdown:
        try:
            with open(args.markdown, "w") as f:
                f.write(report.markdown(results))
            print(f"markdown: {args.markdown}", file=sys.stderr)
        except OSError as error:
            print(f"run.py: cannot write {args.markdown}: {error.strerror}",
                  file=sys.stderr)
            failed = True
    if args.plot:
        failed = draw([("this run", results)], args.plot) or failed
    return failed


def compare_results(args):
    refuse_bad_paths((args.plot, True))
    base_path, paths = args.results[0], args.results[1:]
    try:
        base = comparing.load(base_path)
        if len(paths) == 1:
            other = comparing.load(paths[0])
            text = comparing.compare(base, other, base_path, paths[0])
            labelled = [(f"OLD {os.path.basename(base_path)}", base),
                        (f"NEW {os.path.basename(paths[0])}", other)]
        else:
            others = []
            for path in paths:
                try:
                    other = comparing.load(path)
                    comparing.check_formats(base, base_path, other, path)
                    others.append((path, other))
                except comparing.BadResult as error:
                    print(f"compare: {error}: left out", file=sys.stderr)
            if not others:
                raise comparing.BadResult(
                    f"no result left to compare with {base_path}")
            text = comparing.compare_many(base, base_path, others)
            labelled = [(f"BASE {os.path.basename(base_path)}", base)] + [
                (f"[{i}] {os.path.basename(path)}", other)
                for i, (path, other) in enumerate(others, 1)]
    except comparing.BadResult as error:
        sys.exit(f"compare: {error}")
    print(text, flush=True)
    if args.plot and draw(labelled, args.plot):
        sys.exit(1)


def parse(argv):
    if argv[:1] == ["compare"]:
        parser = argparse.ArgumentParser(
            prog="run.py compare",
            description="Compares results of run.py --json: each other "
                        "result against the first.  Of two, OLD and NEW; "
                        "of more, a column for each.")
        parser.add_argument("results", metavar="RESULT.json", nargs="+",
                            help="the base first, then one or more others")
        parser.add_argument("--plot", metavar="FILE",
                            help="also draw them, side by side (.svg, .png, "
                                 "...)")
        args = parser.parse_args(argv[1:])
        if len(args.results) < 2:
            parser.error("give a base and at least one result to compare "
                         "with it")
        args.action = compare_results
        return args
    parser = argparse.ArgumentParser(
        description=__doc__.splitlines()[0],
        epilog="To compare results: run.py compare BASE.json OTHER.json "
               "[MORE.json ...]")
    parser.add_argument("--scenario", metavar="NAME", action="append",
                        help="run only this scenario (and the checks that "
                             "need it); again for more")
    parser.add_argument("--build",
                        help="the CMake build folder (default: build, or "
                             "build-windows with --windows)")
    parser.add_argument("--windows", action="store_true",
                        help="run the Windows build under Wine")
    parser.add_argument("--quick", action="store_true",
                        help="a short run that only shows the runner works")
    parser.add_argument("--json", metavar="FILE",
                        help="also write the results as JSON to FILE (- for "
                             "standard output, instead of the table)")
    parser.add_argument("--plot", metavar="FILE",
                        help="also draw the runs (.svg, .png, ...)")
    parser.add_argument("--markdown", metavar="FILE",
                        help="also write the tables in Markdown to FILE")
    args = parser.parse_args(argv)
    args.action = measure
    return args


def main(argv):
    args = parse(argv)
    try:
        args.action(args)
    except subprocess.CalledProcessError as error:
        sys.exit(f"run.py: {' '.join(map(str, error.cmd))} ended with status "
                 f"{error.returncode}")
    except OSError as error:
        sys.exit(f"run.py: {error.filename or 'a run'}: {error.strerror}")


if __name__ == "__main__":
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    main(sys.argv[1:])
