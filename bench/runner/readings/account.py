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
one.  Under Wine it is the Linux process that runs the Windows program,
its main thread: Wine's loader and its talks with Wine's server are in
its start, and each Sleep(0) is Wine's way down to sched_yield()."""

import os
import re
import time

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


def read(pid, root="/", settle=SETTLE_SECONDS, sleep=time.sleep):
    """The kernel's account of process `pid`, once it sleeps (its pause
    after the report; `settle` seconds at most): {"on_cpu_ns",
    "waited_ns", "scheduled", "voluntary", "involuntary"}, or None where
    the kernel does not show it (no schedstat: another kernel, another
    platform) or the process is gone.  `root` stands for / (a made-up
    /proc in tests)."""
    proc = os.path.join(root, "proc", str(pid))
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
