#!/usr/bin/env python3
"""How the change points of history series behave on seeded synthetic
series: how often a constant series is called changed, sessions drawn
afresh or following each other (an AR(1) series: a machine's slow
moods); a step of each size, how often it is found, placed within one
session, and how many sessions after it it takes; a change undone a few
sessions later (a bump), both its edges; and a step after a smaller
change in a segment of its own.  It prints the tables of the guide's
appendix.

Usage: changepoints_study.py [--spread SHARE] [--before N] [--seeds K]
       [--step SHARE ...] [--after N ...] [--only PART ...]
       [--bench FOLDER]

    --spread   the series' spread between sessions (history noise gives
               each row's, as a share)
    --before   the sessions before the step (the length of an A/A history)
    --only     constant, drift, steps, bumps, after-closed: only these
    --bench    the runner's folder to take changepoints.py from (another
               checkout's, to hold its answers beside these)
"""

import argparse
import math
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def series(before, after, step, spread, draw):
    return [draw.gauss(0, spread) + (math.log1p(step) if i >= before else 0)
            for i in range(before + after)]


def ar1(n, phi, spread, draw):
    """A constant series whose sessions follow each other: AR(1) of
    coefficient phi, its stationary spread `spread`."""
    x = [draw.gauss(0, spread)]
    innovation = spread * math.sqrt(1 - phi * phi)
    for _ in range(n - 1):
        x.append(phi * x[-1] + draw.gauss(0, innovation))
    return x


def constant(changepoints, args):
    print("constant series, a change point called (of seeds): sessions "
          "drawn afresh (phi 0) or each following the one before (AR(1))")
    for n in (14, 20, 34):
        cells = []
        for phi in (0.0, 0.5, 0.8):
            called = 0
            for seed in range(args.seeds):
                draw = random.Random(seed)
                x = ar1(n, phi, args.spread, draw)
                called += bool(changepoints.find(x, seed=seed))
            cells.append(f"phi {phi}: {called}/{args.seeds} "
                         f"({called / args.seeds:.1%})")
        print(f"  {n} sessions: " + ", ".join(cells))


def steps(changepoints, args):
    steps_ = args.step or [0.25, 0.10]
    afters = args.after or [1, 2, 3, 4, 5, 6, 8]
    print(f"a step after {args.before} sessions, spread {args.spread:.1%}: "
          f"of {args.seeds} seeds, found (placed within one session of the "
          "step); unknown at the end")
    print(f"  {'step':>6} " + "".join(f" {f'{a} after':>18}" for a in afters))
    for step in steps_:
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
            cells.append(f"{found / args.seeds:4.0%} "
                         f"({placed / args.seeds:3.0%})"
                         f" {unknown / args.seeds:3.0%}")
        print(f"  {step:+6.0%} " + "".join(f" {c:>18}" for c in cells))


def bumps(changepoints, args):
    print(f"a bump of 5 spreads ({args.spread:.1%} each) lasting 4 to 6 "
          "sessions, then undone, in series of 20 to 34: both edges found "
          "within one session (one edge only)")
    for length in (4, 5, 6):
        both = one = 0
        for seed in range(args.seeds):
            draw = random.Random(2000 + seed)
            n = draw.randint(20, 34)
            start = draw.randint(6, n - length - 6)
            x = [draw.gauss(0, args.spread) for _ in range(n)]
            for i in range(start, start + length):
                x[i] += 5 * args.spread
            at = [p["at"] for p in changepoints.find(x, seed=seed)]
            edges = [any(abs(a - e) <= 1 for a in at)
                     for e in (start, start + length)]
            both += all(edges)
            one += any(edges) and not all(edges)
        print(f"  {length} sessions: both {both}/{args.seeds} "
              f"({both / args.seeds:.0%}), one {one}/{args.seeds}")


def after_closed(changepoints, args):
    print("a shift of 1.8 spreads, a regression of 10, then a step of 3, "
          "eight sessions apart (32 sessions): the step of 3 found within "
          "one session")
    found = 0
    for seed in range(args.seeds):
        draw = random.Random(3000 + seed)
        x = [draw.gauss(0, args.spread) for _ in range(32)]
        for i in range(32):
            x[i] += args.spread * ((1.8 if i >= 8 else 0)
                                   + (10 if i >= 16 else 0)
                                   + (3 if i >= 24 else 0))
        found += any(abs(p["at"] - 24) <= 1
                     for p in changepoints.find(x, seed=seed))
    print(f"  found {found}/{args.seeds} ({found / args.seeds:.0%})")


PARTS = {"constant": constant, "steps": steps, "bumps": bumps,
         "after-closed": after_closed}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--spread", type=float, default=0.02)
    parser.add_argument("--before", type=int, default=14)
    parser.add_argument("--seeds", type=int, default=200)
    parser.add_argument("--step", type=float, action="append")
    parser.add_argument("--after", type=int, action="append")
    parser.add_argument("--only", choices=sorted(PARTS), action="append")
    parser.add_argument("--bench", default=os.path.join(HERE, "..", "..",
                                                        "bench"))
    args = parser.parse_args(argv)
    sys.path.insert(0, os.path.abspath(args.bench))
    from runner.verdict import changepoints
    for k, name in enumerate(args.only or PARTS):
        if k:
            print()
        PARTS[name](changepoints, args)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
