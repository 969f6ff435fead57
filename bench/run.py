#!/usr/bin/env python3
"""Measures Quorvel on this machine, and compares such measurements.

    python3 bench/run.py [--scenario NAME ...] [--rounds N] [--json FILE]
                         [--plot FILE] [--markdown FILE] [--quick]
                         [--windows] [--build DIR]
    python3 bench/run.py compare BASE OTHER [MORE ...] [--session-noise S]
                         [--plot FILE]    (a side: FILE.json or FILE,FILE)
    python3 bench/run.py ab [--a-build DIR] [--b-build DIR] [--a-wrap CMD]
                         [--b-wrap CMD] [--a-setup CMD] [--b-setup CMD]
                         [--restore CMD] [the options of a plain run]

The scenarios (scenarios.py), each figure a time per yield of the unchanged
Quorvel program: offer.unpinned and offer.cpuN (the lone yield), switch
(per hand-over), slice (a busy process on the same CPU) and saturated (two
busy processes a CPU).  A run takes them in rounds (session.py), each
round a share of every scenario's runs in a rotated order, and gives each
its spread with an interval from the rounds; beside Quorvel's mean, the
distribution of one yield's time from the yield probe (bench/yield_probe.cc)
in the same rounds.

Checks that the figure is the scheduler's and nothing else:
  fidelity    Quorvel against the reference loop (bench/reference_yield.cc),
              in pairs taken in turn, on an idle processor (with
              offer.unpinned);
  slice       the same pairs, pinned with the busy process (with slice);
  cold start  `Quorvel 0` and `Quorvel 10`, where any first-touch cost
              inside the measured interval would show (with offer.unpinned);
  clock       GetTimeSeconds() against a raw clock_gettime() call;
  process     Quorvel's usage path against a C program that prints one
              line: wall time and peak resident memory; and `Quorvel 0`
              from its start to its report.
The clock and process checks belong to no scenario: they run when no
--scenario is given.

compare (compare.py) holds results against a base; ab (ab.py) measures two
sides turn about in one session, their pairs the units of its verdict.

With --windows, the Windows build (Quorvel.exe, default folder build-windows)
runs under Wine against the Windows reference loop and probe, for all but
the clock and process checks.  Those figures are Wine's, not Windows'.

Ratios are the claim; absolute figures are this machine's.  Standard library
only; --plot uses matplotlib where it is installed.
"""

import argparse
import json
import os
import shlex
import signal
import subprocess
import sys

import ab
import checks
import compare as comparing
import machine
import output
import plot
import report
import runs
import scenarios
import session

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
WINE_RUN = os.path.join(SOURCE, "cmake", "wine-run")

# The rounds of a run, and in each round, per setup: Quorvel's count and
# runs, and the probe's count and runs (whose yields also stop after
# probe_seconds: on a busy machine each may wait a time slice); and the
# cold start's runs of each kind.  The clock and process checks run once.
FULL = {
    "rounds": 6,
    "offer": dict(count=300000, runs=2, probe_count=200000, probes=1,
                  probe_seconds=1.0),
    "switch": dict(count=50000, runs=2, probe_count=20000, probes=1,
                   probe_seconds=1.0),
    "slice": dict(count=300, runs=2, probe_count=100000, probes=1,
                  probe_seconds=0.5),
    "saturated": dict(count=250, runs=2, probe_count=20000, probes=1,
                      probe_seconds=0.5),
    "cold_runs": 9, "clock_repetitions": 9, "process_runs": 300,
}
# An A/B run: shorter runs, and more of them, so that the two runs of a pair
# lie closer in time and the pairs are more.  On the machine of
# docs/benchmarking.md, pairs of pinned runs of 300000 yields scattered by
# 5-7% (of B/A); of 100000, by 2.4-5%.
AB = dict(FULL, offer=dict(FULL["offer"], count=100000, runs=4, probes=2),
          switch=dict(FULL["switch"], count=20000, runs=4, probes=2))
QUICK = {
    "rounds": 2,
    "offer": dict(count=2000, runs=1, probe_count=2000, probes=1,
                  probe_seconds=0.2),
    "switch": dict(count=2000, runs=1, probe_count=1000, probes=1,
                   probe_seconds=0.2),
    "slice": dict(count=20, runs=1, probe_count=1000, probes=1,
                  probe_seconds=0.05),
    "saturated": dict(count=20, runs=1, probe_count=1000, probes=1,
                      probe_seconds=0.05),
    "cold_runs": 5, "clock_repetitions": 2, "process_runs": 20,
}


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


def draw(drawn, path):
    """Draws the plot (of [(label, result)], or {"ab": result}), saying
    where or why not; returns whether it failed (a missing matplotlib is no
    failure)."""
    said = plot.draw(drawn, path)
    print(said or f"plot: {path}", file=sys.stderr)
    return said is not None and said != plot.HINT


def programs_of(build, windows, names=("quorvel", "reference", "probe"),
                helpers=False):
    """{name: command} of the build's programs named, and the paths of the
    helpers a whole run needs (when asked); one line and status 2 for a
    folder that is not there, status 1 for a program it lacks."""
    if not os.path.isdir(build):
        print(f"run.py: there is no build folder {build}: build first (see "
              "the README), or name the folder with --build", file=sys.stderr)
        sys.exit(2)
    exe, runner = (".exe", [WINE_RUN]) if windows else ("", [])
    bench = os.path.join(build, "bench")
    paths = {"quorvel": os.path.join(build, "Quorvel" + exe),
             "reference": os.path.join(bench, "reference_yield" + exe),
             "probe": os.path.join(bench, "yield_probe" + exe)}
    paths = {name: paths[name] for name in names}
    found = {name: os.path.join(bench, name)
             for name in ("clock_benchmark", "spawn", "print_line")
             } if helpers else {}
    for path in list(paths.values()) + list(found.values()):
        if not os.path.isfile(path):
            sys.exit(f"run.py: {path} not found: build first")
    return {k: [*runner, path] for k, path in paths.items()}, found


def chosen_scenarios(asked):
    """{name: Scenario} of the scenarios asked for (all without any), in
    their listed order; one line and status 2 for a name there is not."""
    listed = scenarios.listed(sorted(os.sched_getaffinity(0)))
    unknown = [name for name in asked or () if name not in listed]
    if unknown:
        print(f"run.py: no scenario {unknown[0]}: the scenarios are "
              + ", ".join(listed), file=sys.stderr)
        sys.exit(2)
    return {name: s for name, s in listed.items()
            if not asked or name in asked}


def sizes_of(args, table=None):
    sizes = dict(QUICK if args.quick else table or FULL)
    if args.rounds:
        sizes["rounds"] = args.rounds
    return sizes


def look(say):
    """The machine before measuring: its headline and what the user can
    act on, said at once.  Returns (description, activity, warnings)."""
    described = machine.describe()
    print(machine.headline(described), file=say, flush=True)
    busy = machine.activity()
    warnings = [("machine", w) for w in machine.warnings(described, busy)]
    for about, text in warnings:
        print(f"warning: {about}: {text}", file=say, flush=True)
    return described, busy, warnings


def measure(args):
    refuse_bad_paths((args.json, False), (args.plot, True),
                     (args.markdown, False))
    chosen = chosen_scenarios(args.scenario)
    sizes = sizes_of(args)
    build = args.build or ("build-windows" if args.windows else "build")
    whole = not args.scenario and not args.windows
    programs, helpers = programs_of(build, args.windows, helpers=whole)
    # What the table goes to, unless the JSON takes standard output.
    say = sys.stderr if args.json == "-" else sys.stdout

    described, busy, warnings = look(say)
    progress = runs.Progress()
    taken = session.Session(sizes["rounds"])
    found = session.measure(taken, chosen, programs, sizes, progress)
    if whole:
        progress("clock and process")
        found["clock"] = runs.clock_cost(helpers["clock_benchmark"],
                                         sizes["clock_repetitions"])
        found["process"] = runs.process_cost(
            helpers["spawn"], os.path.abspath(programs["quorvel"][-1]),
            os.path.abspath(helpers["print_line"]), sizes["process_runs"])
    progress.done()

    results = {
        "runner": {"kind": comparing.KIND, "format": comparing.FORMAT},
        "platform": "windows under wine" if args.windows else "linux",
        "machine": described,
        "activity": busy,
        "build": machine.build(build, SOURCE),
        "sizes": sizes,
        "session": taken.described(),
        **session.summarize(found, chosen),
    }
    results["drift"] = session.drift(
        results["scenarios"], [name for name, s in chosen.items()
                               if s.moves and s.steady])
    warnings += checks.warnings(results, chosen, windows=args.windows,
                                quick=args.quick)
    results["warnings"] = [{"about": about, "text": text}
                           for about, text in warnings]
    if write(results, args):
        sys.exit(1)


def sides_of(args):
    """{side: {"build", "wrap", "setup"}} from the command line; one line
    and status 2 for a wrap or a setup the shell does not find."""
    default = "build-windows" if args.windows else "build"
    sides = {}
    for side in ab.SIDES:
        given = {key: getattr(args, f"{side.lower()}_{key}")
                 for key in ("build", "wrap", "setup")}
        try:
            wrap = shlex.split(given["wrap"] or "")
        except ValueError as error:
            print(f"run.py: --{side.lower()}-wrap {given['wrap']!r}: {error}",
                  file=sys.stderr)
            sys.exit(2)
        for option, command in ((f"--{side.lower()}-wrap", given["wrap"]),
                                (f"--{side.lower()}-setup", given["setup"])):
            _refuse_unfound(option, command)
        sides[side] = {"build": given["build"] or default, "wrap": wrap,
                       "setup": given["setup"]}
    _refuse_unfound("--restore", args.restore)
    return sides


def _refuse_unfound(option, command):
    try:
        found = not command or ab.found_in_shell(command)
    except ValueError as error:
        print(f"run.py: {option} {command!r}: {error}", file=sys.stderr)
        sys.exit(2)
    if not found:
        print(f"run.py: {option} {command!r}: no such command",
              file=sys.stderr)
        sys.exit(2)


def measure_ab(args):
    refuse_bad_paths((args.json, False), (args.plot, True),
                     (args.markdown, False))
    chosen = chosen_scenarios(args.scenario)
    sizes = sizes_of(args, AB)
    sides = sides_of(args)
    programs = {}
    for side, given in sides.items():
        found, _ = programs_of(given["build"], args.windows,
                               ("quorvel", "probe"))
        programs[side] = {k: given["wrap"] + v for k, v in found.items()}
    say = sys.stderr if args.json == "-" else sys.stdout
    described, busy, warnings = look(say)

    progress = runs.Progress()
    taken = session.Session(sizes["rounds"])
    setups = ab.Setups({side: given["setup"] for side, given in sides.items()})
    found = ab.begin(chosen, sizes)
    ended, status = ab.take(taken, chosen, programs, sizes, setups, progress,
                            found, args.restore)

    results = {
        "runner": {"kind": comparing.KIND, "format": comparing.FORMAT,
                   "mode": "ab"},
        "platform": "windows under wine" if args.windows else "linux",
        "machine": described,
        "activity": busy,
        "sides": {side: {"build": given["build"],
                         "build_info": machine.build(given["build"], SOURCE),
                         "wrap": shlex.join(given["wrap"]),
                         "setup": given["setup"]}
                  for side, given in sides.items()},
        "restore": args.restore,
        "sizes": sizes,
        "session": taken.described(),
        "ended": ended,
        "scenarios": found,
        "table": ab.table(found),
        "warnings": [{"about": about, "text": text}
                     for about, text in warnings],
    }
    failed = write(results, args, report.ab_text, report.ab_markdown,
                   lambda results: {"ab": results})
    if ended:
        print(f"run.py: {ended}", file=sys.stderr)
    sys.exit(status or (1 if failed else 0))


def write(results, args, text=report.text, markdown=report.markdown,
          drawing=lambda results: [("this run", results)]):
    """The table, and each file asked for; `drawing` makes of the results
    what plot.draw takes.  Returns whether any write failed; what it could
    not write goes elsewhere, said so."""
    failed = False
    if args.json == "-":
        json.dump(results, sys.stdout, indent=2)
        print()
    else:
        print(text(results), flush=True)
        if args.json:
            moved = output.write_json(results, args.json)
            print(f"run.py: {moved}" if moved else f"json: {args.json}",
                  file=sys.stderr)
            failed = failed or bool(moved)
    if args.markdown:
        try:
            with open(args.markdown, "w") as f:
                f.write(markdown(results))
            print(f"markdown: {args.markdown}", file=sys.stderr)
        except OSError as error:
            print(f"run.py: cannot write {args.markdown}: {error.strerror}",
                  file=sys.stderr)
            failed = True
    if args.plot:
        failed = draw(drawing(results), args.plot) or failed
    return failed


def compare_results(args):
    refuse_bad_paths((args.plot, True))
    base_text, texts = args.results[0], args.results[1:]
    noise = (comparing.SESSION_NOISE if args.session_noise is None
             else args.session_noise)
    try:
        base = comparing.load_side(base_text)
        if len(texts) == 1:
            other = comparing.load_side(texts[0])
            text = comparing.compare(base, other, noise)
            labelled = _labelled("OLD", base) + _labelled("NEW", other)
        else:
            others = []
            for side_text in texts:
                try:
                    others.append(comparing.load_side(side_text))
                except comparing.BadResult as error:
                    print(f"compare: {error}: left out", file=sys.stderr)
            if not others:
                raise comparing.BadResult(
                    f"no result left to compare with {base_text}")
            text = comparing.compare_many(base, others, noise)
            labelled = _labelled("BASE", base) + [
                pair for i, side in enumerate(others, 1)
                for pair in _labelled(f"[{i}]", side)]
    except comparing.BadResult as error:
        sys.exit(f"compare: {error}")
    print(text, flush=True)
    if args.plot and draw(labelled, args.plot):
        sys.exit(1)


def _labelled(label, side):
    """A side's results, each labelled for the plot."""
    return [(f"{label} {os.path.basename(path)}", result)
            for path, result in side]


def share(text):
    """A share given as a fraction (0.25) or in percent (25%)."""
    try:
        value = (float(text[:-1]) / 100 if text.endswith("%")
                 else float(text))
    except ValueError:
        value = -1.0
    if not 0 <= value < 10:
        raise argparse.ArgumentTypeError(f"not a share such as 0.25 or 25%: "
                                         f"{text!r}")
    return value


def positive(text):
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"not a whole number above 0: "
                                         f"{text!r}")
    return value


def parse(argv):
    if argv[:1] == ["compare"]:
        parser = argparse.ArgumentParser(
            prog="run.py compare",
            description="Compares results of run.py --json: each other "
                        "result against the first.  Of two, OLD and NEW; "
                        "of more, a column for each.")
        parser.add_argument(
            "results", metavar="RESULT.json", nargs="+",
            help="the base first, then one or more others; a side of "
                 "several sessions of one machine and setting is their "
                 "files joined by commas (a.json,b.json)")
        parser.add_argument(
            "--session-noise", type=share, metavar="SHARE",
            help="how far two sessions of one machine can lie apart beyond "
                 "what their rounds show (default "
                 f"{comparing.SESSION_NOISE:.0%}); a change between single "
                 "sessions is called only beyond it")
        parser.add_argument("--plot", metavar="FILE",
                            help="also draw them, side by side (.svg, .png, "
                                 "...)")
        args = parser.parse_args(argv[1:])
        if len(args.results) < 2:
            parser.error("give a base and at least one result to compare "
                         "with it")
        args.action = compare_results
        return args
    if argv[:1] == ["ab"]:
        parser = argparse.ArgumentParser(
            prog="run.py ab",
            description="Measures two sides, A and B, turn about in one "
                        "session: two builds, two command prefixes or two "
                        "states of the machine.  With no difference between "
                        "them, an A/A run, which should find nothing.")
        for side in ab.SIDES:
            low = side.lower()
            parser.add_argument(f"--{low}-build", metavar="DIR",
                                help=f"{side}'s build folder (default: build, "
                                     "or build-windows with --windows)")
            parser.add_argument(f"--{low}-wrap", metavar="COMMAND",
                                help=f"a command prefix that {side}'s Quorvel "
                                     "and probe start under, split as the "
                                     "shell would (chrt -b 0, nice -n 10, env "
                                     "LD_PRELOAD=...); not the competitors")
            parser.add_argument(f"--{low}-setup", metavar="COMMAND",
                                help=f"a shell command run before each of "
                                     f"{side}'s turns, to put the machine in "
                                     f"{side}'s state")
        parser.add_argument("--restore", metavar="COMMAND",
                            help="a shell command run once at the end, also "
                                 "after Ctrl-C or a failure, to leave the "
                                 "machine as it was found")
        _measuring_options(parser)
        args = parser.parse_args(argv[1:])
        args.action = measure_ab
        return args
    parser = argparse.ArgumentParser(
        description=__doc__.splitlines()[0],
        epilog="To compare results: run.py compare BASE.json OTHER.json "
               "[MORE.json ...].  To measure two settings turn about: run.py "
               "ab --help.")
    parser.add_argument("--build",
                        help="the CMake build folder (default: build, or "
                             "build-windows with --windows)")
    _measuring_options(parser)
    args = parser.parse_args(argv)
    args.action = measure
    return args


def _measuring_options(parser):
    """The options that a plain run and an A/B run share."""
    parser.add_argument("--scenario", metavar="NAME", action="append",
                        help="run only this scenario (and the checks that "
                             "need it); again for more")
    parser.add_argument("--windows", action="store_true",
                        help="run the Windows build under Wine")
    parser.add_argument("--quick", action="store_true",
                        help="a short run that only shows the runner works")
    parser.add_argument("--rounds", type=positive, metavar="N",
                        help=f"measure in N rounds (default {FULL['rounds']}"
                             f", or {QUICK['rounds']} with --quick): more "
                             "take longer and average over more of the "
                             "machine's moods")
    parser.add_argument("--json", metavar="FILE",
                        help="also write the results as JSON to FILE (- for "
                             "standard output, instead of the table)")
    parser.add_argument("--plot", metavar="FILE",
                        help="also draw the runs (.svg, .png, ...)")
    parser.add_argument("--markdown", metavar="FILE",
                        help="also write the tables in Markdown to FILE")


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
