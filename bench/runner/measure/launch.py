"""Every measured program starts here: Quorvel, the reference loop, the
null system call and the yield probe, alone or two together, and a kind's
own program (the switch between threads').  start() forks each copy,
pins it to the scenario's CPU, puts it in the scenario's setting (a
policy, a nice value, a cgroup, a wrapper: setting.py) before any of them
is let go, and read_back() reads that setting back from the kernel once
the run is done, the same way for every program.  A kind's turns are
given this module, and name only their scenario: its CPU and setting come
with it.

A program is given as the command that runs it, a list (under Wine, the
runner's command comes first).  Quorvel's report is read from a pipe and
the process is ended as soon as the report is in, so its pause costs
nothing.  Whatever ends a run early (an error, a signal, a budget's
alarm) ends every process it started on the way out, and the busy
processes that compete with them."""

import collections
import contextlib
import ctypes
import json
import os
import re
import selectors
import shutil
import signal
import statistics
import subprocess
import sys
import time

from runner.readings import account
from runner.readings import probe as probe_output
from runner.errors import RunnerError

# Lines end in CR LF on Windows.
REPORT = re.compile(
    rb"This program did (-?\d+) reschedules in (\d+\.\d{6}) seconds or \r?\n"
    rb"    (-?\d+) iterations/second\r?\n"
)
REFERENCE = re.compile(rb"(\d+) yields in (\d+) ns\r?\n")
NULL_CALL = re.compile(rb"(\d+) calls in (\d+) ns\r?\n")

# A busy process: Python's loop, which makes no system call.  Ctrl-C ends
# it as it ends any plain program, without Python's traceback.  It starts
# with SIGINT ignored (see _spinner_start), which Python keeps, so a Ctrl-C
# that comes while it starts up leaves it to the runner to end.
SPIN = ("import signal\n"
        "signal.signal(signal.SIGINT, signal.SIG_DFL)\n"
        "while True:\n"
        "    pass\n")
_LIBC = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


ENDING = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# With the ending signals, the alarm of a budget (budget()) waits too.
WAITING = ENDING + (signal.SIGALRM,)


class Cut(RunnerError):
    """A turn's runs took longer than their budget, and were stopped."""

    def __init__(self, what, seconds):
        super().__init__(f"{what}: stopped at {seconds:.1f} s, its budget")
        self.what = what
        self.seconds = seconds


@contextlib.contextmanager
def budget(seconds, what, late=None):
    """A block whose runs are stopped once `seconds` have passed: Cut is
    raised where the runner waits for them, and whatever started them
    ends them on the way out, as on any error.  `what` names them.
    `late`, where given, is (at, say): once `at` seconds have passed, if
    the block still runs, say(at) is called and the block goes on."""
    first = late[0] if late and late[0] < seconds else seconds

    def alarm(signum, frame):
        nonlocal first
        if first < seconds:
            said, first = first, seconds
            signal.setitimer(signal.ITIMER_REAL, seconds - said)
            late[1](said)
            return
        raise Cut(what, seconds)
    before = signal.signal(signal.SIGALRM, alarm)
    signal.setitimer(signal.ITIMER_REAL, first)
    try:
        yield
    finally:
        with unbroken():
            signal.setitimer(signal.ITIMER_REAL, 0)
            # An alarm that came while the block ended is let go.
            signal.signal(signal.SIGALRM, signal.SIG_IGN)
        signal.signal(signal.SIGALRM, before)


@contextlib.contextmanager
def unbroken():
    """A block that no ending signal cuts short: the signals wait until it
    ends, and are handled then.  For what must run whole, such as the
    ending of the processes a run started (a signal raised in the middle
    of it would leave the rest running) and a fork (a signal handled in
    one of Python's callbacks around it would be lost)."""
    old = signal.pthread_sigmask(signal.SIG_BLOCK, WAITING)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, old)


@contextlib.contextmanager
def pinned(cpu):
    """The runner pinned to `cpu` (None: as it is) for as long as the
    block runs, and back as it was after: a process started there inherits
    the pin.  Started so, Python need not run code of its own in the child
    between its fork and its exec, and forks the cheap way (15 ms a start
    became 3 ms on the machine of docs/index.md), and the program's
    start, which the kernel's account of it holds, is its own alone."""
    if cpu is None:
        yield
        return
    allowed = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {cpu})
    try:
        yield
    finally:
        os.sched_setaffinity(0, allowed)


def started(command, cpu=None, **options):
    """A process that is not measured (a busy process's stand-in, a
    helper) started pinned to `cpu` (subprocess.Popen's options)."""
    with pinned(cpu):
        return subprocess.Popen(command, **options)


def _spinner_start(cpu):
    """In a busy process before it starts: pinned where asked, and killed
    by the kernel when the runner ends, however it ends (even by SIGKILL),
    so that no busy process outlives it.  SIGINT is ignored until its loop
    says otherwise: Python stopped by it while starting up prints a fatal
    error and a traceback."""
    def start():
        _LIBC.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        if cpu is not None:
            os.sched_setaffinity(0, {cpu})
    return start


def _said(command):
    return " ".join(map(str, command))


def _ended(command, status):
    """The line for a program that ended with a failure status, or was
    ended by a signal (a negative status)."""
    if status < 0:
        return f"{_said(command)} was ended by {signal.Signals(-status).name}"
    return f"{_said(command)} ended with status {status}"


# Where a program runs: on a CPU (None: any), in a setting (None: as the
# runner is).  A scenario is one; so is NOWHERE, for the whole run's
# checks.
Place = collections.namedtuple("Place", "cpu setting")
NOWHERE = Place(None, None)


def start(command, place=NOWHERE, copies=1):
    """Starts `copies` of `command` where `place` says (a scenario, or a
    Place), none before all are there: each child waits, pinned, on one
    pipe until the last is forked and the setting is applied to them all,
    so that none runs outside it and none yields alone while another is
    still being started.  The setting's wrapper, where it has one, goes
    in front of the command.  Returns [(pid, read end of its standard
    output)]; finish() ends them."""
    setting = place.setting
    command = list(getattr(setting, "wrap", None) or ()) + list(command)
    if shutil.which(command[0]) is None:
        # As a program that cannot start says so, before any fork.
        raise RunnerError(f"{command[0]}: " + (
            "Permission denied" if os.path.exists(command[0])
            else "No such file or directory"))
    barrier_r, barrier_w = os.pipe()
    children = []
    try:
        for _ in range(copies):
            out_r, out_w = os.pipe()
            with unbroken():
                pid = os.fork()
                if pid == 0:
                    _child(out_w, barrier_r, command, place.cpu)
                os.close(out_w)
                children.append((pid, out_r))
        if setting is not None:
            setting.apply([pid for pid, _ in children])
    except BaseException:
        with unbroken():
            finish(children)
            os.close(barrier_r)
            os.close(barrier_w)
        raise
    os.close(barrier_r)
    os.write(barrier_w, b"go" * copies)
    os.close(barrier_w)
    return children


def read_back(children, place):
    """What the kernel says the children ran in, read once their run is
    done, while they live or before they are reaped: {"as_asked": bool,
    and what was found} where the place has a setting, or where the CPUs
    they may run on are not the one asked; None otherwise (a pinned run as
    asked records nothing, so a sweep's runs do not grow)."""
    pids = [pid for pid, _ in children]
    found = dict(place.setting.check(pids)) if place.setting else {}
    if place.cpu is not None:
        cpus = [_affinity(pid) for pid in pids]
        if any(c != [place.cpu] for c in cpus):
            found.update(as_asked=False, cpus=cpus)
    return found or None


def _affinity(pid):
    try:
        return sorted(os.sched_getaffinity(pid))
    except OSError:
        return None


def finish(children):
    """Ends start()'s children, waits for them and closes their pipes, on
    every way out: [the wait status of each]."""
    statuses = []
    with unbroken():
        for pid, fd in children:
            _kill(pid)
            statuses.append(os.waitpid(pid, 0)[1])
            os.close(fd)
    return statuses


def _kill(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def _child(out_w, barrier_r, command, cpu):
    """A child of start(), its ending signals blocked: their default
    actions back, pinned, its output on the pipe, it waits for the barrier
    and becomes the program.  Only async-signal-safe steps."""
    try:
        for signum in WAITING:
            signal.signal(signum, signal.SIG_DFL)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, WAITING)
        if cpu is not None:
            os.sched_setaffinity(0, {cpu})
        os.dup2(out_w, 1)
        os.read(barrier_r, 1)
        os.execvp(command[0], command)
    finally:
        os._exit(127)


def _read(children, lines=None):
    """What each child writes, read as it comes: to its end, or up to its
    `lines`-th line where `lines` is given (a program that then pauses, as
    Quorvel does).  ([each one's output], [when each one's first line
    came, on the monotonic clock, or None])."""
    output = {fd: b"" for _, fd in children}
    first = {}
    with selectors.DefaultSelector() as selector:
        for _, fd in children:
            selector.register(fd, selectors.EVENT_READ)
        while selector.get_map():
            for key, _ in selector.select():
                chunk = os.read(key.fd, 65536)
                output[key.fd] += chunk
                if key.fd not in first and b"\n" in output[key.fd]:
                    first[key.fd] = time.monotonic()
                if not chunk or lines and \
                        output[key.fd].count(b"\n") >= lines:
                    selector.unregister(key.fd)
    return ([output[fd] for _, fd in children],
            [first.get(fd) for _, fd in children])


def output(command, place=NOWHERE, copies=1):
    """The standard output of each copy of a program run to its end where
    `place` says, and the setting read back before they are reaped:
    ([output], read_back()'s).  One line for a program that cannot start
    or that fails."""
    children = start(command, place, copies)
    try:
        outputs, _ = _read(children)
        # The children have ended and are not reaped yet: the kernel still
        # says what they ran in.
        _wait_exited(children)
        checked = read_back(children, place)
    finally:
        statuses = finish(children)
    for status in statuses:
        if status != 0:
            raise RunnerError(_ended(command,
                                     os.waitstatus_to_exitcode(status)))
    return outputs, checked


def _wait_exited(children):
    """Waits until each child has exited, without reaping it."""
    for pid, _ in children:
        os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)


def parse_report(report, program):
    match = REPORT.fullmatch(report)
    if not match:
        raise RunnerError(f"unexpected report from {program}: {report!r}")
    return int(match[1]), float(match[2]), int(match[3])


def run_quorvel(quorvel, count, place=NOWHERE, accounts=None,
                parse=parse_report, threads=False):
    """A program that reports in two lines and then pauses, as Quorvel
    does, run where `place` says: (its report as `parse` reads it, the
    setting read back during its pause).  Where `accounts` is a list, the
    kernel's account of the process (of all its threads where `threads`),
    read during its pause (account.read), is appended to it."""
    children = start(quorvel + [str(count)], place)
    (pid, _), = children
    try:
        (report,), _ = _read(children, lines=2)
        if accounts is not None:
            accounts.append(account.read(pid, threads=threads))
        checked = read_back(children, place)
    except Cut as error:
        # What the kernel says the stopped run did: how long it waited.
        error.account = account.read(pid, threads=threads)
        raise
    finally:
        finish(children)
    return parse(report, quorvel[-1]), checked


def accounted(place, quorvel, count, parse=parse_report, threads=False):
    """One of Quorvel's runs (or a program's that reports and pauses as it
    does) with the kernel's account of it: (report, {"account": its
    process's, "start": that of a run of `Quorvel 0` taken just before,
    alike: what its start, report and pause cost, and "setting": what the
    kernel said it ran in, where read_back() says it}), each account None
    where the kernel does not show it."""
    start_, run = [], []
    run_quorvel(quorvel, 0, place, start_, parse, threads)
    report, checked = run_quorvel(quorvel, count, place, run, parse,
                                  threads)
    found = {"account": run[0], "start": start_[0]}
    if checked:
        found["setting"] = checked
    return report, found


def ns_per_yield(report):
    """From Quorvel's report: the rate is the count over the unrounded
    time, so it gives a yield's time to far better than the report's
    microsecond."""
    count, seconds, rate = report
    return 1e9 / rate if rate > 0 else seconds * 1e9 / max(count, 1)


def _per_call(pattern, program, count, place):
    (out,), checked = output(program + [str(count)], place)
    match = pattern.fullmatch(out)
    if not match:
        raise RunnerError(f"unexpected output from {program[-1]}: {out!r}")
    return int(match[2]) / max(int(match[1]), 1), checked


def reference(place, program, count):
    """The reference loop's time per yield, in ns, where `place` says,
    and the setting read back."""
    return _per_call(REFERENCE, program, count, place)


def null_call(place, program, count):
    """The null system call's time per call, in ns, where `place` says,
    and the setting read back."""
    return _per_call(NULL_CALL, program, count, place)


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
                [sys.executable, "-c", SPIN],
                preexec_fn=_spinner_start(cpu)))
        time.sleep(settle if cpus else 0)
        yield
    finally:
        with unbroken():
            for spinner in spinners:
                spinner.kill()
                spinner.wait()


def probe(place, program, count, seconds, copies=1):
    """`copies` runs of the yield probe started together where `place`
    says (two in the switch: each yield waits for the other's), read:
    [{"yield": ..., "floor": ..., and "setting": what the kernel said it
    ran in, where read_back() says it}]."""
    outputs, checked = output(program + [str(count), str(seconds)], place,
                              copies)
    found = [_read_probe(out, program) for out in outputs]
    if checked:
        for run in found:
            run["setting"] = checked
    return found


def _read_probe(out, program):
    try:
        return probe_output.parse(out.decode("ascii", "replace"))
    except probe_output.ProbeError as error:
        raise RunnerError(f"unexpected output from {program[-1]}: "
                          f"{error}") from None


def switch_pair(quorvel, count, place, accounts=None, checked=None,
                later=False):
    """Two Quorvel processes started together where `place` says (pinned
    to one CPU), each yielding `count` times: while both run, each yield
    hands the processor to the other, which yields straight back.  Returns
    (ns per hand-over, the share of the time when only one of them ran).
    Where `accounts` is a list, the kernel's account of the two processes,
    summed (None where it does not show it), is appended to it; where
    `checked` is, what read_back() said once both reports were in.  Where
    `later`, the pair is timed from the later loop's start: in the
    real-time class the first process waits, not yielding, while its
    partner starts, and that is neither a hand-over nor a yield alone.

    Each loop ends just before its report is written, so a loop's end is
    when its first line arrives, and its start that less its reported
    time."""
    children = start(quorvel + [str(count)], place, copies=2)
    try:
        reports, ended = _read(children, lines=2)
        if any(report.count(b"\n") < 2 for report in reports):
            raise RunnerError(f"{quorvel[-1]} ended without a report")
        if accounts is not None:
            accounts.append(_summed([account.read(pid)
                                     for pid, _ in children]))
        if checked is not None:
            checked.append(read_back(children, place))
    finally:
        finish(children)
    seconds = [parse_report(report, quorvel[-1])[1] for report in reports]
    return timed(ended, seconds, count, later)


def timed(ends, seconds, count, later=False):
    """(ns per hand-over, the share of the time one ran alone) of a pair
    whose loops ended at `ends` after `seconds` each, of `count` yields
    each: the loops' mean; or where `later`, the loop that began later,
    and the share alone counted from its start."""
    if later:
        starts = [end - s for end, s in zip(ends, seconds)]
        last = starts.index(max(starts))
        from_last = [max(0.0, min(s, end - starts[last]))
                     for end, s in zip(ends, seconds)]
        return (seconds[last] / max(2 * count, 1) * 1e9,
                solo_share(ends, from_last))
    return (statistics.fmean(seconds) / max(2 * count, 1) * 1e9,
            solo_share(ends, seconds))


def _summed(accounts):
    if None in accounts:
        return None
    return {field: sum(a[field] for a in accounts) for field in account.FIELDS}


def pair(place, quorvel, count, later=False):
    """The switch's pair with the kernel's account of it: (ns per
    hand-over, the share alone, {"account", "start"}), each account the
    two processes' summed, the start that of a pair of `Quorvel 0` taken
    just before; with "setting", what read_back() said after the run,
    where it says it; timed from the later loop's start where `later`
    (switch_pair())."""
    start_, run, checked = [], [], []
    switch_pair(quorvel, 0, place, accounts=start_)
    handover, solo = switch_pair(quorvel, count, place, accounts=run,
                                 checked=checked, later=later)
    found = {"account": run[0], "start": start_[0]}
    if checked and checked[0]:
        found["setting"] = checked[0]
    return handover, solo, found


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
    return {"zero_s": run_quorvel(quorvel, 0)[0][1],
            "ten_ns": 10 * ns_per_yield(run_quorvel(quorvel, 10)[0]),
            "reference_ten_ns": 10 * _per_call(REFERENCE, reference, 10,
                                               NOWHERE)[0]}


def clock_cost(benchmark, repetitions):
    (out,), _ = output([benchmark, "--benchmark_format=json",
                        f"--benchmark_repetitions={repetitions}",
                        "--benchmark_min_time=0.05"])
    times = {}
    try:
        for entry in json.loads(out)["benchmarks"]:
            if entry.get("run_type") == "iteration":
                times.setdefault(entry["run_name"], []).append(
                    entry["real_time"])
        raw = statistics.median(times["BM_ClockGettime"])
        ours = statistics.median(times["BM_GetTimeSeconds"])
    except (ValueError, KeyError, TypeError, statistics.StatisticsError):
        raise RunnerError(f"unexpected output from {benchmark}") from None
    return {"clock_gettime_ns": raw, "GetTimeSeconds_ns": ours,
            "ratio": ours / raw}


def process_cost(spawn, quorvel, print_line, runs):
    """Wall time and peak memory of Quorvel's usage path and of a C program
    that prints a line, and the time of `Quorvel 0` to its report, all
    started by a launcher small enough not to inflate the children's peak
    memory."""
    (out,), _ = output([spawn, str(runs), quorvel, print_line])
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
    (out,), _ = output([spawn, "-l", "2", str(runs), quorvel, "0"])
    result["report_us"] = statistics.median(
        int(line.split()[1]) for line in out.decode().splitlines()) / 1e3
    result["report_ratio"] = (result["report_us"]
                              / result["quorvel"]["wall_us"])
    result["rss_ratio"] = (result["quorvel"]["peak_rss_kib"]
                           / result["print_line"]["peak_rss_kib"])
    return result
