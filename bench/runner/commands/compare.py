"""compare: results of plain runs held against a base, judged by the
noise learned from the history; its options, its body, and what it
writes."""

import argparse
import os
import sys

from runner import place
from runner.verdict import compare
from runner.present import compare_report
from runner.storage import history
from runner.commands import options
from runner.present import output
from runner.results import result
from runner.results import session_rows


def add(commands):
    """The command compare and its options."""
    compare_parser = commands.add_parser(
        "compare", help="hold results of plain runs against a base",
        description="Holds results of run.py --json against the first: of "
                    "two, OLD and NEW; of more, a column for each.  A side "
                    "of several sessions of one machine and setting is their "
                    "files joined by commas, and its sessions are then the "
                    "units of each interval.")
    compare_parser.add_argument(
        "results", metavar="RESULT.json", nargs="+",
        help="the base first, then one or more others; a side of several "
             "sessions is their files joined by commas (a.json,b.json), or "
             "@LABEL: every whole session of that label on this machine in "
             "the history")
    compare_parser.add_argument(
        "--session-noise", type=band, action=_Bands, default={},
        metavar="[KIND=]SHARE",
        help="how far two sessions of one machine can lie apart beyond what "
             "their rounds show: a change between single sessions is called "
             "only beyond it.  SHARE sets it for every kind of row, "
             "KIND=SHARE for one (KIND=none: describe, do not judge); again "
             "for more.  The kinds: " + ", ".join(
                 f"{kind} (not judged)" if value is None
                 else f"{kind} ({value:g} a yield, or {value * 100:g} "
                 "pt of a share)" if result.points(kind)
                 else f"{kind} ({value * 100:g}%%)"
                 for kind, value in compare.SESSION_BANDS.items()))
    options.threshold_option(compare_parser)
    compare_parser.add_argument("--plot", metavar="FILE",
                                help="also draw them, side by side (.svg, "
                                     ".png, ...)")
    compare_parser.add_argument("--json", metavar="FILE",
                                help="also write the comparison as JSON to "
                                     "FILE")
    compare_parser.add_argument("--markdown", metavar="FILE",
                                help="also write the table in Markdown to "
                                     "FILE")
    compare_parser.add_argument(
        "--all", action="store_true", dest="every",
        help="show every row in the table, the rows described only too "
             "(the JSON and Markdown always hold them)")
    options.fail_on_option(compare_parser, "a row is called")
    options.history_option(compare_parser)
    compare_parser.set_defaults(action=compare_results, check=check)


def check(args, parser):
    if len(args.results) < 2:
        parser.error("compare: give a base and at least one result to "
                     "compare with it")


def compare_results(args, signals):
    """compare: each other result against the first, the noise learned
    from the history where it holds the sessions' setups."""
    output.refuse([(args.plot, True), (args.json, False),
                   (args.markdown, False)])
    store = _history_to_read(args)
    try:
        sides = []
        for text in args.results:
            try:
                sides.append(_side(text, store))
            except result.BadResult as error:
                if len(args.results) == 2 or not sides:
                    raise
                print(f"{place.program()}: {error}: left out", file=sys.stderr)
        if len(sides) < 2:
            raise result.BadResult(
                f"no result left to compare with {args.results[0]}")
        by_kind = dict(compare.SESSION_BANDS, **args.session_noise)
        compared = compare.comparison(sides, store, by_kind, args.threshold,
                                      many=len(args.results) > 2)
    finally:
        if store is not None:
            store.close()
    print(compare_report.text(compared, args.every), flush=True)
    said = []
    if args.json:
        said.append(output.write_json(compare_report.as_json(compared),
                                      args.json))
    if args.markdown:
        said.append(output.write_markdown(compare_report.markdown(compared),
                                          args.markdown))
    if args.plot:
        labelled = [pair for label, side in zip(compared["labels"], sides)
                    for pair in _labelled(label, side)]
        said.append(output.write_plot(labelled, args.plot))
    if output.say(said):
        return 1
    if args.fail_on and compare.failed_on(compared,
                                          options.FAIL_ON[args.fail_on]):
        return options.FAILED_ON
    return 0


def _history_to_read(args):
    """The history compare learns from: --history, or the default where
    there is one; None where there is none, or (said in one line) it
    cannot be read."""
    location = options.history_location(args)
    if not history.is_server(location) and not os.path.exists(location):
        if args.history:
            print(f"{place.program()}: history {location}: there is no history there "
                  "yet: judged without one", file=sys.stderr)
        return None
    try:
        return history.connect(location)
    except history.HistoryError as error:
        print(f"{place.program()}: {error}: judged without it", file=sys.stderr)
        return None


def _side(text, store):
    """[(path, document)] of one side: a file, files joined by commas, or
    @LABEL, every whole session of that label on this machine in the
    history."""
    if not text.startswith("@") or os.path.exists(text):
        return result.load_side(text)
    label = text[1:]
    if store is None:
        raise result.BadResult(f"{text}: sessions of a label come from the "
                               "history, and there is none to read")
    rows = [row for row in store.sessions(machine=options.this_machine(),
                                          label=label)
            if session_rows.whole(row)]
    if not rows:
        raise result.BadResult(f"{text}: the history holds no whole session "
                               f"of label {label} on this machine")
    return store.side(rows)


def _labelled(label, side):
    """A side's results, each labelled for the plot."""
    return [(f"{label} {os.path.basename(path)}", document)
            for path, document in side]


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
    given = None if kind and value == "none" else options.share(value)
    return {k: given for k in kinds}


class _Bands(argparse.Action):
    """Each --session-noise adds to what the ones before it set."""

    def __call__(self, parser, namespace, values, option_string=None):
        setattr(namespace, self.dest,
                {**getattr(namespace, self.dest), **values})
