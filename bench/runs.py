"""The runs themselves: Quorvel, the reference loop and the yield probe
started, timed and read, alone or in the setups that the runner's
scenarios measure; and the busy processes that compete with them.

A program is given as the command that runs it, a list (under Wine, the
runner's command comes first).  Quorvel's report is read from a pipe and the
process is ended as soon as the report is in, so its pause costs nothing."""

import contextlib
import json
import os
import re
import selectors
import signal
import statistics
import subprocess
import sys
import time

import probe as probing

# Lines end in CR LF on Windows.
REPORT = re.compile(
    rb"This program did (-?\d+) reschedules in (\d+\.\d{6}) seconds or \r?\n"
    rb"    (-?\d+) iterations/second\r?\n"
)
REFERENCE = re.compile(rb"(\d+) yields in (\d+) ns\r?\n")


class Progress:
    """Where the run is ("round 2 of 6: switch") on standard error when it
    is a terminal, nothing otherwise."""

    def __init__(self, stream=sys.stderr):
        self.stream = stream
        self.shown = stream.isatty()

    def __call__(self, text):
        if self.shown:
            self.stream.write(f"\r\033[K{text}")
            self.stream.flush()

    def done(self):
        if self.shown:
            self.stream.write("\r\033[K")
            self.stream.flush()


def pin_to(cpu):
    if cpu is None:
        return None
    return lambda: os.sched_setaffinity(0, {cpu})


def parse_report(report, program):
    match = REPORT.fullmatch(report)
    if not match:
        sys.exit(f"unexpected report from {program}: {report!r}")
    return int(match[1]), float(match[2]), int(match[3])


def run_quorvel(quorvel, count, cpu=None):
    """Quorvel's report as (count, seconds, rate); ends it before the pause."""
    proc = subprocess.Popen(quorvel + [str(count)], stdout=subprocess.PIPE,
                            preexec_fn=pin_to(cpu))
    try:
        report = proc.stdout.readline() + proc.stdout.readline()
    finally:
        proc.kill()
        proc.wait()
        proc.stdout.close()
    return parse_report(report, quorvel[-1])


def ns_per_yield(report):
    """From Quorvel's report: the rate is the count over the unrounded
    time, so it gives a yield's time to far better than the report's
    microsecond."""
    count, seconds, rate = report
    return 1e9 / rate if rate > 0 else seconds * 1e9 / max(count, 1)


def run_reference(reference, count, cpu=None):
    """The reference loop's time per yield, in ns."""
    out = subprocess.run(reference + [str(count)], stdout=subprocess.PIPE,
                         check=True, preexec_fn=pin_to(cpu)).stdout
    match = REFERENCE.fullmatch(out)
    if not match:
        sys.exit(f"unexpected output from {reference[-1]}: {out!r}")
    return int(match[2]) / max(int(match[1]), 1)


@contextlib.contextmanager
def busy(cpus, settle=0.2):
    """A busy process for each entry of `cpus`: pinned to that CPU, or
    free to run anywhere where the entry is None; ended on leaving.  They
    run `settle` seconds before the first measurement, so as to be steady
    competitors."""
    spinners = []
    try:
        for cpu in cpus:
            spinners.append(subprocess.Popen(
                [sys.executable, "-c", "while True: pass"],
                preexec_fn=pin_to(cpu)))
        time.sleep(settle if cpus else 0)
        yield
    finally:
        for spinner in spinners:
            spinner.kill()
            spinner.wait()


def run_probe(probe, count, seconds, cpu=None):
    """One run of the yield probe, read: {"yield": ..., "floor": ...}."""
    out = subprocess.run(probe + [str(count), str(seconds)],
                         stdout=subprocess.PIPE,
                         check=True, preexec_fn=pin_to(cpu)).stdout
    return _read_probe(out, probe)


def _read_probe(out, probe):
    try:
        return probing.parse(out.decode("ascii", "replace"))
    except probing.ProbeError as error:
        sys.exit(f"run.py: unexpected output from {probe[-1]}: {error}")


def probe_pair(probe, count, seconds, cpu):
    """Two probes pinned to `cpu` and started together, as in the switch:
    each yield waits for the other's.  Both runs, read."""
    children = start_together(probe + [str(count), str(seconds)], cpu)
    outputs = []
    try:
        for _, fd in children:
            with os.fdopen(fd, "rb") as out:
                outputs.append(out.read())
    finally:
        for pid, _ in children:
            os.waitpid(pid, 0)
    return [_read_probe(out, probe) for out in outputs]


def start_together(command, cpu, copies=2):
    """Starts `copies` of `command` pinned to `cpu`, none before all are
    there: each child waits, pinned, on one pipe until the last is forked,
    so that none yields alone while another is still being started.
    Returns [(pid, read end of its standard output)]."""
    barrier_r, barrier_w = os.pipe()
    children = []
    for _ in range(copies):
        out_r, out_w = os.pipe()
        pid = os.fork()
        if pid == 0:  # the child: only async-signal-safe steps, then exec
            try:
                os.sched_setaffinity(0, {cpu})
                os.dup2(out_w, 1)
                os.read(barrier_r, 1)
                os.execvp(command[0], command)
            finally:
                os._exit(127)
        os.close(out_w)
        children.append((pid, out_r))
    os.close(barrier_r)
    os.write(barrier_w, b"go" * copies)
    os.close(barrier_w)
    return children


def switch_pair(quorvel, count, cpu):
    """Two Quorvel processes pinned to one CPU, each yielding `count` times:
    while both run, each yield hands the processor to the other, which
    yields straight back.  Returns (ns per hand-over, the share of the time
    when only one of them ran).

    Each loop ends just before its report is written, so a loop's end is
    when its first line arrives, and its start that less its reported
    time."""
    children = start_together(quorvel + [str(count)], cpu)
    output = {fd: b"" for _, fd in children}
    ended = {}
    try:
        with selectors.DefaultSelector() as selector:
            for _, fd in children:
                selector.register(fd, selectors.EVENT_READ)
            while selector.get_map():
                for key, _ in selector.select():
                    chunk = os.read(key.fd, 4096)
                    if not chunk:
                        sys.exit(f"{quorvel[-1]} ended without a report")
                    output[key.fd] += chunk
                    if key.fd not in ended and b"\n" in output[key.fd]:
                        ended[key.fd] = time.monotonic()
                    if output[key.fd].count(b"\n") >= 2:
                        selector.unregister(key.fd)
    finally:
        for pid, fd in children:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            os.close(fd)
    seconds = [parse_report(output[fd], quorvel[-1])[1] for _, fd in children]
    return (statistics.fmean(seconds) / (2 * count) * 1e9,
            solo_share([ended[fd] for _, fd in children], seconds))


def solo_share(ends, seconds):
    """The share of two loops' time together when only one of them ran,
    from when each ended and how long each took."""
    starts = [end - s for end, s in zip(ends, seconds)]
    union = max(ends) - min(starts)
    overlap = max(0.0, min(ends) - max(starts))
    return (union - overlap) / union if union > 0 else 1.0


def cold_start(quorvel, reference):
    """One of each run that shows a first-time cost: what `Quorvel 0`
    reports, in seconds, and the ns that `Quorvel 10` and the reference's
    ten yields take in a fresh process."""
    return {"zero_s": run_quorvel(quorvel, 0)[1],
            "ten_ns": 10 * ns_per_yield(run_quorvel(quorvel, 10)),
            "reference_ten_ns": 10 * run_reference(reference, 10)}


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
    """Wall time and peak memory of Quorvel's usage path and of a C program
    that prints a line, and the time of `Quorvel 0` to its report, all
    started by a launcher small enough not to inflate the children's peak
    memory."""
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
    # A measuring run, from its start to its report (the pause after it is
    # cut short): a slow start before the loop would show here.
    out = subprocess.run([spawn, "-l", "2", str(runs), quorvel, "0"],
                         stdout=subprocess.PIPE, check=True).stdout
    result["report_us"] = statistics.median(
        int(line.split()[1]) for line in out.decode().splitlines()) / 1e3
    result["report_ratio"] = (result["report_us"]
                              / result["quorvel"]["wall_us"])
    result["rss_ratio"] = (result["quorvel"]["peak_rss_kib"]
                           / result["print_line"]["peak_rss_kib"])
    return result
