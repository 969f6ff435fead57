#!/usr/bin/env python3
"""Measures Quorvel on this machine, and compares such measurements.

    python3 bench/run.py [--scenario NAME ...] [--rounds N] [--json FILE]
                         [--plot FILE] [--markdown FILE] [--quick]
                         [--windows] [--build DIR] [--label TEXT]
                         [--history PATH|URL | --no-history]
    python3 bench/run.py compare BASE OTHER [MORE ...]
                         (a side: FILE.json, FILE,FILE,... or @LABEL)
    python3 bench/run.py ab [--b-wrap CMD] [--b-build DIR] ...
    python3 bench/run.py bands AA1.json AA2.json AA3.json ...
    python3 bench/run.py history list|machines|import|export|series|noise

This file is the command line alone: it reads the options, hands plain
values to the parts that do the work, says what they found, and turns
their errors (errors.RunnerError) and an ending signal (interrupt.py) into
a message and a status.  Each command has its --help.

The parts: sizes.py (how much a run measures), scenarios.py (the setups),
programs.py (a build's programs), machine.py (what it runs on), session.py
(rounds and turns), plain.py and ab.py (a plain run's and an A/B run's
measuring), runs.py (one run of a program), probe.py (the yield probe's
output), stats.py (intervals and verdicts), checks.py (warnings),
result.py (the result document and its rows), account.py (the kernel's
account of a run), history.py (the history of sessions), noise.py (how far
sessions lie apart), compare.py (sessions against each other), bands.py
(session bands from A/A sessions), series.py and changepoints.py (a
machine's rows as series, and where they changed), report.py (tables and
Markdown), plot.py, output.py (where results are written), errors.py and
interrupt.py (how a run ends).  Standard library only; --plot uses
matplotlib where it is installed, and a history on a server psycopg.
"""

import argparse
import os
import shlex
import signal
import sys

import ab
import account
import bands
import checks
import compare
import history
import interrupt
import machine
import noise
import output
import plain
import programs
import report
import result
import scenarios
import series
import setups
import sizes
import stats
from errors import RunnerError
from session import Session


def measure(args, signals):
    """A plain run: every chosen scenario in rounds, the checks of
    fidelity, and the result written where asked."""
    output.refuse([(args.json, False), (args.plot, True),
                   (args.markdown, False)])
    chosen = scenarios.chosen(args.scenario, sorted(os.sched_getaffinity(0)))
    size = sizes.of(args.quick, args.rounds)
    build = args.build or programs.default_build(args.windows)
    whole = not args.scenario and not args.windows
    commands, helpers = programs.find(build, args.windows, helpers=whole)
    wrapped = machine.scheduling()  # before the runner pins itself
    described, busy, warnings = _look(_say(args))
    _try_history(args)

    progress = report.Progress()
    session = Session(size["rounds"])
    found = plain.begin(chosen, size)

    def take():
        plain.take(session, chosen, commands, size, progress, found)
        if whole:
            found.update(plain.outside_rounds(
                helpers, os.path.abspath(commands["quorvel"][-1]), size,
                progress))
    stopped = _measured(take, session, progress, signals)

    with signals.held():
        found = plain.summarize(found, chosen)
        drift = plain.drift(found["scenarios"], [
            name for name, s in chosen.items() if s.moves and s.steady])
        measured = dict(found, drift=drift)
        warnings += checks.warnings(measured, chosen, windows=args.windows,
                                    quick=args.quick)
        document = result.plain(
            platform=_platform(args.windows), machine=described,
            activity=busy, build=machine.build(build, programs.SOURCE, [
                command[-1] for command in commands.values()]),
            sizes=size, session=session.described(), found=found, drift=drift,
            unsteadiness=checks.unsteadiness(measured, checks.judged(chosen)),
            warnings=warnings, ended=stopped and str(stopped),
            label=args.label, command=_command(), scheduling=wrapped)
        failed = _write(document, args, report.text, report.markdown,
                        lambda document: [("this run", document)])
        failed = _record(document, args) or failed
    return _end(stopped, failed)


def measure_ab(args, signals):
    """An A/B run: the two sides turn about, the restore command at the
    end whatever ended the turns, and the verdicts written where asked."""
    output.refuse([(args.json, False), (args.plot, True),
                   (args.markdown, False)])
    chosen = scenarios.chosen(args.scenario, sorted(os.sched_getaffinity(0)))
    size = sizes.of(args.quick, args.rounds, sizes.AB)
    sides = _sides(args)
    commands = {}
    for side, given in sides.items():
        found_, _ = programs.find(
            given["build"], args.windows, ("quorvel", "probe", "null_call"),
            option=f"--{side.lower()}-build")
        commands[side] = {name: given["wrap"] + command
                          for name, command in found_.items()}
    wrapped = machine.scheduling()  # before the runner pins itself
    described, busy, warnings = _look(_say(args))
    _try_history(args)

    progress = report.Progress()
    session = Session(size["rounds"])
    setups = ab.Setups({side: given["setup"] for side, given in sides.items()})
    found = ab.begin(chosen, size)
    stopped = _measured(lambda: ab.take(session, chosen, commands, size,
                                        setups, progress, found),
                        session, progress, signals)

    with signals.held():
        restored = ab.restore(args.restore)
        setups.done(kept=isinstance(stopped, ab.SetupFailed))
        if restored:
            stopped = RunnerError(f"{stopped}; {restored}" if stopped
                                  else restored,
                                  stopped.status if stopped else 1)
        if args.quick:
            warnings.append(checks.QUICK)
        document = result.ab(
            platform=_platform(args.windows), machine=described,
            activity=busy,
            sides={side: {"build": given["build"],
                          "build_info": machine.build(
                              given["build"], programs.SOURCE,
                              [command[-1] for command
                               in commands[side].values()]),
                          "wrap": shlex.join(given["wrap"]),
                          "setup": given["setup"]}
                   for side, given in sides.items()},
            restore=args.restore, sizes=size, session=session.described(),
            found=found, table=ab.table(found, args.threshold,
                                        judged=not args.quick),
            threshold=args.threshold, warnings=warnings,
            ended=stopped and str(stopped), label=args.label,
            command=_command(), scheduling=wrapped)
        failed = _write(document, args, report.ab_text, report.ab_markdown,
                        lambda document: {"ab": document})
        failed = _record(document, args) or failed
    return _end(stopped, failed)


def _measured(take, session, progress, signals):
    """Runs take(), the measuring; returns None, or the RunnerError that
    says what ended it early: a failure, or an ending signal, which the
    runner's own status then carries (128 and the signal's number).

    A signal to the whole group reaches the runner's children too, and
    one of them may end (and the runner see it fail) just before the
    runner's own handler runs, which may then raise anywhere here: in the
    handling of that failure or on the way out.  Either way the signal is
    what ended the run."""
    stopped = None
    try:
        try:
            take()
        except RunnerError as error:
            stopped = error
        finally:
            progress.done()
    except interrupt.Ended:
        pass
    if signals.first is not None:
        name = signal.Signals(signals.first).name
        stopped = RunnerError(f"ended by {name} in round {session.round + 1} "
                              f"of {session.rounds}", 128 + signals.first)
    return stopped




def _command(argv=None, environ=None):
    """The command line that took this session, as a shell would take it
    again, with the variables of setups.KEPT_VARIABLES in front where
    set."""
    argv = sys.argv if argv is None else argv
    environ = os.environ if environ is None else environ
    kept = [f"{name}={shlex.quote(environ[name])}"
            for name in setups.KEPT_VARIABLES
            if environ.get(name)]
    return " ".join(kept + ["python3", shlex.join(argv)])


def _history_location(args):
    return args.history or history.default_location()


def _try_history(args):
    """Before measuring: one line where the history cannot be written, as
    a warning; the run goes on, and its result goes to the history at the
    end if it can be written then, else to its JSON."""
    if args.no_history:
        return
    try:
        with history.connect(_history_location(args), write=True):
            pass
    except history.HistoryError as error:
        print(f"warning: {error}: measuring all the same; the session is "
              "recorded at the end if it can be then", file=sys.stderr,
              flush=True)


def _record(document, args):
    """Records the session in the history, unless --no-history; one line
    either way, on standard error.  Where it cannot be recorded and the
    result was written to no JSON, the JSON goes to a file of its own in
    the working folder.  Returns whether it failed."""
    if args.no_history or not any(
            scenario.get("runs") or scenario.get("pairs")
            for scenario in document["scenarios"].values()):
        return False  # nothing was measured: no session to keep
    location = _history_location(args)
    try:
        with history.connect(location, write=True) as found:
            row, _ = found.record(document)
    except history.HistoryError as error:
        line = f"run.py: {error}: the session is not recorded"
        if not args.json:
            line += "; " + output.rescue(output.json_text(document))
        print(line, file=sys.stderr, flush=True)
        return True
    label = f", label {row['label']}" if row["label"] else ""
    print(f"history: {history.shown(location)} (session {row['id'][:8]}"
          f"{label})", file=sys.stderr, flush=True)
    return False


def _end(stopped, failed):
    """The status of a run that wrote its outputs: what ended it early,
    said last; else 1 where a write failed."""
    if stopped:
        raise stopped
    return 1 if failed else 0


def _platform(windows):
    return "windows under wine" if windows else "linux"


NO_ACCOUNT = ("this kernel shows no /proc/PID/schedstat, so no run carries "
              "the kernel's account of it: the scenarios' premises are "
              "not checked against it")


def _say(args):
    """Where a run says what it does: standard output, whose reader may go
    (output.Reader), or standard error where the JSON goes to standard
    output."""
    sys.stdout = output.Reader(sys.stdout)
    return sys.stderr if args.json == "-" else sys.stdout


def _look(say):
    """The machine before measuring: its headline and what the user can act
    on, said at once.  Returns (description, activity, warnings)."""
    described = machine.describe()
    print(machine.headline(described), file=say, flush=True)
    busy = machine.activity()
    warnings = [("machine", w) for w in machine.warnings(described, busy)]
    if not account.shown():
        warnings.append(("kernel account", NO_ACCOUNT))
    for about, text in warnings:
        print(f"warning: {about}: {text}", file=say, flush=True)
    return described, busy, warnings


_CLOSED = ("run.py: standard output was closed before the result was "
           "written to it; ")


def _write(document, args, text, markdown, drawing):
    """The table (or the JSON, with --json -), and each file asked for;
    `drawing` makes of the document what the plot takes.  Says what it
    wrote, a line each on standard error; returns whether any write
    failed.  Where standard output's reader has gone, a result that
    would be in no file and no history is kept in a file of its own (a
    history that fails to record it keeps it so too)."""
    failed = False
    said = []
    if args.json == "-":
        print(output.json_text(document), end="", flush=True)
    else:
        print(text(document), flush=True)
        if args.json:
            said.append(output.write_json(document, args.json))
    if output.reader_gone() and (
            args.json == "-" or not args.json and args.no_history):
        said.append((_CLOSED + output.rescue(output.json_text(document)),
                     True))
    if args.markdown:
        said.append(output.write_markdown(markdown(document), args.markdown))
    if args.plot:
        said.append(output.write_plot(drawing(document), args.plot))
    for line, bad in said:
        print(line, file=sys.stderr, flush=True)
        failed = failed or bad
    return failed


def _sides(args):
    """{side: {"build", "wrap", "setup"}} from the command line; an error of
    the command line for a wrap, setup or restore command the shell does
    not find."""
    sides = {}
    for side in ab.SIDES:
        low = side.lower()
        given = {key: getattr(args, f"{low}_{key}")
                 for key in ("build", "wrap", "setup")}
        try:
            wrap = shlex.split(given["wrap"] or "")
        except ValueError as error:
            raise RunnerError(f"--{low}-wrap {given['wrap']!r}: {error}",
                              status=2) from None
        _refuse_unfound(f"--{low}-wrap", given["wrap"])
        _refuse_unfound(f"--{low}-setup", given["setup"])
        sides[side] = {"build": given["build"]
                       or programs.default_build(args.windows),
                       "wrap": wrap, "setup": given["setup"]}
    _refuse_unfound("--restore", args.restore)
    return sides


def _refuse_unfound(option, command):
    try:
        found = not command or ab.found_in_shell(command)
    except ValueError as error:
        raise RunnerError(f"{option} {command!r}: {error}",
                          status=2) from None
    if not found:
        raise RunnerError(f"{option} {command!r}: no such command", status=2)


def compare_results(args, signals):
    """compare: each other result against the first, the noise learned
    from the history where it holds the sessions' setups."""
    output.refuse([(args.plot, True), (args.json, False),
                   (args.markdown, False)])
    found = _history_to_read(args)
    try:
        sides = []
        for text in args.results:
            try:
                sides.append(_side(text, found))
            except result.BadResult as error:
                if len(args.results) == 2 or not sides:
                    raise
                print(f"run.py: {error}: left out", file=sys.stderr)
        if len(sides) < 2:
            raise result.BadResult(
                f"no result left to compare with {args.results[0]}")
        by_kind = dict(compare.SESSION_BANDS, **args.session_noise)
        compared = compare.comparison(sides, found, by_kind, args.threshold,
                                      many=len(args.results) > 2)
    finally:
        if found is not None:
            found.close()
    print(compare.text(compared), flush=True)
    failed = False
    said = []
    if args.json:
        said.append(output.write_json(compare.as_json(compared), args.json))
    if args.markdown:
        said.append(output.write_markdown(compare.markdown(compared),
                                          args.markdown))
    if args.plot:
        labelled = [pair for label, side in zip(compared["labels"], sides)
                    for pair in _labelled(label, side)]
        said.append(output.write_plot(labelled, args.plot))
    for line, bad in said:
        print(line, file=sys.stderr, flush=True)
        failed = failed or bad
    if failed:
        return 1
    if args.fail_on and compare.called(compared, FAIL_ON[args.fail_on]):
        return FAILED_ON
    return 0


# compare --fail-on: the verdicts that end it with FAILED_ON.
FAIL_ON = {"slower": (stats.SLOWER,), "faster": (stats.FASTER,),
           "any": (stats.SLOWER, stats.FASTER)}
FAILED_ON = 3


def _history_to_read(args):
    """The history compare learns from: --history, or the default where
    there is one; None where there is none, or (said in one line) it
    cannot be read."""
    location = _history_location(args)
    if not history.is_server(location) and not os.path.exists(location):
        if args.history:
            print(f"run.py: history {location}: there is no history there "
                  "yet: judged without one", file=sys.stderr)
        return None
    try:
        return history.connect(location)
    except history.HistoryError as error:
        print(f"run.py: {error}: judged without it", file=sys.stderr)
        return None


def _side(text, found):
    """[(path, document)] of one side: a file, files joined by commas, or
    @LABEL, every whole session of that label on this machine in the
    history."""
    if not text.startswith("@") or os.path.exists(text):
        return result.load_side(text)
    label = text[1:]
    if found is None:
        raise result.BadResult(f"{text}: sessions of a label come from the "
                               "history, and there is none to read")
    rows = [row for row in found.sessions(machine=_this_machine(),
                                          label=label)
            if row["mode"] == "plain" and row["complete"]
            and row["format"] == result.FORMAT]
    if not rows:
        raise result.BadResult(f"{text}: the history holds no whole session "
                               f"of label {label} on this machine")
    return [(f"history:{row['id'][:8]}",
             result.checked(f"session {row['id'][:8]}",
                            found.document(row["id"]))) for row in rows]


def session_bands(args, signals):
    """bands: the session band of each kind of row, from A/A sessions, and
    how A/A comparisons of each shape are judged."""
    sessions = [(path, result.load(path)) for path in args.results]
    found = bands.bands(sessions, args.threshold, args.target)
    print(report.bands_text(found, bands.judged(found), len(sessions),
                            args.target), flush=True)
    print("", flush=True)
    print(report.shapes_text(bands.shapes(sessions,
                                          threshold=args.threshold),
                             bands.KINDS), flush=True)
    if args.changed:
        changed = [(path, result.load(path)) for path in args.changed]
        print("", flush=True)
        print(report.shapes_text(
            bands.shapes(sessions, changed, threshold=args.threshold),
            bands.KINDS, bands.POWER_ROWS, changed=True), flush=True)
    return 0


# The sessions a side of history noise's table, in one boot; and the
# boots a side, two sessions each.
SIDE_SIZES = (1, 2, 3, 5, 8)
BOOT_SIZES = (1, 2, 3, 5)


def history_noise(args, signals):
    """history noise: how far a machine's sessions lie apart, row by row,
    and what change so many sessions a side find."""
    key = args.machine or _this_machine()
    with history.connect(_history_location(args)) as found:
        learned, setups = noise.of_machine(found, key, args.label)
    if args.row:
        learned = {name: kept for name, kept in learned.items()
                   if name in args.row}
    print(report.noise_text(
        learned, setups, key, SIDE_SIZES,
        lambda kept, n, boots=None: noise.detectable(
            kept, n, compare.CONFIDENCE, boots=boots), BOOT_SIZES),
        flush=True)
    return 0


def _this_machine():
    return machine.describe().get("key")


def _machine_of(args):
    """The machine a history command is about: --machine KEY, all of
    them (None) for --machine all, else this one."""
    if args.machine == "all":
        return None
    return args.machine or _this_machine()


def history_list(args, signals):
    """history list: a machine's sessions in time order."""
    with history.connect(_history_location(args)) as found:
        machines = {m["id"]: m for m in found.machines()}
        sessions = found.sessions(machine=_machine_of(args),
                                  label=args.label)
    print(report.sessions_text(sessions, machines, _machine_of(args)),
          flush=True)
    return 0


def history_machines(args, signals):
    """history machines: every machine in the history."""
    with history.connect(_history_location(args)) as found:
        machines = found.machines()
    print(report.machines_text(machines, _this_machine()), flush=True)
    return 0


def history_import(args, signals):
    """history import: result files recorded as sessions."""
    failed = False
    with history.connect(_history_location(args), write=True) as found:
        for path in args.results:
            try:
                document = result.read(path)
            except result.BadResult as error:
                print(f"run.py: {error}: not imported", file=sys.stderr)
                failed = True
                continue
            notes = []
            started = None
            if not (document.get("session") or {}).get("start"):
                started = history.file_time(path)
                notes.append(f"no recorded time: its file's, {started}")
            key = None
            if not (document.get("machine") or {}).get("key"):
                key = args.machine or history.machine_key(document)
                notes.append(
                    f"no machine key recorded: under {key}" + (
                        "" if args.machine else
                        " (made of its CPU model, CPUs, clock source and "
                        "hypervisor; --machine KEY puts it under another)"))
            if args.label and document.get("label") and \
                    document["label"] != args.label:
                notes.append(f"keeps its own label {document['label']}")
            row, there = found.record(
                document, origin=f"import {os.path.basename(path)}",
                started=started, machine=key, label=args.label)
            said = ("already in the history" if there else "recorded")
            label = f", label {row['label']}" if row["label"] else ""
            print(f"{path}: {said} (session {row['id'][:8]}, "
                  f"{row['started']}{label})"
                  + "".join(f"; {note}" for note in notes if not there),
                  flush=True)
    return 1 if failed else 0


def history_series(args, signals):
    """history series: each row of a machine as a series in time order,
    with its change points."""
    output.refuse([(args.json, False), (args.markdown, False),
                   (args.plot, True)])
    key = args.machine or _this_machine()
    with history.connect(_history_location(args)) as found:
        built = series.build(found, key, args.row)
        if args.row:
            missing = [row for row in args.row if row not in built["rows"]]
            if missing:
                raise RunnerError(
                    f"no row {missing[0]} in the sessions of machine {key}"
                    + (": its rows are " + ", ".join(
                        list(series.build(found, key)["rows"])[:60])
                       if built["sessions"] else ""), status=2)
        analysed = series.analyse(built, documents=found.document)
    shown = args.row or [name for name, row in analysed["rows"].items()
                         if row["changes"] or row["unknown"]]
    print(report.series_text(analysed, shown), flush=True)
    failed = False
    said = []
    if args.json:
        said.append(output.write_json(analysed, args.json))
    if args.markdown:
        said.append(output.write_markdown(report.series_markdown(analysed),
                                          args.markdown))
    if args.plot:
        said.append(output.write_plot(
            {"series": analysed,
             "rows": shown or list(analysed["rows"])[:4]}, args.plot))
    for line, bad in said:
        print(line, file=sys.stderr, flush=True)
        failed = failed or bad
    if failed:
        return 1
    if args.fail_on and series.called(analysed, FAIL_ON[args.fail_on]):
        return FAILED_ON
    return 0


def history_export(args, signals):
    """history export: the sessions' results as files again, one a
    session, in a folder."""
    folder = args.folder
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as error:
        raise RunnerError(f"cannot make the folder {folder}: "
                          f"{error.strerror}", status=2) from None
    with history.connect(_history_location(args)) as found:
        sessions = found.sessions(machine=_machine_of(args), label=args.label,
                                  ids=None)
        if args.session:
            sessions = [s for s in sessions
                        if any(s["id"].startswith(i) for i in args.session)]
        if not sessions:
            raise RunnerError("no session in the history is such", status=1)
        for row in sessions:
            path = os.path.join(folder, output.session_file(row))
            try:
                with open(path, "x") as f:
                    f.write(output.json_text(found.document(row["id"])))
            except FileExistsError:
                print(f"{path}: there already: left as it is", flush=True)
                continue
            except OSError as error:
                raise RunnerError(f"cannot write {path}: "
                                  f"{error.strerror}") from None
            print(path, flush=True)
    return 0


def _labelled(label, side):
    """A side's results, each labelled for the plot."""
    return [(f"{label} {os.path.basename(path)}", document)
            for path, document in side]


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


def band(text):
    """--session-noise: SHARE for every kind of row, or KIND=SHARE for one
    (KIND=none: described, not judged); {kind: band}."""
    kind, _, value = text.rpartition("=")
    kinds = [kind] if kind else list(compare.SESSION_BANDS)
    unknown = [k for k in kinds if k not in compare.SESSION_BANDS]
    if unknown:
        raise argparse.ArgumentTypeError(
            f"no kind of row {unknown[0]!r}: the kinds are "
            + ", ".join(compare.SESSION_BANDS))
    found = None if kind and value == "none" else share(value)
    return {k: found for k in kinds}


class _Bands(argparse.Action):
    """Each --session-noise adds to what the ones before it set."""

    def __call__(self, parser, namespace, values, option_string=None):
        setattr(namespace, self.dest,
                {**getattr(namespace, self.dest), **values})


def positive(text):
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"not a whole number above 0: "
                                         f"{text!r}")
    return value


def _threshold_option(parser):
    parser.add_argument(
        "--threshold", type=share, default=stats.THRESHOLD, metavar="SHARE",
        help="the smallest change called faster or slower, however sure "
             f"(default {stats.THRESHOLD * 100:g}%%): a smaller one is "
             "'below' it")


def _measuring_options(parser):
    """The options that a plain run and an A/B run share."""
    parser.add_argument("--scenario", metavar="NAME", action="append",
                        help="run only this scenario (and the checks that "
                             "need it); again for more")
    parser.add_argument("--windows", action="store_true",
                        help="run the Windows build under Wine")
    parser.add_argument("--quick", action="store_true",
                        help="a short run that only shows the runner works: "
                             "it judges nothing")
    parser.add_argument("--rounds", type=positive, metavar="N",
                        help=f"measure in N rounds (default "
                             f"{sizes.FULL['rounds']}, or "
                             f"{sizes.QUICK['rounds']} with --quick): more "
                             "take longer and average over more of the "
                             "machine's moods")
    parser.add_argument("--json", metavar="FILE",
                        help="also write the result as JSON to FILE (- for "
                             "standard output, instead of the table)")
    parser.add_argument("--plot", metavar="FILE",
                        help="also draw the runs (.svg, .png, ...)")
    parser.add_argument("--markdown", metavar="FILE",
                        help="also write the tables in Markdown to FILE")
    parser.add_argument("--label", metavar="TEXT",
                        help="your name for what is measured (the kernel "
                             "or patch under test): kept in the result and "
                             "the history, and heads compare's columns")
    _history_option(parser)
    parser.add_argument("--no-history", action="store_true",
                        help="do not record this session in the history")


def _history_option(parser):
    parser.add_argument(
        "--history", metavar="PATH|URL",
        help="the history: an SQLite file, or a PostgreSQL server "
             "(postgresql://USER@HOST/DATABASE; the password from "
             "~/.pgpass or PGPASSWORD); default $QUORVEL_HISTORY, else "
             "quorvel/history.sqlite in $XDG_DATA_HOME (~/.local/share)")


def parser():
    """The command line: a plain run's options, and the commands compare
    and ab, each with its own."""
    top = argparse.ArgumentParser(
        prog="run.py",
        description="Measures Quorvel on this machine in every scenario, in "
                    "rounds, with the checks that its figure is the "
                    "scheduler's; or, with a command, compares results or "
                    "measures two settings turn about.",
        epilog="Without a command, a plain run (under a minute on a 2-CPU "
               "machine whose yield takes 200 ns, a minute and a half where "
               "it takes 1.3 us), recorded in the history.  Ctrl-C, "
               "SIGTERM or SIGHUP end a run: what was measured is written, "
               "and the status is 128 and the signal's number.")
    top.add_argument("--build", metavar="DIR",
                     help="the CMake build folder (default: build, or "
                          "build-windows with --windows)")
    _measuring_options(top)
    top.set_defaults(action=measure)
    commands = top.add_subparsers(dest="command", metavar="COMMAND",
                                  title="commands")

    comparing = commands.add_parser(
        "compare", help="hold results of plain runs against a base",
        description="Holds results of run.py --json against the first: of "
                    "two, OLD and NEW; of more, a column for each.  A side "
                    "of several sessions of one machine and setting is their "
                    "files joined by commas, and its sessions are then the "
                    "units of each interval.")
    comparing.add_argument(
        "results", metavar="RESULT.json", nargs="+",
        help="the base first, then one or more others; a side of several "
             "sessions is their files joined by commas (a.json,b.json), or "
             "@LABEL: every whole session of that label on this machine in "
             "the history")
    comparing.add_argument(
        "--session-noise", type=band, action=_Bands, default={},
        metavar="[KIND=]SHARE",
        help="how far two sessions of one machine can lie apart beyond what "
             "their rounds show: a change between single sessions is called "
             "only beyond it.  SHARE sets it for every kind of row, "
             "KIND=SHARE for one (KIND=none: describe, do not judge); again "
             "for more.  The kinds: " + ", ".join(
                 f"{kind} ({value * 100:g}%%)" if value is not None
                 else f"{kind} (not judged)"
                 for kind, value in compare.SESSION_BANDS.items()))
    _threshold_option(comparing)
    comparing.add_argument("--plot", metavar="FILE",
                           help="also draw them, side by side (.svg, .png, "
                                "...)")
    comparing.add_argument("--json", metavar="FILE",
                           help="also write the comparison as JSON to FILE")
    comparing.add_argument("--markdown", metavar="FILE",
                           help="also write the table in Markdown to FILE")
    comparing.add_argument(
        "--fail-on", choices=sorted(FAIL_ON), metavar="slower|faster|any",
        help=f"end with status {FAILED_ON} when a row is called so (slower, "
             "faster, or either): for a CI job")
    _history_option(comparing)
    comparing.set_defaults(action=compare_results)

    banding = commands.add_parser(
        "bands", help="session bands for compare, from A/A sessions",
        description="Compares every pair of sessions of one build on one "
                    "machine (an A/A), every row, and gives for each kind "
                    "of row the band that calls no more than a share of "
                    "them (--target): bands for compare --session-noise on "
                    "this machine.  Take the sessions over an hour or more, "
                    "with the machine as it is when you measure.")
    banding.add_argument("results", metavar="RESULT.json", nargs="+",
                         help="the A/A sessions, three or more")
    banding.add_argument("--changed", metavar="RESULT.json", nargs="+",
                         help="sessions of a known change (the slowing "
                              "library, say), to tell how often each shape "
                              "of comparison finds it against the A/A "
                              "sessions")
    banding.add_argument("--target", type=share, default=bands.TARGET,
                         metavar="SHARE",
                         help="the share of rows a band may call (default "
                              f"{bands.TARGET * 100:g}%%)")
    _threshold_option(banding)
    banding.set_defaults(action=session_bands)

    turns = commands.add_parser(
        "ab", help="measure two settings turn about in one session",
        description="Measures two sides, A and B, turn about in one session: "
                    "two builds, two command prefixes or two states of the "
                    "machine, each pair's B/A a unit of the verdict.  With no "
                    "difference between them, an A/A run, which should find "
                    "nothing.")
    for side in ab.SIDES:
        low = side.lower()
        turns.add_argument(f"--{low}-build", metavar="DIR",
                           help=f"{side}'s build folder (default: build, or "
                                "build-windows with --windows)")
        turns.add_argument(f"--{low}-wrap", metavar="COMMAND",
                           help=f"a command prefix that {side}'s Quorvel, "
                                "probe and null system call start under, "
                                "split as the shell would (chrt -b 0, nice "
                                "-n 10, env LD_PRELOAD=...); not the "
                                "competitors")
        turns.add_argument(f"--{low}-setup", metavar="COMMAND",
                           help=f"a shell command run before each of {side}'s "
                                f"turns, to put the machine in {side}'s "
                                "state")
    turns.add_argument("--restore", metavar="COMMAND",
                       help="a shell command run once at the end, also after "
                            "a failure, Ctrl-C, SIGTERM or SIGHUP, to leave "
                            "the machine as it was found; a second signal "
                            "does not cut it short")
    _threshold_option(turns)
    _measuring_options(turns)
    turns.set_defaults(action=measure_ab)

    kept = commands.add_parser(
        "history", help="the sessions recorded: list, machines, import, "
                        "export, series, noise",
        description="Every plain and A/B run is recorded whole in a history "
                    "(unless --no-history): an SQLite file, or a PostgreSQL "
                    "server that a fleet of machines records into.  These "
                    "commands read it and add to it.")
    kept.set_defaults(action=lambda args, signals: kept.print_help() or 0)
    acts = kept.add_subparsers(dest="history_command", metavar="COMMAND",
                               title="commands")

    def machine_option(parser):
        parser.add_argument("--machine", metavar="KEY",
                            help="the machine, by its key (history "
                                 "machines lists them; all: every one); "
                                 "default: this one")

    listing = acts.add_parser(
        "list", help="a machine's sessions in time order",
        description="A machine's sessions in time order: when each began "
                    "(UTC), its label, its id, kernel, boot and build, and "
                    "whether it is whole (neither quick nor ended early).")
    machine_option(listing)
    listing.add_argument("--label", metavar="TEXT",
                         help="only the sessions of this label")
    listing.set_defaults(action=history_list)

    machines = acts.add_parser("machines",
                               help="the machines in the history")
    machines.set_defaults(action=history_machines)

    importing = acts.add_parser(
        "import", help="record result files of earlier runs",
        description="Records result files of run.py --json (of any format, "
                    "plain or A/B) as sessions.  A file with no recorded "
                    "time takes its file's modification time, and one with "
                    "no machine key a key made of what it recorded of its "
                    "machine; each is said.  A session already there is "
                    "left as it is.")
    importing.add_argument("results", metavar="RESULT.json", nargs="+")
    importing.add_argument("--label", metavar="TEXT",
                           help="the label of the sessions that have none")
    importing.add_argument("--machine", metavar="KEY",
                           help="the machine of the sessions that recorded "
                                "none")
    importing.set_defaults(action=history_import)

    exporting = acts.add_parser(
        "export", help="sessions as result files, which compare reads",
        description="Writes each session of a machine (or of a label, or "
                    "the ids given) as the result file it was, named by "
                    "when it began, its label and its id, in FOLDER (made "
                    "where it is not there); a file already there is left "
                    "as it is.")
    exporting.add_argument("folder", metavar="FOLDER")
    machine_option(exporting)
    exporting.add_argument("--label", metavar="TEXT",
                           help="only the sessions of this label")
    exporting.add_argument("--session", metavar="ID", action="append",
                           help="only this session (its id, or the start "
                                "of it); again for more")
    exporting.set_defaults(action=history_export)

    serial = acts.add_parser(
        "series", help="each row of a machine as a series, with its change "
                       "points",
        description="Each row compare shows (or those named), for a "
                    "machine's whole sessions in time order with their "
                    "labels, and where it changed: E-Divisive means with a "
                    "permutation test (seeded by the row, so the same "
                    "history gives the same answer), segments of three "
                    "sessions at least, a change at least twice the row's "
                    "spread between sessions; a change too near the end to "
                    "confirm is said as unknown.  Each change: its size "
                    "with its 95% interval, between which two labelled "
                    "sessions, how sure (p), and whether the null call, "
                    "taken in the same rounds, moved with it.")
    serial.add_argument("--machine", metavar="KEY",
                        help="the machine, by its key (history machines "
                             "lists them); default: this one")
    serial.add_argument("--row", metavar="ROW", nargs="+", action="extend",
                        help="only these rows (as compare names them: "
                             "offer.cpu0, offer.cpu0/calls, switch/p99 ...), "
                             "each shown session by session")
    serial.add_argument("--json", metavar="FILE",
                        help="also write the series and their change points "
                             "as JSON to FILE")
    serial.add_argument("--markdown", metavar="FILE",
                        help="also write the changes in Markdown to FILE")
    serial.add_argument("--plot", metavar="FILE",
                        help="also draw the rows shown (.svg, .png, ...)")
    serial.add_argument(
        "--fail-on", choices=sorted(FAIL_ON), metavar="slower|faster|any",
        help=f"end with status {FAILED_ON} when a row's last change point "
             "goes so (slower, faster, or either): for a CI job")
    serial.set_defaults(action=history_series)

    noisy = acts.add_parser(
        "noise", help="how far a machine's sessions lie apart, and what "
                      "change sessions a side can find",
        description="For each row, the spread of a machine's whole "
                    "sessions between sessions (each setup's about its own "
                    "mean), what compare judges by, and the smallest change "
                    "that 1, 2, 3, 5 or 8 sessions a side find four times "
                    "in five: how many sessions to take.")
    noisy.add_argument("--machine", metavar="KEY",
                       help="the machine, by its key; default: this one")
    noisy.add_argument("--label", metavar="TEXT",
                       help="only the sessions of this label")
    noisy.add_argument("--row", metavar="ROW", nargs="+", action="extend",
                       help="only these rows")
    noisy.set_defaults(action=history_noise)
    for parser_ in (listing, machines, importing, exporting, serial, noisy):
        _history_option(parser_)
    return top


def parse(argv):
    top = parser()
    args = top.parse_args(argv)
    if args.command and argv and argv[0] != args.command:
        top.error(f"a plain run's options go without a command; give "
                  f"{args.command}'s after its name")
    if args.command == "compare" and len(args.results) < 2:
        top.error("compare: give a base and at least one result to compare "
                  "with it")
    if args.command == "bands" and len(args.results) < 3:
        top.error("bands: give three sessions or more")
    return args


def main(argv):
    signals = interrupt.Signals()
    signals.install()
    try:
        args = parse(argv)
        return args.action(args, signals)
    except RunnerError as error:
        print(f"run.py: {error}", file=sys.stderr)
        return error.status
    except interrupt.Ended as ended:
        print(f"run.py: ended by {ended.name}", file=sys.stderr)
        return ended.status
    except BrokenPipeError:
        # The reader of what it printed has gone (| head): end quietly,
        # with the status a filter killed by SIGPIPE ends with.
        output.quiet_stdout()
        return 128 + signal.SIGPIPE


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
