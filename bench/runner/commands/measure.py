"""The runner's measuring commands: a plain run (the command line
without a command) and `ab`, two settings turn about; their options,
their bodies, and what they write, say and record."""

import os
import shlex
import signal
import sys

from runner import cpulist, place, scenarios
from runner.commands import options
from runner.errors import RunnerError
from runner.present import ab_report, headlines, output, report
from runner.readings import account
from runner.results import described, result, setups
from runner.scenarios import cpu_choice
from runner.scenarios import sizes
from runner.storage import history
from runner.verdict import ab as ab_verdicts
from runner.verdict import checks, compare

# The measuring layer, which starts processes, is imported by the bodies
# that measure alone: building the command line, or comparing two files,
# loads none of it.


# What a run takes where no build folder is named.
_BUILT = ("the installed programs, or with --windows build-windows"
          if place.INSTALLED else "build, or build-windows with --windows")


def add_options(top):
    """A plain run's options, on the command line with no command."""
    top.add_argument("--build", metavar="DIR",
                     help=f"the CMake build folder (default: {_BUILT})")
    _measuring_options(top)
    top.set_defaults(action=measure)


def add_ab(commands):
    """The command ab and its options."""
    ab_parser = commands.add_parser(
        "ab", help="measure two settings turn about in one session",
        description="Measures two sides, A and B, turn about in one session: "
                    "two builds, two command prefixes or two states of the "
                    "machine, each pair's B/A a unit of the verdict.  With no "
                    "difference between them, an A/A run, which should find "
                    "nothing.")
    for side in result.SIDES:
        low = side.lower()
        ab_parser.add_argument(f"--{low}-build", metavar="DIR",
                               help=f"{side}'s build folder (default: "
                                    f"{_BUILT})")
        ab_parser.add_argument(f"--{low}-wrap", metavar="COMMAND",
                               help=f"a command prefix that {side}'s "
                                    "Quorvel, probe and null system call "
                                    "start under, split as the shell would "
                                    "(chrt -b 0, nice -n 10, env "
                                    "LD_PRELOAD=...); not the competitors")
        ab_parser.add_argument(f"--{low}-setup", metavar="COMMAND",
                               help=f"a shell command run before each of "
                                    f"{side}'s turns, to put the machine in "
                                    f"{side}'s state")
    ab_parser.add_argument("--restore", metavar="COMMAND",
                           help="a shell command run once at the end, also "
                                "after a failure, Ctrl-C, SIGTERM or SIGHUP, "
                                "to leave the machine as it was found; a "
                                "second signal does not cut it short")
    options.threshold_option(ab_parser)
    options.fail_on_option(ab_parser, "a row is called")
    _measuring_options(ab_parser)
    ab_parser.set_defaults(action=measure_ab)


def measure(args, signals):
    """A plain run: every chosen scenario in rounds, the checks of
    fidelity, and the result written where asked."""
    from runner.measure import machine, plain, programs
    from runner.measure.session import Session
    output.refuse([(args.json, False), (args.plot, True),
                   (args.markdown, False)])
    chosen, cpus = _chosen(args)
    size = sizes.of(args.quick, args.rounds)
    build = args.build or programs.default_build(args.windows)
    whole = not args.scenario and not args.windows
    commands, helpers = programs.find(build, args.windows, helpers=whole)
    wrapped = machine.scheduling()  # before the runner pins itself
    say = _say(args)
    description, busy, warnings = _look(say, cpus)
    chosen = _allowed(chosen, say, warnings, commands)
    planned = _plan(chosen, size, say, outside=whole)
    _try_history(args)

    progress = report.Progress(planned=planned)
    session = Session(size["rounds"])
    found = plain.sections(chosen, size)

    watched = _watched(progress, signals)

    def take():
        plain.take_rounds(session, chosen, commands, size, watched, found)
        if whole:
            found.update(plain.outside_rounds(
                helpers, os.path.abspath(commands["quorvel"][-1]), size,
                watched))
    stopped = _measured(take, session, progress, signals)

    with signals.held():
        found = plain.summarize(found, chosen)
        drift = plain.drift(found["scenarios"], [
            name for name, s in chosen.items() if s.moves and s.steady])
        measured = dict(found, drift=drift)
        warnings += checks.warnings(measured, chosen, windows=args.windows,
                                    quick=args.quick)
        document = result.plain(
            platform=_platform(args.windows), machine=description,
            activity=busy, build=machine.build(build, place.source(), [
                command[-1] for command in commands.values()]),
            sizes=size, session=session.described(), found=found, drift=drift,
            unsteadiness=checks.unsteadiness(measured, checks.judged(chosen)),
            warnings=warnings, ended=stopped and str(stopped),
            label=args.label, command=_command(), scheduling=wrapped,
            cpus=cpus)
        failed = write(document, args, report.text, report.markdown,
                        lambda document: [("this run", document)])
        failed = _record(document, args) or failed
    return _end(stopped, failed)


def measure_ab(args, signals):
    """An A/B run: the two sides turn about, the restore command at the
    end whatever ended the turns, and the verdicts written where asked."""
    from runner.measure import ab, machine, programs
    from runner.measure.session import Session
    output.refuse([(args.json, False), (args.plot, True),
                   (args.markdown, False)])
    chosen, cpus = _chosen(args, ab=True)
    size = sizes.of(args.quick, args.rounds, sizes.AB)
    sides = _sides(args)
    commands = {}
    for side, given in sides.items():
        found_, _ = programs.find(
            given["build"], args.windows, ab.PROGRAMS,
            option=f"--{side.lower()}-build")
        commands[side] = {name: given["wrap"] + command
                          for name, command in found_.items()}
    wrapped = machine.scheduling()  # before the runner pins itself
    say = _say(args)
    description, busy, warnings = _look(say, cpus)
    chosen = _allowed(chosen, say, warnings,
                      commands["A"].keys() & commands["B"].keys())
    planned = _plan(chosen, size, say, sides=2)
    _try_history(args)

    progress = report.Progress(planned=planned)
    session = Session(size["rounds"])
    preparations = ab.Preparations({side: given["setup"]
                                    for side, given in sides.items()})
    found = ab.pair_sections(chosen, size)
    stopped = _measured(lambda: ab.take_pairs(
        session, chosen, commands, size, preparations,
        _watched(progress, signals), found),
                        session, progress, signals)

    with signals.held():
        restored = ab.restore(args.restore)
        preparations.done(keep_log=isinstance(stopped, ab.PrepareFailed))
        if restored:
            stopped = RunnerError(f"{stopped}; {restored}" if stopped
                                  else restored,
                                  stopped.status if stopped else 1)
        side_warnings, checked = checks.ab_checks(found)
        table = ab_verdicts.table(found, args.threshold,
                                  judged=not args.quick, checked=checked)
        # The rows corrected together, as compare corrects its own.
        verdicts = compare.of_table(table, ab_verdicts.findings(checked),
                                    ab_verdicts.unmet(checked))
        compare.correct([c for row in verdicts["rows"] for c in row["cells"]])
        headline = None if args.quick else headlines.gist(verdicts)
        details = [] if args.quick else headlines.details(verdicts)
        if args.quick:
            warnings.append(checks.QUICK)
        else:
            warnings += side_warnings
        document = result.ab(
            platform=_platform(args.windows), machine=description,
            activity=busy,
            sides={side: {"build": given["build"],
                          "build_info": machine.build(
                              given["build"], place.source(),
                              [command[-1] for command
                               in commands[side].values()]),
                          "wrap": shlex.join(given["wrap"]),
                          "setup": given["setup"]}
                   for side, given in sides.items()},
            restore=args.restore, sizes=size, session=session.described(),
            found=found, table=table, headline=headline, details=details,
            threshold=args.threshold, warnings=warnings,
            ended=stopped and str(stopped), label=args.label,
            command=_command(), scheduling=wrapped,
            cpus=cpus)
        failed = write(document, args, ab_report.text, ab_report.markdown,
                        lambda document: {"ab": document})
        failed = _record(document, args) or failed
    ended = _end(stopped, failed)
    if not ended and args.fail_on and compare.failed_on(
            verdicts, options.FAIL_ON[args.fail_on]):
        return options.FAILED_ON
    return ended


def _watched(progress, signals):
    """`progress`, which first ends the run where a signal arrived and its
    Ended was lost (signals.again()): it is called at every turn.  A late
    turn's line (late=True) comes from a budget's alarm, and only says."""
    def say(text, share=None, late=False):
        if not late:
            signals.again()
        progress(text, share, late)
    return say


def _measured(take, session, progress, signals):
    """Runs take(), the measuring; returns None, or the RunnerError that
    says what ended it early: a failure, or an ending signal, which the
    runner's own status then carries (128 and the signal's number).

    A signal to the whole group reaches the runner's children too, and
    one of them may end (and the runner see it fail) just before the
    runner's own handler runs, which may then raise anywhere here: in the
    handling of that failure or on the way out.  Either way the signal is
    what ended the run."""
    from runner import interrupt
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
    variables = [f"{name}={shlex.quote(environ[name])}"
            for name in setups.KEPT_VARIABLES
            if environ.get(name)]
    return " ".join(variables + ["python3", shlex.join(argv)])


def _try_history(args):
    """Before measuring: one line where the history cannot be written, as
    a warning; the run goes on, and its result goes to the history at the
    end if it can be written then, else to its JSON."""
    if args.no_history:
        return
    try:
        with history.connect(options.history_location(args), write=True):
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
    location = options.history_location(args)
    try:
        with history.connect(location, write=True) as found:
            row, _ = found.record(document)
    except history.HistoryError as error:
        line = f"{place.program()}: {error}: the session is not recorded"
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


def _chosen(args, ab=False):
    """The scenarios chosen, of the kinds an A/B run takes where `ab`, and
    {"detail": the CPUs the runs that need one CPU take, "why", "swept":
    every CPU the runner may run on}: --cpus, else the default."""
    from runner.measure import topology
    allowed = sorted(os.sched_getaffinity(0))
    detail, why = cpu_choice.chosen(args.cpus, allowed, topology.read())
    chosen = scenarios.chosen(args.scenario, allowed, detail, ab=ab)
    return chosen, {"detail": cpulist.write(detail), "why": why,
                    "swept": cpulist.write(allowed)}


def _plan(chosen, size, say, sides=1, outside=False):
    """Says how long the run is planned to take, and the most its budgets
    can add."""
    from runner.measure import budgets
    planned, margin = budgets.session(chosen, size, sides, outside)
    print(f"planned: about {_minutes(planned)}, and at most "
          f"{_minutes(planned + margin)} if every scenario's turn runs "
          "past its budget once", file=say, flush=True)
    return planned


def _minutes(seconds):
    return (f"{seconds:.0f} s" if seconds < 120
            else f"{seconds / 60:.1f} min")


def _allowed(chosen, say, warnings, commands):
    """The chosen scenarios the runner may take here: each whose kind
    needs a setting it may not make (the real-time class, a cgroup), or a
    program of its own that is not among `commands` (the names of the
    programs found), is skipped with one line that says why and how to
    allow it, which is also a warning of the result.  Nothing left is an
    error."""
    from runner.measure import programs, setting
    refused = dict(programs.kinds_missing(chosen, commands),
                   **setting.refusals(chosen))
    for name, why in refused.items():
        print(f"skipped: {name}: {why}", file=say, flush=True)
        warnings.append((name, f"skipped: {why}"))
    left = {name: s for name, s in chosen.items() if name not in refused}
    if not left:
        raise RunnerError("nothing left to measure: every scenario asked "
                          "for was skipped", status=2)
    return left


def _look(say, cpus):
    """The machine before measuring: its headline, the CPUs chosen, and
    what the user can act on, said at once.  Returns (description,
    activity, warnings)."""
    from runner.measure import machine
    description = machine.describe()
    print(described.headline(description), file=say, flush=True)
    print(f"CPUs {cpus['detail']} for the runs that need one CPU: "
          f"{cpus['why']} (--cpus chooses them)", file=say, flush=True)
    busy = machine.activity()
    warnings = [("machine", w) for w in machine.warnings(description, busy)]
    if not account.shown():
        warnings.append(("kernel account", NO_ACCOUNT))
    for about, text in warnings:
        print(f"warning: {about}: {text}", file=say, flush=True)
    return description, busy, warnings


_CLOSED = (f"{place.program()}: standard output was closed before the result was "
           "written to it; ")


def write(document, args, text, markdown, drawing):
    """The table (or the JSON, with --json -), and each file asked for;
    `drawing` makes of the document what the plot takes.  Says what it
    wrote, a line each on standard error; returns whether any write
    failed.  Where standard output's reader has gone, a result that
    would be in no file and no history is kept in a file of its own (a
    history that fails to record it keeps it so too)."""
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
    return output.say(said)


def _sides(args):
    """{side: {"build", "wrap", "setup"}} from the command line; an error of
    the command line for a wrap, setup or restore command the shell does
    not find."""
    from runner.measure import programs
    sides = {}
    for side in result.SIDES:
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
    from runner.measure import ab
    try:
        found = not command or ab.found_in_shell(command)
    except ValueError as error:
        raise RunnerError(f"{option} {command!r}: {error}",
                          status=2) from None
    if not found:
        raise RunnerError(f"{option} {command!r}: no such command", status=2)


def _measuring_options(parser):
    """The options that a plain run and an A/B run share."""
    parser.add_argument("--scenario", metavar="NAME", action="append",
                        help="run only this scenario (and the checks that "
                             "need it); again for more")
    parser.add_argument("--cpus", metavar="LIST",
                        help="the CPUs for the runs that need one CPU (the "
                             "pinned offers, the switch and the slice on the "
                             "last), as the kernel lists them (2-5,8); the "
                             "sweep takes every CPU (taskset sets those). "
                             "Default: the last CPU, and the first on "
                             "another node or last-level cache, else the "
                             "first")
    parser.add_argument("--windows", action="store_true",
                        help="run the Windows build under Wine")
    parser.add_argument("--quick", action="store_true",
                        help="a short run that only shows the runner works: "
                             "it judges nothing")
    parser.add_argument("--rounds", type=options.positive, metavar="N",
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
    options.history_option(parser)
    parser.add_argument("--no-history", action="store_true",
                        help="do not record this session in the history")
