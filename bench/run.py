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

This file is the top of the command line alone.  It builds the parser
from the modules of runner/commands/, a module a command with its options
and its body.  It hands the parsed options to the command's body, and
turns its errors (errors.RunnerError) and an ending signal (interrupt.py)
into a message and a status.  docs/CONTRIBUTING.md shows the layers of
runner/.  Standard library only; --plot uses matplotlib where it is
installed, and a history on a server psycopg.
"""

import argparse
import signal
import sys

from runner.commands import bands, compare, history, measure
from runner import interrupt, place
from runner.present import output
from runner.errors import RunnerError


def parser():
    """The command line: a plain run's options, and the commands, each
    with its own."""
    top = argparse.ArgumentParser(
        prog=place.program(),
        description="Measures Quorvel on this machine in every scenario, in "
                    "rounds, with the checks that its figure is the "
                    "scheduler's; or, with a command, compares results or "
                    "measures two settings turn about.",
        epilog="Without a command, a plain run (under a minute on a 2-CPU "
               "machine whose yield takes 200 ns, a minute and a half where "
               "it takes 1.3 us), recorded in the history.  Ctrl-C, "
               "SIGTERM or SIGHUP end a run: what was measured is written, "
               "and the status is 128 and the signal's number.  The guide, "
               f"in pages by task: {place.guide()}.")
    top.add_argument("--version", action="version",
                     version=f"{place.program()} {place.version()}")
    measure.add_options(top)
    commands = top.add_subparsers(dest="command", metavar="COMMAND",
                                  title="commands")
    compare.add(commands)
    bands.add(commands)
    measure.add_ab(commands)
    history.add(commands)
    return top


def parse(argv):
    top = parser()
    args = top.parse_args(argv)
    if args.command and argv and argv[0] != args.command:
        top.error(f"a plain run's options go without a command; give "
                  f"{args.command}'s after its name")
    if getattr(args, "check", None):
        args.check(args, top)
    return args


def main(argv):
    signals = interrupt.Signals()
    signals.install()
    try:
        args = parse(argv)
        return args.action(args, signals)
    except RunnerError as error:
        print(f"{place.program()}: {error}", file=sys.stderr)
        return error.status
    except interrupt.Ended as ended:
        print(f"{place.program()}: ended by {ended.name}", file=sys.stderr)
        return ended.status
    except BrokenPipeError:
        # The reader of what it printed has gone (| head): end quietly,
        # with the status a filter killed by SIGPIPE ends with.
        output.quiet_stdout()
        return 128 + signal.SIGPIPE


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
