#!/usr/bin/env python3
"""Writes the runner's manual page, quorvel-bench(1), from its own parser:
every command and every option, with the words of its --help, so that the
page cannot drift from the runner.  The build makes it (bench/
CMakeLists.txt) and the package installs it.

Usage: manual.py DATE > quorvel-bench.1   (DATE as YYYY-MM-DD)"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from runner import place  # noqa: E402

# The page is the installed runner's, as the package lays it out.
place.install(version=place.version(), docs="/usr/share/doc/quorvel")
import run  # noqa: E402

NAME = "quorvel-bench"


def text(words):
    """Words as roff shows them: backslashes and hyphens escaped, and a
    line that would begin with a control character kept from being
    one."""
    words = " ".join((words or "").split())
    words = words.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + words if words[:1] in (".", "'") else words


def _help(parser, action):
    """An action's help as --help prints it, its %(default)s and the like
    filled in; "" where it has none."""
    if not action.help:
        return ""
    return parser._get_formatter()._expand_help(action)


def _option(action):
    """An option as the page names it: --history PATH|URL."""
    names = ", ".join(f"\\fB{text(name)}\\fR" for name in
                      action.option_strings)
    if action.nargs == 0:
        return names
    metavar = action.metavar or action.dest.upper()
    if isinstance(metavar, tuple):
        metavar = " ".join(metavar)
    return f"{names} \\fI{text(metavar)}\\fR"


def _positional(action):
    metavar = action.metavar or action.dest
    return f"\\fI{text(metavar)}\\fR"


def _usage(parser, words):
    """The usage line of a command, as its --help gives it, without its
    prog."""
    usage = parser.format_usage().split(":", 1)[1]
    return " ".join(usage.split()).replace(parser.prog, words, 1)


def _subparsers(parser):
    return next((a for a in parser._actions
                 if isinstance(a, argparse._SubParsersAction)), None)


def _arguments(parser, helped=False):
    """.TP items of a parser's positional arguments and options, the
    commands left out, and --help but where `helped` (every command takes
    it: the page says it once)."""
    lines = []
    for action in parser._actions:
        if isinstance(action, argparse._SubParsersAction) or (
                isinstance(action, argparse._HelpAction) and not helped):
            continue
        head = (_option(action) if action.option_strings
                else _positional(action))
        lines += [".TP", head, text(_help(parser, action))]
    return lines


def commands(parser, words=()):
    """[(the words that name a command, its parser)] of every command and
    the commands inside them, in the order --help lists them."""
    found = []
    sub = _subparsers(parser)
    if sub is None:
        return found
    for name, child in sub.choices.items():
        found.append((words + (name,), child))
        found += commands(child, words + (name,))
    return found


def page(date):
    top = run.parser()
    lines = [f'.TH QUORVEL\\-BENCH 1 "{date}" "quorvel {place.version()}" '
             '"User Commands"',
             ".SH NAME",
             f"{NAME} \\- measure how fast a thread gives up the processor, "
             "and compare kernels, settings and machines by it",
             ".SH SYNOPSIS",
             f"\\fB{NAME}\\fR {text(_usage(top, NAME)[len(NAME):])}"]
    everything = commands(top)
    for words, child in everything:
        if _subparsers(child) is None:
            lines += [".br", f"\\fB{NAME} {text(' '.join(words))}\\fR "
                      + text(_usage(child, '').strip())]
    lines += [".SH DESCRIPTION", text(top.description), ".PP",
              text(top.epilog),
              ".SH OPTIONS",
              "Without a command, a plain run.  Its options:"]
    lines += _arguments(top, helped=True)
    lines.append(".SH COMMANDS")
    for words, child in everything:
        lines += [".SS " + text(" ".join(words)),
                  text(child.description or "")]
        if _subparsers(child) is not None:
            continue
        lines += _arguments(child)
    lines += [
        ".SH FILES",
        ".TP", "\\fI$XDG_DATA_HOME/quorvel/history.sqlite\\fR",
        text("The history, where no --history or QUORVEL_HISTORY names "
             "another: ~/.local/share/quorvel/history.sqlite where "
             "XDG_DATA_HOME is not set."),
        ".TP", "\\fI/usr/libexec/quorvel\\fR",
        text("The runner's own programs: the reference loop, the null "
             "system call, the yield probe and the helpers of a whole run's "
             "checks."),
        ".TP", "\\fI/usr/share/doc/quorvel\\fR",
        text("The guide, in pages by task: index.md first."),
        ".SH ENVIRONMENT",
        ".TP", "\\fBQUORVEL_HISTORY\\fR",
        text("The history to record into and read from, as --history takes "
             "it: a file, or a PostgreSQL server's address."),
        ".TP", "\\fBPGPASSWORD\\fR",
        text("A PostgreSQL server's password, as psql takes it; or "
             "~/.pgpass."),
        ".SH EXIT STATUS",
        text("0 where all went well; 1 where something failed, said in one "
             "line; 2 for a command line it cannot take; 3 where --fail-on "
             "found a row so; 128 and the signal's number where SIGINT, "
             "SIGTERM or SIGHUP ended it, what was measured written."),
        ".SH SEE ALSO",
        "\\fBQuorvel\\fR(1)"]
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) != 1:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    sys.stdout.write(page(argv[0]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
