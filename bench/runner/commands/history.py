"""history: the sessions recorded, read and added to: list, machines,
import, export and noise here, series in cmd_series.py, publish in
cmd_publish.py; their options and their bodies."""

import os
import sys

from runner import place
from runner.commands import publish, series
from runner.verdict import compare
from runner.storage import history
from runner.present import history_report
from runner.verdict import noise
from runner.commands import options
from runner.present import output
from runner.results import recording
from runner.results import result
from runner.errors import RunnerError


def add(commands):
    """The command history, its commands and their options."""
    history_parser = commands.add_parser(
        "history", help="the sessions recorded: list, machines, import, "
                        "export, series, publish, noise",
        description="Every plain and A/B run is recorded whole in a history "
                    "(unless --no-history): an SQLite file, or a PostgreSQL "
                    "server that a fleet of machines records into.  These "
                    "commands read it and add to it.")
    history_parser.set_defaults(
        action=lambda args, signals: history_parser.print_help() or 0)
    history_commands = history_parser.add_subparsers(
        dest="history_command", metavar="COMMAND", title="commands")

    def machine_option(parser):
        parser.add_argument("--machine", metavar="KEY",
                            help="the machine, by its key (history "
                                 "machines lists them; all: every one); "
                                 "default: this one")

    list_parser = history_commands.add_parser(
        "list", help="a machine's sessions in time order",
        description="A machine's sessions in time order: when each began "
                    "(UTC), its label, its id, kernel, boot and build, and "
                    "whether it is whole (neither quick nor ended early).")
    machine_option(list_parser)
    list_parser.add_argument("--label", metavar="TEXT",
                             help="only the sessions of this label")
    list_parser.set_defaults(action=history_list)

    machines_parser = history_commands.add_parser(
        "machines", help="the machines in the history",
        description="Every machine the history holds: its key, host name, "
                    "CPU, and how many sessions from when to when.")
    machines_parser.set_defaults(action=history_machines)

    import_parser = history_commands.add_parser(
        "import", help="record result files of earlier runs",
        description="Records result files of run.py --json (of any format, "
                    "plain or A/B) as sessions.  A file with no recorded "
                    "time takes its file's modification time, and one with "
                    "no machine key a key made of what it recorded of its "
                    "machine; each is said.  A session already there is "
                    "left as it is.")
    import_parser.add_argument("results", metavar="RESULT.json", nargs="+",
                               help="the result files to record")
    import_parser.add_argument("--label", metavar="TEXT",
                               help="the label of the sessions that have "
                                    "none")
    import_parser.add_argument("--machine", metavar="KEY",
                               help="the machine of the sessions that "
                                    "recorded none")
    import_parser.set_defaults(action=history_import)

    export_parser = history_commands.add_parser(
        "export", help="sessions as result files, which compare reads",
        description="Writes each session of a machine (or of a label, or "
                    "the ids given) as the result file it was, named by "
                    "when it began, its label and its id, in FOLDER (made "
                    "where it is not there); a file already there is left "
                    "as it is.")
    export_parser.add_argument("folder", metavar="FOLDER",
                               help="the folder to write the files into")
    machine_option(export_parser)
    export_parser.add_argument("--label", metavar="TEXT",
                               help="only the sessions of this label")
    export_parser.add_argument("--session", metavar="ID", action="append",
                               help="only this session (its id, or the "
                                    "start of it); again for more")
    export_parser.set_defaults(action=history_export)

    series_parser = series.add(history_commands)
    publish_parser = publish.add(history_commands)

    noise_parser = history_commands.add_parser(
        "noise", help="how far a machine's sessions lie apart, and what "
                      "change sessions a side can find",
        description="For each row, the spread of a machine's whole "
                    "sessions within a boot (each setup's about its own "
                    "mean) and between boots, what compare judges by, and "
                    "the smallest change that 1, 2, 3, 5 or 8 sessions a "
                    "side in one boot, or 1, 2, 3 or 5 boots a side of two "
                    "sessions each, find four times in five: how many "
                    "sessions and boots to take.")
    noise_parser.add_argument("--machine", metavar="KEY",
                              help="the machine, by its key; default: this "
                                   "one")
    noise_parser.add_argument("--label", metavar="TEXT",
                              help="only the sessions of this label")
    noise_parser.add_argument("--row", metavar="ROW", nargs="+",
                              action="extend", help="only these rows")
    noise_parser.set_defaults(action=history_noise)
    for parser in (list_parser, machines_parser, import_parser,
                   export_parser, series_parser, publish_parser,
                   noise_parser):
        options.history_option(parser)


def history_list(args, signals):
    """history list: a machine's sessions in time order."""
    with history.connect(options.history_location(args)) as store:
        machines = {m["id"]: m for m in store.machines()}
        sessions = store.sessions(machine=options.machine_of(args),
                                  label=args.label)
    print(history_report.sessions_text(sessions, machines,
                                       options.machine_of(args)),
          flush=True)
    return 0


def history_machines(args, signals):
    """history machines: every machine in the history."""
    with history.connect(options.history_location(args)) as store:
        machines = store.machines()
    print(history_report.machines_text(machines, options.this_machine()),
          flush=True)
    return 0


def history_import(args, signals):
    """history import: result files recorded as sessions."""
    failed = False
    this = None  # this machine's description, where a file needs it
    with history.connect(options.history_location(args),
                         write=True) as store:
        for path in args.results:
            try:
                document = result.read(path)
            except result.BadResult as error:
                print(f"{place.program()}: {error}: not imported", file=sys.stderr)
                failed = True
                continue
            notes = []
            started = None
            if not (document.get("session") or {}).get("start"):
                started = recording.file_time(path)
                notes.append(f"no recorded time: its file's, {started}")
            key = None
            recorded = (document.get("machine") or {}).get("key")
            made = recording.machine_key(document)
            if recorded and made != recorded:
                notes.append(
                    f"its machine key {recorded} was made without the "
                    f"CPUs: under {made}, with the CPUs it recorded")
            if not recorded and not args.machine and not any(
                    recording.described_parts(document.get("machine")
                                              or {})):
                print(f"{place.program()}: {path}: records nothing of its "
                      "machine to know it by (an earlier runner's): give "
                      "--machine KEY (history machines lists them): not "
                      "imported", file=sys.stderr)
                failed = True
                continue
            if not recorded:
                key = args.machine or recording.machine_key(document)
                notes.append(
                    f"no machine key recorded: under {key}" + (
                        "" if args.machine else
                        " (made of its CPU model, CPUs, clock source and "
                        "hypervisor; --machine KEY puts it under another)"))
                if this is None:
                    from runner.measure import machine  # it reads the machine
                    this = machine.describe()
                if not args.machine and recording.described_parts(
                        document.get("machine") or {}) == \
                        recording.described_parts(this):
                    notes.append(
                        "its CPU model, CPUs, clock source and hypervisor "
                        "are this machine's: import it with --machine "
                        f"{this.get('key')} to put it under this machine")
            if args.label and document.get("label") and \
                    document["label"] != args.label:
                notes.append(f"keeps its own label {document['label']}")
            row, there = store.record(
                document, origin=f"import {os.path.basename(path)}",
                started=started, machine=key, label=args.label)
            said = ("already in the history" if there else "recorded")
            label = f", label {row['label']}" if row["label"] else ""
            print(f"{path}: {said} (session {row['id'][:8]}, "
                  f"{row['started']}{label})"
                  + "".join(f"; {note}" for note in notes if not there),
                  flush=True)
    return 1 if failed else 0


def history_export(args, signals):
    """history export: the sessions' results as files again, one a
    session, in a folder."""
    folder = args.folder
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as error:
        raise RunnerError(f"cannot make the folder {folder}: "
                          f"{error.strerror}", status=2) from None
    with history.connect(options.history_location(args)) as store:
        sessions = store.sessions(machine=options.machine_of(args),
                                  label=args.label)
        if args.session:
            sessions = [s for s in sessions
                        if any(s["id"].startswith(i) for i in args.session)]
        if not sessions:
            raise RunnerError("no session in the history is such", status=1)
        for row in sessions:
            path = os.path.join(folder, output.session_file(row))
            try:
                with open(path, "x") as f:
                    f.write(output.json_text(store.document(row["id"])))
            except FileExistsError:
                print(f"{path}: there already: left as it is", flush=True)
                continue
            except OSError as error:
                raise RunnerError(f"cannot write {path}: "
                                  f"{error.strerror}") from None
            print(path, flush=True)
    return 0


# The sessions a side of history noise's table, in one boot; and the
# boots a side, two sessions each.
SIDE_SIZES = (1, 2, 3, 5, 8)
BOOT_SIZES = (1, 2, 3, 5)


def history_noise(args, signals):
    """history noise: how far a machine's sessions lie apart, row by row,
    and what change so many sessions a side find."""
    key = args.machine or options.this_machine()
    with history.connect(options.history_location(args)) as store:
        learned, setups = noise.of_machine(store, key, args.label)
        machines = [] if setups else store.machines()
    if args.row:
        learned = {name: row for name, row in learned.items()
                   if name in args.row}
    print(history_report.noise_text(
        learned, setups, key, SIDE_SIZES,
        lambda row, n, boots=None: noise.detectable(
            row, n, compare.CONFIDENCE, boots=boots), BOOT_SIZES),
        flush=True)
    if not setups and args.label is None:
        print(history_report.other_machines(machines, key), flush=True)
    return 0
