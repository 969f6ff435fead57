#!/usr/bin/env python3
"""How long a fleet's history takes to publish, and how much room it
takes: a benchmark, never a test (a shared machine's speed drifts by a
tenth and more).  It builds a history of MACHINES machines of SESSIONS
nightly sessions each from real result files (fixtures/amd_*: each night
one of them, its session and boot its own, its machine's, its label the
month's kernel, its figures moved where the machine's kernel changed
something), or takes one built before (--history), then times, each
REPEAT times and the median quoted:

    publish      history publish of every machine
    series       history series of one machine
    growth       one machine's series at a quarter, a half and the whole
                 of its sessions, and publish of a quarter, a half and all
                 of the machines: how each cost grows

and says the history's bytes a session.  It prints the table of the
guide's section on publishing.

Usage: publish_benchmark.py [--machines N] [--sessions N] [--repeat N]
       [--history FILE] [--templates RESULT.json ...]"""

import argparse
import concurrent.futures
import copy
import json
import math
import os
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.join(HERE, "..", "..", "bench")
FIXTURES = os.path.join(HERE, "fixtures")
sys.path.insert(0, BENCH)
from runner.verdict import changepoints  # noqa: E402
from runner.storage import history  # noqa: E402
from runner.results import recording  # noqa: E402
from runner.verdict import series  # noqa: E402

RUN_PY = os.path.join(BENCH, "run.py")
TEMPLATES = [f"amd_base{k}.json" for k in range(1, 6)]
# What a machine's kernels do to it: from month 5 its offers' yields are
# a tenth slower; in months 8 and 9 its switch a quarter slower, then
# mended.
CHANGES = ((5, None, "offer", 1.10), (8, 10, "switch", 1.25))


def night(template, machine, day, start):
    """A template session as machine `machine`'s night `day`: its own
    session, boot, time and label, its figures moved by CHANGES."""
    document = copy.deepcopy(template)
    month = day // 30
    document["session"]["id"] = f"{machine:04d}{day:04d}" + "0" * 24
    document["session"]["start"] = time.strftime(
        "%Y-%m-%dT%H:%M:%SZ", time.gmtime(start + day * 86400))
    document["session"]["end"] = document["session"]["start"]
    document["label"] = f"6.{month + 1}"
    described = document["machine"]
    described["key"] = f"fleet{machine:03d}"
    described["hostname"] = f"bench{machine:03d}"
    described["boot_id"] = f"boot-{machine}-{day}"
    described["kernel"] = f"6.{month + 1}.0"
    for first, last, setup, factor in CHANGES:
        if month < first or (last is not None and month >= last):
            continue
        for name, scenario in document["scenarios"].items():
            if name.split(".")[0] != setup:
                continue
            for run in scenario["runs"]:
                run["value"] *= factor
            for pair in scenario.get("null_call", {}).get("pairs", []):
                pair["quorvel"] *= factor
    return document


def prepared(machine, day, start, templates):
    with open(templates[(machine + day) % len(templates)]) as f:
        template = json.load(f)
    return recording.prepare(night(template, machine, day, start),
                           origin="import benchmark")


def build(path, machines, sessions, templates=None):
    templates = templates or [os.path.join(FIXTURES, name)
                              for name in TEMPLATES]
    start = time.mktime((2026, 1, 1, 2, 0, 0, 0, 0, 0))
    jobs = [(m, d) for m in range(machines) for d in range(sessions)]
    with history.connect(path, write=True) as store, \
            concurrent.futures.ProcessPoolExecutor() as pool:
        for done in pool.map(prepared, [m for m, _ in jobs],
                             [d for _, d in jobs], [start] * len(jobs),
                             [templates] * len(jobs), chunksize=16):
            store.write(done)


def timed(command, repeat):
    found = []
    for _ in range(repeat):
        began = time.perf_counter()
        done = subprocess.run(command, capture_output=True, text=True)
        found.append(time.perf_counter() - began)
        if done.returncode != 0:
            raise SystemExit(f"{' '.join(command)}: {done.stderr}")
    return statistics.median(found), found


def series_time(store, key, fraction, repeat):
    """The median time of one machine's series, its first `fraction` of
    sessions."""
    built = series.build(store, key)
    n = max(1, math.ceil(len(built["sessions"]) * fraction))
    found = []
    for _ in range(repeat):
        trimmed = copy.deepcopy(built)
        trimmed["sessions"] = trimmed["sessions"][:n]
        for row in trimmed["rows"].values():
            row["points"] = row["points"][:n]
        began = time.perf_counter()
        series.analyse(trimmed)
        found.append(time.perf_counter() - began)
    return n, statistics.median(found)


def main(argv):
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\nUsage")[0],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--machines", type=int, default=20)
    parser.add_argument("--sessions", type=int, default=365)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--history")
    parser.add_argument("--templates", nargs="+", metavar="RESULT.json",
                        help="the result files each night is made of "
                             "(default: the fixtures, whose probes' "
                             "histograms are trimmed)")
    args = parser.parse_args(argv)
    folder = tempfile.mkdtemp(prefix="quorvel-fleet-")
    path = args.history or os.path.join(folder, "fleet.sqlite")
    if not os.path.exists(path):
        began = time.perf_counter()
        build(path, args.machines, args.sessions, args.templates)
        print(f"built {path}: {args.machines} machines x {args.sessions} "
              f"sessions in {time.perf_counter() - began:.0f} s")
    with history.connect(path) as store:
        machines = [m for m in store.machines() if m["sessions"]]
        count = sum(m["sessions"] for m in machines)
        print(f"history: {len(machines)} machines, {count} sessions, "
              f"{os.path.getsize(path) / count / 1024:.1f} KiB a session "
              f"(the file's {os.path.getsize(path) / 2 ** 20:.0f} MiB)")
        print(f"numpy: {'yes' if changepoints.NUMPY is not None else 'no'}"
              f"; CPUs: {os.cpu_count()}")
        key = machines[0]["id"]
        for fraction in (0.25, 0.5, 1.0):
            n, spent = series_time(store, key, fraction, args.repeat)
            print(f"series of one machine, {n} sessions: {spent:.2f} s")
    site = os.path.join(folder, "site")
    spent, each = timed([sys.executable, RUN_PY, "history", "series",
                         "--history", path, "--machine", key], args.repeat)
    print(f"history series --machine {key}: {spent:.2f} s (median of "
          f"{', '.join(f'{t:.2f}' for t in each)})")
    for share in (0.25, 0.5, 1.0):
        chosen = machines[:max(1, round(len(machines) * share))]
        if len(chosen) == len(machines):
            command = [sys.executable, RUN_PY, "history", "publish",
                       "--history", path, site]
        else:
            # A part of the fleet: a history of its machines alone.
            part = os.path.join(folder, f"part{len(chosen)}.sqlite")
            if not os.path.exists(part):
                with sqlite3.connect(path) as source, \
                        sqlite3.connect(part) as copied:
                    source.backup(copied)
                with history.connect(part, write=True) as store:
                    keep = tuple(m["id"] for m in chosen)
                    marks = ", ".join("?" * len(keep))
                    with store.db.transaction():
                        store.db.query(
                            "DELETE FROM figures WHERE session IN (SELECT id "
                            f"FROM sessions WHERE machine NOT IN ({marks}))",
                            keep)
                        store.db.query("DELETE FROM sessions WHERE machine "
                                       f"NOT IN ({marks})", keep)
                        store.db.query("DELETE FROM machines WHERE id "
                                       f"NOT IN ({marks})", keep)
            command = [sys.executable, RUN_PY, "history", "publish",
                       "--history", part, site]
        spent, each = timed(command, args.repeat)
        print(f"history publish of {len(chosen)} machines: {spent:.1f} s "
              f"(median of {', '.join(f'{t:.1f}' for t in each)})")
    print(f"(kept in {folder})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
