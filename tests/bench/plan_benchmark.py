"""How long a whole run takes as the CPUs grow: each scenario's time a
round, read off a real whole run of this machine, and the runner's own
choice of scenarios for made-up machines of 16 to 256 CPUs (the pinned
offers on the CPUs it chooses by default, the sweep on all).  The sweep's
time a CPU is what grows with the CPUs; all else is as the real run's.

Usage: plan_benchmark.py RESULT.json [--cpus 16,64,128,256]
"""

import argparse
import json
import os
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
from runner import cpulist, scenarios  # noqa: E402
from runner.measure import topology  # noqa: E402
from runner.scenarios import cpu_choice  # noqa: E402
import sysfs  # noqa: E402


def round_seconds(document):
    """{scenario: its median seconds a round} of a whole run, from when
    each of its rounds' first run began to when the next scenario's did."""
    starts = {}
    for name, record in document["scenarios"].items():
        for run in record["runs"] + record.get("probe", {}).get("runs", []):
            starts.setdefault((run["round"], name), []).append(run["t"])
    orders = document["session"]["orders"]
    taken = {}
    for k, order in enumerate(orders):
        following = order[1:] + ([orders[k + 1][0]] if k + 1 < len(orders)
                                 else [])
        for name, after in zip(order, following):
            round_k = k if after in order[1:] else k + 1
            taken.setdefault(name, []).append(
                min(starts[(round_k, after)]) - min(starts[(k, name)]))
    return {name: statistics.median(v) for name, v in taken.items()}


def planned(document, cpus):
    """The seconds of a whole run on `cpus` CPUs (a made-up machine of two
    packages from 64 CPUs on, one below), by the real run's times."""
    times = round_seconds(document)
    swept = len(cpulist.parse(document["cpus"]["swept"]))
    pinned = statistics.median(t for name, t in times.items()
                               if scenarios.of(name).pinned(name)
                               and scenarios.of(name).NAME == "offer")
    with tempfile.TemporaryDirectory() as root:
        packages = 2 if cpus >= 64 else 1
        sysfs.machine(root, packages=packages, cores=cpus // packages)
        found = topology.read(root)
    allowed = list(range(cpus))
    detail, _ = cpu_choice.default(allowed, found)
    chosen = scenarios.chosen(None, allowed, detail)
    rounds = document["session"]["rounds"]
    per_round = 0.0
    for name in chosen:
        if name in times and not scenarios.of(name).SWEEP:
            per_round += times[name]
        elif scenarios.of(name).SWEEP:
            per_round += times[name] / swept * cpus
        else:
            per_round += pinned
    outside = document["session"]["seconds"] - rounds * sum(times.values())
    return rounds * per_round + max(outside, 0.0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("result")
    parser.add_argument("--cpus", default="16,64,128,256")
    args = parser.parse_args()
    with open(args.result) as f:
        document = json.load(f)
    swept = cpulist.parse(document["cpus"]["swept"])
    yield_ns = document["scenarios"]["sweep"]["summary"]["median"]
    print(f"from {os.path.basename(args.result)}: {len(swept)} CPUs swept, "
          f"{document['session']['seconds']:.0f} s, a yield "
          f"{yield_ns:.0f} ns")
    print(f"{'CPUs':>5} {'planned':>9}")
    for cpus in map(int, args.cpus.split(",")):
        print(f"{cpus:5} {planned(document, cpus):8.0f}s")


if __name__ == "__main__":
    main()
