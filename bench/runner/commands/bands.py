"""bands: how far a machine's A/A sessions lie apart, for each kind of
row, and how every shape of comparison judges them, and a known change
against them; its options and its body."""

from runner.verdict import bands
from runner.present import history_report
from runner.commands import options
from runner.results import result


def add(commands):
    """The command bands and its options."""
    bands_parser = commands.add_parser(
        "bands", help="session bands for compare, from A/A sessions",
        description="Compares every pair of sessions of one build on one "
                    "machine (an A/A), every row, and gives for each kind "
                    "of row the band that calls no more than a share of "
                    "them (--target): bands for compare --session-noise on "
                    "this machine.  Take the sessions over an hour or more, "
                    "with the machine as it is when you measure.")
    bands_parser.add_argument("results", metavar="RESULT.json", nargs="+",
                              help="the A/A sessions, three or more")
    bands_parser.add_argument("--changed", metavar="RESULT.json", nargs="+",
                              help="sessions of a known change (the slowing "
                                   "library, say), to tell how often each "
                                   "shape of comparison finds it against the "
                                   "A/A sessions")
    bands_parser.add_argument("--target", type=options.share,
                              default=bands.TARGET, metavar="SHARE",
                              help="the share of rows a band may call "
                                   f"(default {bands.TARGET * 100:g}%%)")
    options.threshold_option(bands_parser)
    bands_parser.set_defaults(action=session_bands, check=check)


def check(args, parser):
    if len(args.results) < 3:
        parser.error("bands: give three sessions or more")


def session_bands(args, signals):
    """bands: the session band of each kind of row, from A/A sessions, and
    how A/A comparisons of each shape are judged, and a known change."""
    sessions = [(path, result.load(path)) for path in args.results]
    found = bands.bands(sessions, args.threshold, args.target)
    print(history_report.bands_text(found, bands.judged(found),
                                    len(sessions), args.target), flush=True)
    print("", flush=True)
    print(history_report.shapes_text(
        bands.shapes(sessions, threshold=args.threshold), bands.KINDS),
        flush=True)
    if args.changed:
        changed = [(path, result.load(path)) for path in args.changed]
        print("", flush=True)
        print(history_report.shapes_text(
            bands.shapes(sessions, changed, threshold=args.threshold),
            bands.KINDS, bands.POWER_ROWS, changed=True), flush=True)
    return 0
