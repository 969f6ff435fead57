"""history series: each row of a machine as a series of its sessions in
time order, with its change points; its options, its body, and what it
writes."""

from runner.storage import history
from runner.present import history_report
from runner.commands import options
from runner.present import output
from runner.verdict import series
from runner.errors import RunnerError


def add(history_commands):
    """The command history series and its options."""
    series_parser = history_commands.add_parser(
        "series", help="each row of a machine as a series, with its change "
                       "points",
        description="Each row compare shows (or those named), for a "
                    "machine's whole sessions in time order with their "
                    "labels, and where it changed: a change of mean, a step "
                    "or a step undone (a bump), each tested against draws of "
                    "the row's own slow moods (seeded by the row, so the "
                    "same history gives the same answer), segments of three "
                    "sessions at least, a change at least twice the row's "
                    "spread about its segments' means; a "
                    "change too near the end to confirm is said as "
                    "unknown.  Each change: its size with its 95% "
                    "interval, between which two labelled sessions, how "
                    "sure (p), and whether the null call, taken in the "
                    "same rounds, moved with it.")
    series_parser.add_argument("--machine", metavar="KEY",
                               help="the machine, by its key (history "
                                    "machines lists them); default: this "
                                    "one")
    series_parser.add_argument("--row", metavar="ROW", nargs="+",
                               action="extend",
                               help="only these rows (as compare names them: "
                                    "offer.cpu0, offer.cpu0/calls, switch/p99 "
                                    "...), each shown session by session")
    series_parser.add_argument("--json", metavar="FILE",
                               help="also write the series and their change "
                                    "points as JSON to FILE")
    series_parser.add_argument("--markdown", metavar="FILE",
                               help="also write the changes in Markdown to "
                                    "FILE")
    series_parser.add_argument("--plot", metavar="FILE",
                               help="also draw the rows shown (.svg, .png, "
                                    "...)")
    options.fail_on_option(series_parser, "a row's last change point goes")
    series_parser.set_defaults(action=history_series)
    return series_parser


def history_series(args, signals):
    """history series: each row of a machine as a series in time order,
    with its change points."""
    output.refuse([(args.json, False), (args.markdown, False),
                   (args.plot, True)])
    key = args.machine or options.this_machine()
    with history.connect(options.history_location(args)) as store:
        built = series.build(store, key, args.row)
        if args.row:
            missing = [row for row in args.row if row not in built["rows"]]
            if missing:
                raise RunnerError(
                    f"no row {missing[0]} in the sessions of machine {key}"
                    + (": its rows are " + ", ".join(
                        list(series.build(store, key)["rows"])[:60])
                       if built["sessions"] else ""), status=2)
        analysed = series.analyse(built, documents=store.document)
        machines = [] if built["sessions"] else store.machines()
    shown = args.row or [name for name, row in analysed["rows"].items()
                         if row["changes"] or row["unknown"]]
    print(history_report.series_text(analysed, shown), flush=True)
    if not built["sessions"]:
        print(history_report.other_machines(machines, key), flush=True)
    said = []
    if args.json:
        said.append(output.write_json(analysed, args.json))
    if args.markdown:
        said.append(output.write_markdown(
            history_report.series_markdown(analysed), args.markdown))
    if args.plot and not analysed["rows"]:
        said.append((f"plot: nothing to draw: machine {key} has no whole "
                     f"session in the history; {args.plot} not written",
                     False))
    elif args.plot:
        said.append(output.write_plot(
            {"series": analysed,
             "rows": shown or list(analysed["rows"])[:4]}, args.plot))
    if output.say(said):
        return 1
    if args.fail_on and series.called(analysed,
                                      options.FAIL_ON[args.fail_on]):
        return options.FAILED_ON
    return 0
