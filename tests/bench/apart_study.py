"""How often "lies apart" names a CPU on seeded synthetic sweeps: of an
idle machine (no CPU apart), and with one CPU slower by a share.  Each
session has `rounds` rounds of `runs` runs a CPU; a round moves every CPU
alike (the machine's mood, which the test takes off), each CPU differs a
little for the whole session (as a virtual machine's do), each round's
runs of a CPU share a moment, and one run in a hundred is slowed by a
fifth (an interrupt's burst).

Usage: apart_study.py [--sessions N] [--cpus 3,15,256] [--slower 0.10]
"""

import argparse
import math
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "bench"))
from runner.verdict import apart  # noqa: E402


def session(cpus, draw, slower=0.0, rounds=6, runs=2, cpu_sd=0.012,
            mood_sd=0.02, moment_sd=0.008, run_sd=0.004, burst=0.01):
    """{cpu: {round: [values]}} of one synthetic sweep; CPU 0 is
    `slower` dearer."""
    offsets = {c: draw.gauss(0, cpu_sd) for c in range(cpus)}
    moods = [draw.gauss(0, mood_sd) for _ in range(rounds)]
    found = {}
    for c in range(cpus):
        found[c] = {}
        for k in range(rounds):
            moment = draw.gauss(0, moment_sd)
            found[c][k] = [
                400 * math.exp(offsets[c] + moods[k] + moment
                               + draw.gauss(0, run_sd)
                               + (0.2 if draw.random() < burst else 0))
                * (1 + slower if c == 0 else 1) for _ in range(runs)]
    return found


def rates(cpus, sessions, slower, seed=1):
    """(the share of sessions that named any CPU, the share that named CPU
    0 among the CPUs they named)."""
    draw = random.Random(seed * 1000 + cpus)
    any_named = found_slow = 0
    for _ in range(sessions):
        named, _ = apart.apart(session(cpus, draw, slower))
        any_named += bool(named)
        found_slow += any(n["cpu"] == 0 for n in named)
    return any_named / sessions, found_slow / sessions


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sessions", type=int, default=400)
    parser.add_argument("--cpus", default="3,4,8,15,64,256")
    parser.add_argument("--slower", type=float, default=0.10)
    args = parser.parse_args()
    print(f"{'CPUs':>5} {'idle: named any':>16} {'slower: found':>14} "
          f"{'slower: named any':>18}")
    for cpus in map(int, args.cpus.split(",")):
        idle, _ = rates(cpus, args.sessions, 0.0)
        named, found = rates(cpus, args.sessions, args.slower, seed=2)
        print(f"{cpus:5} {idle:16.1%} {found:14.1%} {named:18.1%}")


if __name__ == "__main__":
    main()
