"""What the kinds whose yields either return at once or wait out a busy
process's time slice share: their premise, that the probe's yields waited
a slice behind the busy processes, checked from the probe and the
kernel's account."""

import statistics

from runner.readings import probe
from runner.scenarios.scenario import ns

# A yield that waited a slice waited on the run queue, behind the busy
# processes: the run-queue wait per yield is at least this share of the
# time the probe's yields waited, per yield.
MIN_QUEUED_SHARE = 0.5
# What a side whose yields never waited did, in its rows.
BROKEN = "never waited"


def account_warning(record):
    """The warning when the kernel's account says the yields' time went
    elsewhere than behind the busy processes, or None."""
    kernel = record["kernel_account"]
    probe_runs = record.get("probe", {}).get("runs", [])
    if not probe_runs:
        return None
    seen = statistics.median(probe.waited_ns(run["yield"])
                             for run in probe_runs)
    queued = kernel["waited_per_yield_ns"]
    if seen > 0 and queued < MIN_QUEUED_SHARE * seen:
        return (f"Quorvel waited {ns(max(queued, 0))} a yield on a run "
                f"queue, where the probe's yields waited {ns(seen)} a "
                f"yield (under {MIN_QUEUED_SHARE:.0%} of it): its yields' "
                "time went elsewhere than behind the busy processes "
                "(the hypervisor took the CPU, or something slept)")
    return None


def waits_warning(record):
    """The warning when the probe's yields never waited a time slice (in
    the median run): the busy processes did not hold Quorvel's CPU, and
    the figure is no slice's; or None."""
    probe_runs = record.get("probe", {}).get("runs", [])
    if not probe_runs or statistics.median(
            probe.waits(run["yield"])[0] for run in probe_runs) > 0:
        return None
    return ("its yields never waited a time slice (the probe's, in the "
            "median run): the busy processes did not hold its CPU (a "
            "scheduling class above theirs, or another CPU), so the figure "
            "is no slice's")


def broken(record):
    """Whether the runs broke the premise: the yields never waited."""
    return waits_warning(record) is not None
