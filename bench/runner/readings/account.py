"""The kernel's own account of a process, read without privileges or
tracing: how long it ran on a CPU and waited on a run queue, and how often
it was scheduled in (/proc/PID/schedstat), and how often it gave the CPU
up of its own accord or was made to (/proc/PID/status).

Quorvel is read after its report arrives, during the pause that follows
it, so its account holds its whole run: its start, its loop, its report.
The start is read too, from a run of `Quorvel 0` taken in the same turn
and the same setup, and taken off: what is left is the loop's.  The
figures are per yield:

    switches   times scheduled in, per yield: near 0 where nobody waits
               for the CPU (each yield returns at once), 1 where each
               yield hands the CPU over and gets it back (the switch), the
               share of yields that waited in between
    runqueue   ns waiting on a run queue, ready but not running, per yield
    cpu        ns on a CPU, per yield

The account is of a task, the thread that /proc/PID names: Quorvel has
one.  A program whose threads yield in turn is read over them all.  Under Wine it is the Linux process that runs the Windows program,
its main thread: Wine's loader and its talks with Wine's server are in
its start, and each Sleep(0) is Wine's way down to sched_yield()."""

import os
import re
import statistics
import time

from runner import stats
from runner.rounds import units

FIELDS = ("on_cpu_ns", "waited_ns", "scheduled", "voluntary", "involuntary")
# How long to wait for a process to fall asleep in its pause before its
# account is read anyway.
SETTLE_SECONDS = 0.2


def _read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def read(pid, root="/", settle=SETTLE_SECONDS, sleep=time.sleep,
         threads=False):
    """The kernel's account of process `pid`, once it sleeps (its pause
    after the report; `settle` seconds at most): {"on_cpu_ns",
    "waited_ns", "scheduled", "voluntary", "involuntary"}, or None where
    the kernel does not show it (no schedstat: another kernel, another
    platform) or the process is gone.  Of its main thread, or summed over
    all its threads where `threads` (a program whose threads yield in
    turn).  `root` stands for / (a made-up /proc in tests)."""
    proc = os.path.join(root, "proc", str(pid))
    if not threads:
        return _of_task(proc, settle, sleep)
    try:
        tasks = sorted(os.listdir(os.path.join(proc, "task")))
    except OSError:
        return None
    found = [_of_task(os.path.join(proc, "task", task), settle, sleep)
             for task in tasks]
    if not found or None in found:
        return None
    return {field: sum(f[field] for f in found) for field in FIELDS}


def _of_task(proc, settle, sleep):
    """One task's account, from its folder of /proc, once it sleeps."""
    waited = 0.0
    while waited < settle:
        stat = _read(os.path.join(proc, "stat")) or ""
        state = stat.rsplit(")", 1)[-1].split()[:1]
        if state != ["R"]:
            break
        sleep(0.001)
        waited += 0.001
    schedstat = (_read(os.path.join(proc, "schedstat")) or "").split()
    status = _read(os.path.join(proc, "status")) or ""
    switches = dict(re.findall(r"^(voluntary|nonvoluntary)_ctxt_switches:"
                               r"\s*(\d+)$", status, re.M))
    if len(schedstat) < 3 or not all(v.isdigit() for v in schedstat[:3]) \
            or len(switches) < 2:
        return None
    on_cpu, waiting, scheduled = (int(v) for v in schedstat[:3])
    return {"on_cpu_ns": on_cpu, "waited_ns": waiting,
            "scheduled": scheduled, "voluntary": int(switches["voluntary"]),
            "involuntary": int(switches["nonvoluntary"])}


def shown(root="/"):
    """Whether this kernel shows a process's account (this process's)."""
    return read(os.getpid(), root, settle=0) is not None


def net(run, start):
    """A run's account less its start's, field by field."""
    return {field: run[field] - start[field] for field in FIELDS}


# The figures per yield, each with how it comes from a loop's account.
PER_YIELD = {
    "switches": lambda loop, yields: loop["scheduled"] / yields,
    "runqueue": lambda loop, yields: loop["waited_ns"] / yields,
    "cpu": lambda loop, yields: loop["on_cpu_ns"] / yields,
}


def per_yield(record, yields):
    """{figure: value} of PER_YIELD for one run record, which holds its
    "account" and its "start" (each as read(), or None), for `yields`
    yields; None where either is missing."""
    run, start = record.get("account"), record.get("start")
    if not run or not start or yields <= 0:
        return None
    loop = net(run, start)
    return {name: figure(loop, yields) for name, figure in PER_YIELD.items()}


def summary(runs_, yields):
    """What the kernel's account of Quorvel's runs comes to, per yield,
    the start of each run taken off (account.per_yield): the medians over
    the runs ("switches_per_yield", "waited_per_yield_ns",
    "cpu_per_yield_ns"), each figure's summary by round (a time less its
    start: below zero by no more than the start's own account, 0; never
    an interval below 0: stats.describe_difference), the times a run was
    scheduled in beyond its start ("beyond_start"), and the start's own
    account ("start": each field's median).  None where no run has an
    account."""
    accounted = [run for run in runs_ if per_yield(run, yields)]
    if not accounted:
        return None
    found = {"runs": len(accounted), "yields": yields}
    names = {"switches": ("switches_per_yield", "scheduled"),
             "runqueue": ("waited_per_yield_ns", "waited_ns"),
             "cpu": ("cpu_per_yield_ns", "on_cpu_ns")}
    found["summary"] = {}
    for figure, (name, field) in names.items():
        values = units(accounted, lambda run: per_yield(run, yields)[figure])
        # A run's start is not the start taken off (Quorvel 0's, in the
        # same turn): a loop's figure below zero by no more than a start's
        # whole account is that start's doing.
        start = statistics.median(run["start"][field] for run in accounted)
        summary = stats.describe_difference(values, start / yields)
        found[name] = summary["median"]
        found["summary"][figure] = summary
    beyond = statistics.median(
        run["account"]["scheduled"] - run["start"]["scheduled"]
        for run in accounted)
    start = statistics.median(run["start"]["scheduled"] for run in accounted)
    # Fewer times than the start taken off is that start's doing.
    found["beyond_start"] = stats.floored(beyond, start)
    found["start"] = {field: statistics.median(run["start"][field]
                                               for run in accounted)
                      for field in FIELDS}
    return found
