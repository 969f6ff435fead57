#!/usr/bin/env python3
"""Shows that Quorvel's figure is the scheduler's and nothing else.

In one run, on this machine:
  fidelity    Quorvel against the reference loop (bench/reference_yield.cc),
              interleaved, on an idle processor;
  competitor  the same pair pinned to one processor that a busy process
              shares, where every yield is a real switch;
  cold start  `Quorvel 0` and `Quorvel 10`, where any first-touch cost
              inside the measured interval would show;
  clock       GetTimeSeconds() against a raw clock_gettime() call;
  process     Quorvel's usage path against a C program that prints one
              line: wall time and peak resident memory.

Quorvel's report is read from a pipe and the process is ended as soon as the
report is in, so its closing pause costs nothing.  Ratios are the claim;
absolute figures are this machine's.  Standard library only.

With --windows, the Windows build (Quorvel.exe, default folder build-windows)
runs under Wine against the Windows reference loop
(bench/reference_yield_windows.cc), for the fidelity, competitor and cold
start sections.  Those figures are Wine's, not Windows'.
"""

import argparse
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import time

# Lines end in CR LF on Windows.
REPORT = re.compile(
    rb"This program did (-?\d+) reschedules in (\d+\.\d{6}) seconds or \r?\n"
    rb"    (-?\d+) iterations/second\r?\n"
)
REFERENCE = re.compile(rb"(\d+) yields in (\d+) ns\r?\n")
WINE_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                        "cmake", "wine-run")

FULL = dict(count=1000000, runs=11, pinned_count=300, pinned_runs=5,
            cold_runs=51, clock_repetitions=9, process_runs=300)
QUICK = dict(count=2000, runs=3, pinned_count=20, pinned_runs=2,
             cold_runs=10, clock_repetitions=2, process_runs=20)


def pin_to(cpu):
    if cpu is None:
        return None
    return lambda: os.sched_setaffinity(0, {cpu})


def run_quorvel(quorvel, count, cpu=None):
    """Quorvel's report as (count, seconds, rate); ends it before the pause.
    `quorvel` is the command that runs it, as a list."""
    proc = subprocess.Popen(quorvel + [str(count)], stdout=subprocess.PIPE,
                            preexec_fn=pin_to(cpu))
    try:
        report = proc.stdout.readline() + proc.stdout.readline()
    finally:
        proc.kill()
        proc.wait()
        proc.stdout.close()
    match = REPORT.fullmatch(report)
    if not match:
        sys.exit(f"unexpected report from {quorvel}: {report!r}")
    return int(match[1]), float(match[2]), int(match[3])


def run_reference(reference, count, cpu=None):
    """The reference loop's rate, in yields per second."""
    out = subprocess.run(reference + [str(count)], stdout=subprocess.PIPE,
                         check=True, preexec_fn=pin_to(cpu)).stdout
    match = REFERENCE.fullmatch(out)
    if not match:
        sys.exit(f"unexpected output from {reference}: {out!r}")
    return int(match[1]) / (int(match[2]) / 1e9)


def spread(rates):
    median = statistics.median(rates)
    return {"min": min(rates), "median": median, "max": max(rates),
            "ns_per_yield": 1e9 / median, "rates": rates}


def compare(quorvel, reference, count, runs, cpu=None):
    """Both sides `runs` times, interleaved, taking turns to go first."""
    q_rates, r_rates = [], []
    for i in range(runs):
        first_q = i % 2 == 0
        for side in ("q", "r") if first_q else ("r", "q"):
            if side == "q":
                q_rates.append(run_quorvel(quorvel, count, cpu)[2])
            else:
                r_rates.append(run_reference(reference, count, cpu))
    return {
        "count": count,
        "runs": runs,
        "quorvel": spread(q_rates),
        "reference": spread(r_rates),
        "ratio_best": max(q_rates) / max(r_rates),
        "ratio_median_of_pairs": statistics.median(
            q / r for q, r in zip(q_rates, r_rates)),
    }


def with_competitor(quorvel, reference, count, runs):
    cpu = max(os.sched_getaffinity(0))
    spinner = subprocess.Popen([sys.executable, "-c", "while True: pass"],
                               preexec_fn=pin_to(cpu))
    try:
        time.sleep(0.2)  # let it become a steady competitor
        result = compare(quorvel, reference, count, runs, cpu)
    finally:
        spinner.kill()
        spinner.wait()
    result["cpu"] = cpu
    return result


def cold_start(quorvel, reference, runs, steady_ns):
    zero = [run_quorvel(quorvel, 0)[1] for _ in range(runs)]
    # The rate is 10 divided by the unrounded elapsed time, so it gives that
    # time back to far better than the report's microsecond.
    ten, reference_ten = [], []
    for _ in range(runs):
        count, seconds, rate = run_quorvel(quorvel, 10)
        ten.append(count / rate * 1e9 if rate > 0 else seconds * 1e9)
        reference_ten.append(1e10 / run_reference(reference, 10))
    median_ten = statistics.median(ten)
    return {
        "zero_runs": runs,
        "zero_reported_zero": sum(1 for s in zero if s == 0.0),
        "ten_median_ns": median_ten,
        "ten_steady_ns": 10 * steady_ns,
        "ten_ratio": median_ten / (10 * steady_ns),
        # A fresh process's first yields cost the same in the bare loop.
        "reference_ten_median_ns": statistics.median(reference_ten),
    }


def clock_cost(benchmark, repetitions):
    out = subprocess.run(
        [benchmark, "--benchmark_format=json",
         f"--benchmark_repetitions={repetitions}",
         "--benchmark_min_time=0.05"],
        stdout=subprocess.PIPE, check=True).stdout
    times = {}
    for entry in json.loads(out)["benchmarks"]:
        if entry.get("run_type") == "iteration":
            times.setdefault(entry["run_name"], []).append(entry["real_time"])
    raw = statistics.median(times["BM_ClockGettime"])
    ours = statistics.median(times["BM_GetTimeSeconds"])
    return {"clock_gettime_ns": raw, "GetTimeSeconds_ns": ours,
            "ratio": ours / raw}


def process_cost(spawn, quorvel, print_line, runs):
    """Wall time and peak memory of both programs, started by a launcher
    small enough not to inflate the children's peak memory."""
    out = subprocess.run([spawn, str(runs), quorvel, print_line],
                         stdout=subprocess.PIPE, check=True).stdout
    walls, peaks = ([], []), ([], [])
    for line in out.decode().splitlines():
        which, wall, peak = map(int, line.split())
        walls[which].append(wall)
        peaks[which].append(peak)
    result = {name: {"wall_us": statistics.median(walls[i]) / 1e3,
                     "peak_rss_kib": max(peaks[i])}
              for i, name in enumerate(("quorvel", "print_line"))}
    result["runs"] = runs
    result["wall_ratio"] = (result["quorvel"]["wall_us"]
                            / result["print_line"]["wall_us"])
    result["rss_ratio"] = (result["quorvel"]["peak_rss_kib"]
                           / result["print_line"]["peak_rss_kib"])
    return result


def table(results):
    lines = []
    add = lines.append

    def sides(section, what):
        add(f"{what}: count {section['count']}, {section['runs']} runs each")
        add(f"  {'':10} {'min/s':>12} {'median/s':>12} {'max/s':>12} {'ns/yield':>12}")
        for name in ("quorvel", "reference"):
            s = section[name]
            add(f"  {name:10} {s['min']:12.0f} {s['median']:12.0f} "
                f"{s['max']:12.0f} {s['ns_per_yield']:12.1f}")
        add(f"  Quorvel / reference: best {section['ratio_best']:.3f}, "
            f"median of pairs {section['ratio_median_of_pairs']:.3f}")

    sides(results["fidelity"], "fidelity, idle processor")
    sides(results["competitor"],
          f"competitor, pinned to cpu {results['competitor']['cpu']} "
          "with a busy process")
    c = results["cold_start"]
    add("cold start")
    add(f"  Quorvel 0 reported 0.000000 s in {c['zero_reported_zero']} "
        f"of {c['zero_runs']} runs")
    add(f"  Quorvel 10: median {c['ten_median_ns']:.0f} ns against ten steady "
        f"yields {c['ten_steady_ns']:.0f} ns, ratio {c['ten_ratio']:.2f}")
    add(f"  reference 10 (a fresh process too): median "
        f"{c['reference_ten_median_ns']:.0f} ns")
    if "clock" not in results:
        return "\n".join(lines)
    k = results["clock"]
    add("clock, median ns a reading")
    add(f"  GetTimeSeconds {k['GetTimeSeconds_ns']:.1f}, clock_gettime "
        f"{k['clock_gettime_ns']:.1f}, ratio {k['ratio']:.3f}")
    p = results["process"]
    add(f"process, usage path against a C program printing a line, "
        f"{p['runs']} runs each")
    add(f"  wall median: Quorvel {p['quorvel']['wall_us']:.0f} us, C "
        f"{p['print_line']['wall_us']:.0f} us, ratio {p['wall_ratio']:.3f}")
    add(f"  peak RSS: Quorvel {p['quorvel']['peak_rss_kib']} KiB, C "
        f"{p['print_line']['peak_rss_kib']} KiB, ratio {p['rss_ratio']:.3f}")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build",
                        help="the CMake build folder (default: build, or "
                             "build-windows with --windows)")
    parser.add_argument("--windows", action="store_true",
                        help="run the Windows build under Wine")
    parser.add_argument("--quick", action="store_true",
                        help="a short run that only shows the runner works")
    parser.add_argument("--json", metavar="FILE",
                        help="also write the results as JSON to FILE (- for "
                             "standard output, instead of the table)")
    args = parser.parse_args()
    sizes = QUICK if args.quick else FULL
    build = args.build or ("build-windows" if args.windows else "build")
    exe, runner = (".exe", [WINE_RUN]) if args.windows else ("", [])
    bench = os.path.join(build, "bench")
    paths = [os.path.join(build, "Quorvel" + exe),
             os.path.join(bench, "reference_yield" + exe)]
    for path in paths:
        if not os.path.isfile(path):
            sys.exit(f"{path} not found: build first")
    quorvel, reference = ([*runner, path] for path in paths)

    results = {"machine": {"cpus": os.cpu_count(), "kernel": os.uname().release,
                           "platform": "windows under wine" if args.windows
                           else "linux"},
               "sizes": sizes}
    results["fidelity"] = compare(quorvel, reference, sizes["count"],
                                  sizes["runs"])
    results["competitor"] = with_competitor(
        quorvel, reference, sizes["pinned_count"], sizes["pinned_runs"])
    results["cold_start"] = cold_start(
        quorvel, reference, sizes["cold_runs"],
        results["fidelity"]["quorvel"]["ns_per_yield"])
    if not args.windows:
        linux_only(results, sizes, quorvel[0], bench)

    if args.json == "-":
        json.dump(results, sys.stdout, indent=2)
        print()
        return
    print(table(results))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=2)


def linux_only(results, sizes, quorvel, bench):
    """The sections that measure what only the Linux build has: the clock's
    Google Benchmark and the process's own cost."""
    results["clock"] = clock_cost(os.path.join(bench, "clock_benchmark"),
                                  sizes["clock_repetitions"])
    results["process"] = process_cost(
        os.path.join(bench, "spawn"), os.path.abspath(quorvel),
        os.path.abspath(os.path.join(bench, "print_line")),
        sizes["process_runs"])


if __name__ == "__main__":
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    main()
