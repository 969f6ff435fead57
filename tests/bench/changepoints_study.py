#!/usr/bin/env python3
"""How the change points of history series behave on seeded synthetic
series of a machine's own length and spread: how often a constant series
is called changed, and for a step of each size, how often it is found,
placed within one session of where it is, and how many sessions after it
it takes.  It prints the table of the guide's appendix.

Usage: changepoints_study.py --spread SHARE --before N [--seeds K]
       [--step SHARE ...] [--after N ...]

    --spread   the series' spread between sessions (history noise gives
               each row's, as a share)
    --before   the sessions before the step (the length of an A/A history)
"""

import argparse
import math
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "bench"))
import changepoints  # noqa: E402


def series(before, after, step, spread, draw):
    return [draw.gauss(0, spread) + (math.log1p(step) if i >= before else 0)
            for i in range(before + after)]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--spread", type=float, required=True)
    parser.add_argument("--before", type=int, required=True)
    parser.add_argument("--seeds", type=int, default=200)
    parser.add_argument("--step", type=float, action="append")
    parser.add_argument("--after", type=int, action="append")
    args = parser.parse_args(argv)
    steps = args.step or [0.25, 0.10]
    afters = args.after or [1, 2, 3, 4, 5, 6, 8]
    called = 0
    for seed in range(args.seeds):
        draw = random.Random(seed)
        x = series(args.before + 5, 0, 0.0, args.spread, draw)
        called += bool(changepoints.find(x, seed=seed))
    print(f"constant series of {args.before + 5} sessions, spread "
          f"{args.spread:.1%}, {args.seeds} seeds: a change point called in "
          f"{called} ({called / args.seeds:.1%})")
    print(f"a step after {args.before} sessions: of {args.seeds} seeds, "
          "found (placed within one session of the step); unknown at the "
          "end")
    print(f"  {'step':>6} " + "".join(f" {f'{a} after':>18}" for a in afters))
    for step in steps:
        cells = []
        for after in afters:
            found = placed = unknown = 0
            for seed in range(args.seeds):
                draw = random.Random(1000 + seed)
                x = series(args.before, after, step, args.spread, draw)
                points = changepoints.find(x, seed=seed)
                found += bool(points)
                placed += any(abs(p["at"] - args.before) <= 1
                              for p in points)
                unknown += bool(not points and changepoints.unknown_tail(
                    x, points))
            cells.append(f"{found / args.seeds:4.0%} ({placed / args.seeds:3.0%})"
                         f" {unknown / args.seeds:3.0%}")
        print(f"  {step:+6.0%} " + "".join(f" {c:>18}" for c in cells))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
