"""The options and values that several of the runner's commands share: a
share, a whole number above 0, the practical threshold, the history, the
machine a history command is about, and --fail-on's verdicts."""

import argparse

from runner.storage import history
from runner import stats

# --fail-on: the verdicts that end a command with FAILED_ON; a row of
# behaviour called is higher or lower (and a scenario whose premise held
# on one side only fails on "behaviour" and "any" too).
FAIL_ON = {"slower": (stats.SLOWER,), "faster": (stats.FASTER,),
           "behaviour": (stats.HIGHER, stats.LOWER), "any": stats.CALLED}
FAILED_ON = 3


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


def threshold_option(parser):
    parser.add_argument(
        "--threshold", type=share, default=stats.THRESHOLD, metavar="SHARE",
        help="the smallest change called faster or slower, however sure "
             f"(default {stats.THRESHOLD * 100:g}%%): a smaller one is "
             "'below' it")


def fail_on_option(parser, when):
    """--fail-on: end with FAILED_ON `when` (a row is called, ...) so."""
    parser.add_argument(
        "--fail-on", choices=sorted(FAIL_ON),
        metavar="slower|faster|behaviour|any",
        help=f"end with status {FAILED_ON} when {when} so (slower, faster, "
             "behaviour: a row of what a yield did higher or lower, or a "
             "scenario whose premise held on one side only; any of them): "
             "for a CI job")


def history_option(parser):
    parser.add_argument(
        "--history", metavar="PATH|URL",
        help="the history: an SQLite file, or a PostgreSQL server "
             "(postgresql://USER@HOST/DATABASE; the password from "
             "~/.pgpass or PGPASSWORD); default $QUORVEL_HISTORY, else "
             "quorvel/history.sqlite in $XDG_DATA_HOME (~/.local/share)")


def history_location(args):
    return args.history or history.default_location()


def this_machine():
    """This machine's key, as a run here records it."""
    from runner.measure import machine  # it reads the machine
    return machine.describe().get("key")


def machine_of(args):
    """The machine a history command is about: --machine KEY, all of
    them (None) for --machine all, else this one."""
    if args.machine == "all":
        return None
    return args.machine or this_machine()
