"""history publish: a fleet's history as a static site, a page a machine
and an index, written into a folder; its options and its body.  The
machines' pages are made side by side, one process a CPU."""

import concurrent.futures
import multiprocessing
import os

from runner.present import fleet
from runner.storage import history
from runner.commands import options
from runner.present import output
from runner.present import publish
from runner.results import recording
from runner.errors import RunnerError


def add(history_commands):
    """The command history publish and its options."""
    publish_parser = history_commands.add_parser(
        "publish", help="every machine's series, change points and sessions "
                        "as a static site",
        description="Writes a static site of the history into DIR (made "
                    "where it is not there): index.html, every machine with "
                    "its latest change points, and a page a machine with "
                    "its rows as series (drawn, their change points named), "
                    "its latest label against the one before it, and its "
                    "sessions.  The pages open from a file and need no "
                    "network; publishing again replaces each page whole.")
    publish_parser.add_argument("folder", metavar="DIR",
                                help="the folder of the site")
    publish_parser.add_argument("--machine", metavar="KEY",
                                help="only this machine, by its key (history "
                                     "machines lists them); default: all")
    publish_parser.set_defaults(action=history_publish)
    return publish_parser


def _machine_page(location, key, row):
    """One machine's page, made in a process of its own: (its key, the
    page, what the index says of it)."""
    with history.connect(location) as store:
        view = fleet.view(store, key, row)
    return key, publish.machine_page(view), {
        "machine": view["machine"], "changes": view["changes"]}


def history_publish(args, signals):
    """history publish: the site, its pages made side by side."""
    location = options.history_location(args)
    with history.connect(location) as store:
        machines = [m for m in store.machines() if m["sessions"]]
    if args.machine not in (None, "all"):
        machines = [m for m in machines if m["id"] == args.machine]
        if not machines:
            raise RunnerError(f"no machine {args.machine} with sessions in "
                              f"the history {history.shown(location)}",
                              status=2)
    pages, summaries = {}, {}
    workers = max(1, min(len(machines), os.cpu_count() or 1))
    if workers > 1:
        with concurrent.futures.ProcessPoolExecutor(
                workers, mp_context=multiprocessing.get_context("fork")) \
                as pool:
            made = list(pool.map(_machine_page, [location] * len(machines),
                                 [m["id"] for m in machines], machines))
    else:
        made = [_machine_page(location, m["id"], m) for m in machines]
    for key, page, summary in made:
        pages[publish.page_name(key)] = page
        summaries[key] = summary
    published = recording.now()
    pages["index.html"] = (
        publish.index([summaries[m["id"]] for m in machines], published)
        if machines else publish.nothing(published))
    return 1 if output.say([output.write_site(args.folder, pages)]) else 0
