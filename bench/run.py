#!/usr/bin/env python3
"""Measures Quorvel on this machine, and compares two such measurements.

    python3 bench/run.py [--json FILE] [--plot FILE] [--quick] [--build DIR]
    python3 bench/run.py compare OLD.json NEW.json [--plot FILE]

Scenarios, each figure a time per yield of the unchanged Quorvel program:
  offer   the lone yield on an idle processor: unpinned, as a user runs it,
          and pinned to each online CPU in turn.  Nobody is waiting, so this
          is the cost of offering the processor: into the scheduler and out.
  switch  two Quorvel processes pinned to one CPU: each yield hands the
          processor to the other, which yields straight back.  Reported per
          hand-over, with the share of the time when only one of them ran.
  slice   Quorvel pinned to a CPU that a busy process shares: each yield
          waits out the competitor's time slice.
Each gets its spread (min, median, max, coefficient of variation, a 95%
interval of the median) and a warning when it is too unsteady to quote.

Checks that the figure is the scheduler's and nothing else:
  fidelity    Quorvel against the reference loop (bench/reference_yield.cc),
              interleaved, on an idle processor (the unpinned offer runs);
  slice       the same pair, pinned with the busy process;
  cold start  `Quorvel 0` and `Quorvel 10`, where any first-touch cost
              inside the measured interval would show;
  clock       GetTimeSeconds() against a raw clock_gettime() call;
  process     Quorvel's usage path against a C program that prints one
              line: wall time and peak resident memory; and `Quorvel 0`
              from its start to its report.

With --windows, the Windows build (Quorvel.exe, default folder build-windows)
runs under Wine against the Windows reference loop
(bench/reference_yield_windows.cc), for all but the clock and process
checks.  Those figures are Wine's, not Windows'.

Ratios are the claim; absolute figures are this machine's.  Standard library
only; --plot uses matplotlib where it is installed.
"""

import argparse
import json
import os
import signal
import statistics
import subprocess
import sys

import checks
import compare as comparing
import machine
import output
import plot
import scenarios as run
import stats

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
WINE_RUN = os.path.join(SOURCE, "cmake", "wine-run")

FULL = dict(count=500000, runs=11, switch_count=50000, switch_runs=11,
            slice_count=300, slice_runs=7, cold_runs=51, clock_repetitions=9,
            process_runs=300)
QUICK = dict(count=2000, runs=3, switch_count=2000, switch_runs=3,
             slice_count=20, slice_runs=2, cold_runs=10, clock_repetitions=2,
             process_runs=20)
# Above this share of the interval with one process alone, the switch
# figure mixes in lone yields.
MAX_SOLO = 0.01

WHAT = {
    "offer": "the lone yield on an idle processor",
    "switch": "two Quorvel processes pinned to one CPU, per hand-over",
    "slice": "Quorvel pinned to a CPU that a busy process shares",
}


def scenario(unit, what, runs, **extra):
    summary = stats.describe(runs)
    return {"unit": unit, "what": what, "runs": runs, "summary": summary,
            "warning": stats.steadiness_warning(summary), **extra}


def measure(args):
    # Every output path first, so that a bad one costs nothing.
    for path, plot_file in ((args.json, False), (args.plot, True)):
        if path and path != "-":
            bad = output.problem(path, plot=plot_file)
            if bad:
                print(f"run.py: {bad}", file=sys.stderr)
                sys.exit(2)
    sizes = QUICK if args.quick else FULL
    build = args.build or ("build-windows" if args.windows else "build")
    exe, runner = (".exe", [WINE_RUN]) if args.windows else ("", [])
    bench = os.path.join(build, "bench")
    paths = [os.path.join(build, "Quorvel" + exe),
             os.path.join(bench, "reference_yield" + exe)]
    helpers = [] if args.windows else [
        os.path.join(bench, name)
        for name in ("clock_benchmark", "spawn", "print_line")]
    for path in paths + helpers:
        if not os.path.isfile(path):
            sys.exit(f"run.py: {path} not found: build first")
    quorvel, reference = ([*runner, path] for path in paths)
    # What the table goes to, unless the JSON takes standard output.
    say = sys.stderr if args.json == "-" else sys.stdout

    described = machine.describe()
    print(machine.headline(described), file=say, flush=True)
    busy = machine.activity()
    warnings = [("machine", w) for w in machine.warnings(described, busy)]
    for about, text in warnings:
        print(f"warning: {about}: {text}", file=say, flush=True)

    progress = run.Progress()
    results = {
        "runner": {"kind": comparing.KIND, "format": comparing.FORMAT},
        "platform": "windows under wine" if args.windows else "linux",
        "machine": described,
        "activity": busy,
        "build": machine.build(build, SOURCE),
        "sizes": sizes,
        "scenarios": {},
    }
    found = results["scenarios"]

    fidelity = run.against_reference(quorvel, reference, sizes["count"],
                                      sizes["runs"], progress,
                                      "offer, unpinned")
    results["fidelity"] = fidelity
    found["offer.unpinned"] = scenario(
        "ns per yield", WHAT["offer"] + ", unpinned",
        [1e9 / rate for rate in fidelity["quorvel"]["rates"]])
    for cpu in sorted(os.sched_getaffinity(0)):
        found[f"offer.cpu{cpu}"] = scenario(
            "ns per yield", WHAT["offer"] + f", pinned to CPU {cpu}",
            run.pinned(quorvel, sizes["count"], sizes["runs"], cpu, progress))

    cpu, handovers, solos = run.switch(quorvel, sizes["switch_count"],
                                       sizes["switch_runs"], progress)
    found["switch"] = scenario("ns per hand-over", WHAT["switch"] + f" ({cpu})",
                               handovers, cpu=cpu, solo_fraction=solos)
    if max(solos) > MAX_SOLO:
        found["switch"]["solo_warning"] = (
            f"one process ran alone for up to {max(solos):.1%} of the "
            f"interval (over {MAX_SOLO:.0%}): the figure mixes in lone "
            "yields; quiet the machine or raise the count")

    competitor = run.with_competitor(quorvel, reference, sizes["slice_count"],
                                     sizes["slice_runs"], progress)
    results["competitor"] = competitor
    found["slice"] = scenario(
        "ns per yield", WHAT["slice"] + f" ({competitor['cpu']})",
        [1e9 / rate for rate in competitor["quorvel"]["rates"]],
        cpu=competitor["cpu"])

    progress("cold start", 1, 1)
    results["cold_start"] = run.cold_start(
        quorvel, reference, sizes["cold_runs"],
        found["offer.unpinned"]["summary"]["median"])
    if not args.windows:
        progress("clock and process", 1, 1)
        results["clock"] = run.clock_cost(
            os.path.join(bench, "clock_benchmark"), sizes["clock_repetitions"])
        results["process"] = run.process_cost(
            os.path.join(bench, "spawn"), os.path.abspath(quorvel[0]),
            os.path.abspath(os.path.join(bench, "print_line")),
            sizes["process_runs"])
    progress.done()

    warnings += checks.steadiness(found)
    warnings += checks.fidelity(results, windows=args.windows)
    results["warnings"] = [{"about": about, "text": text}
                           for about, text in warnings]

    failed = False
    if args.json == "-":
        json.dump(results, sys.stdout, indent=2)
        print()
    else:
        print(table(results), flush=True)
        if args.json:
            moved = output.write_json(results, args.json)
            if moved:
                print(f"run.py: {moved}", file=sys.stderr)
                failed = True
    if args.plot:
        said = plot.draw([("this run", results)], args.plot)
        print(said or f"plot: {args.plot}", file=sys.stderr)
        failed = failed or (said is not None and said != plot.HINT)
    if failed:
        sys.exit(1)


def table(results):
    lines = []
    add = lines.append
    found = results["scenarios"]

    add("scenarios: ns per yield (switch: per hand-over); the interval is "
        "the median's, 95%")
    add(f"  {'':15} {'runs':>4} {'min':>11} {'median':>11} {'max':>11} "
        f"{'CV':>6}  interval")
    for name, s in found.items():
        m = s["summary"]
        add(f"  {name:15} {m['runs']:4} {m['min']:11.1f} {m['median']:11.1f} "
            f"{m['max']:11.1f} {m['cv']:6.1%}  [{m['median_low']:.1f}, "
            f"{m['median_high']:.1f}]"
            + ("" if m["coverage"] >= stats.CONFIDENCE
               else f" ({m['coverage']:.0%})"))
    pinned = [s for n, s in found.items() if n.startswith("offer.cpu")]
    if pinned:
        medians = [s["summary"]["median"] for s in pinned]
        add(f"  offer: CV {found['offer.unpinned']['summary']['cv']:.1%} "
            f"unpinned, {statistics.median(s['summary']['cv'] for s in pinned):.1%}"
            f" pinned (median of CPUs); the CPUs' medians differ by "
            f"{max(medians) / min(medians) - 1:.1%}")
    solos = found["switch"]["solo_fraction"]
    add(f"  switch: one process alone for at most {max(solos):.2%} of the "
        f"interval (median {statistics.median(solos):.2%}); "
        f"{found['switch']['summary']['median'] * 2:.0f} ns per yield of each")

    def sides(section, what):
        add(f"{what}: count {section['count']}, {section['runs']} runs each")
        add(f"  {'':10} {'min/s':>12} {'median/s':>12} {'max/s':>12} "
            f"{'ns/yield':>12}")
        for name in ("quorvel", "reference"):
            s = section[name]
            add(f"  {name:10} {s['min']:12.0f} {s['median']:12.0f} "
                f"{s['max']:12.0f} {s['ns_per_yield']:12.1f}")
        add(f"  Quorvel / reference: best {section['ratio_best']:.3f}, "
            f"median of pairs {section['ratio_median_of_pairs']:.3f}")

    sides(results["fidelity"], "fidelity, idle processor")
    sides(results["competitor"],
          f"slice against the reference, pinned to cpu "
          f"{results['competitor']['cpu']} with a busy process")
    c = results["cold_start"]
    add("cold start")
    add(f"  Quorvel 0 reported 0.000000 s in {c['zero_reported_zero']} "
        f"of {c['zero_runs']} runs")
    add(f"  Quorvel 10: median {c['ten_median_ns']:.0f} ns against ten steady "
        f"yields {c['ten_steady_ns']:.0f} ns, ratio {c['ten_ratio']:.2f}")
    add(f"  reference 10 (a fresh process too): median "
        f"{c['reference_ten_median_ns']:.0f} ns; Quorvel 10 takes "
        f"{c['ten_median_ns'] / c['reference_ten_median_ns']:.2f} times it")
    if "clock" in results:
        k = results["clock"]
        add("clock, median ns a reading")
        add(f"  GetTimeSeconds {k['GetTimeSeconds_ns']:.1f}, clock_gettime "
            f"{k['clock_gettime_ns']:.1f}, ratio {k['ratio']:.3f}")
    if "process" in results:
        p = results["process"]
        add(f"process, usage path against a C program printing a line, "
            f"{p['runs']} runs each")
        add(f"  wall median: Quorvel {p['quorvel']['wall_us']:.0f} us, C "
            f"{p['print_line']['wall_us']:.0f} us, ratio "
            f"{p['wall_ratio']:.3f}")
        add(f"  Quorvel 0, start to report: median {p['report_us']:.0f} us, "
            f"{p['report_ratio']:.3f} times the usage path's")
        add(f"  peak RSS: Quorvel {p['quorvel']['peak_rss_kib']} KiB, C "
            f"{p['print_line']['peak_rss_kib']} KiB, ratio "
            f"{p['rss_ratio']:.3f}")
    warnings = results.get("warnings", [])
    add(f"warnings: {len(warnings) or 'none'}")
    for w in warnings:
        add(f"  warning: {w['about']}: {w['text']}")
    return "\n".join(lines)


def compare_results(args):
    try:
        old, new = comparing.load(args.old), comparing.load(args.new)
        print(comparing.compare(old, new, args.old, args.new), flush=True)
        if args.plot:
            labelled = [(f"OLD {os.path.basename(args.old)}", old),
                        (f"NEW {os.path.basename(args.new)}", new)]
            failed = plot.draw(labelled, args.plot)
            print(failed or f"plot: {args.plot}", file=sys.stderr)
    except comparing.BadResult as error:
        sys.exit(f"compare: {error}")


def parse(argv):
    if argv[:1] == ["compare"]:
        parser = argparse.ArgumentParser(
            prog="run.py compare",
            description="Compares two results of run.py --json.")
        parser.add_argument("old", metavar="OLD.json")
        parser.add_argument("new", metavar="NEW.json")
        parser.add_argument("--plot", metavar="FILE",
                            help="also draw both, side by side (.svg or .png)")
        args = parser.parse_args(argv[1:])
        args.action = compare_results
        return args
    parser = argparse.ArgumentParser(
        description=__doc__.splitlines()[0],
        epilog="To compare two results: run.py compare OLD.json NEW.json")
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
                        help="also draw the runs (.svg or .png)")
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
