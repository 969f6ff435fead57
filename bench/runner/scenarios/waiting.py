"""What the kinds whose yields either return at once or wait out a busy
process's time slice share: their premise, that the probe's yields waited
a slice behind the busy processes, checked from the probe and the
kernel's account."""

import statistics

from runner.readings import probe
from runner.scenarios.scenario import check, ns

# A yield that waited a slice waited on the run queue, behind the busy
# processes: the run-queue wait per yield is at least this share of the
# time the probe's yields waited, per yield.
MIN_QUEUED_SHARE = 0.5


def account_warning(record):
    """The warning when the kernel's account says the yields' time went
    elsewhere than behind the busy processes, or that they did not hand
    the CPU over once a wait; or None."""
    said = handover_warning(record)
    if said:
        return said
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


# A kind whose yields wait a slice waits in this share of its yields at
# least (the slice 35% to 70% on the machines of docs/index.md,
# 7% to 12% on 6.12 under emulation); Linux 6.1's, 0.04%, are the tick's
# preemptions, not yields that waited.
MIN_WAITED = 0.01


def _waited(record):
    """The share of the probe's yields that waited a slice, in the median
    run; None without the probe."""
    probe_runs = record.get("probe", {}).get("runs", [])
    if not probe_runs:
        return None
    return statistics.median(probe.waits(run["yield"])[0]
                             for run in probe_runs)


def waits_warning(record):
    """The warning when the probe's yields waited a time slice in under
    MIN_WAITED of them (in the median run): the busy processes did not
    take Quorvel's CPU at a yield, and the figure is no slice's; or
    None."""
    waited = _waited(record)
    if waited is None or waited >= MIN_WAITED:
        return None
    return (f"its yields waited a time slice in {waited:.2%} of them (the "
            f"probe's, in the median run; under {MIN_WAITED:.0%}): the busy "
            "processes did not take its CPU at a yield (a scheduling class "
            "above theirs, another CPU, or a kernel whose yield keeps the "
            "CPU, as CFS's does beside a process far ahead of it), so the "
            "figure is no slice's")


# A yield that waited handed the CPU to a busy process and got it back:
# Quorvel is scheduled in about once a waited yield (0.70 times a yield
# where 70% of the probe's yields waited, on the 15-CPU machine).  Beyond
# these bounds, its yields waited otherwise.
HANDED_OVER = (0.5, 2.0)


def handed_over(record):
    """Times scheduled in a waited yield: the kernel's switches per yield
    over the probe's share of yields that waited (medians); None without
    both."""
    kernel = record.get("kernel_account")
    probe_runs = record.get("probe", {}).get("runs", [])
    if not kernel or not probe_runs:
        return None
    waited = statistics.median(probe.waits(run["yield"])[0]
                               for run in probe_runs)
    return kernel["switches_per_yield"] / waited if waited else None


def handover_warning(record):
    """The warning when Quorvel was not scheduled in about once a yield
    that waited: its waits were not behind a busy process's slice."""
    times = handed_over(record)
    low, high = HANDED_OVER
    if times is None or low <= times <= high:
        return None
    return (f"Quorvel was scheduled in {times:.2f} times a yield that "
            f"waited (outside {low:g} to {high:g}): its yields did not hand "
            "the CPU to a busy process once a wait, so their waits are no "
            "slice's")


def premise(record):
    """That the probe's yields waited a time slice (MIN_WAITED of them at
    least, in the median run), and that Quorvel was scheduled in about
    once a yield that waited: its waits were behind a busy process's
    slice.  Of what a yield does: a kernel whose yield leaves the CPU to
    the caller breaks it."""
    waited = _waited(record)
    found = []
    if waited is not None:
        found.append(check("waited", waited >= MIN_WAITED, waited,
                           "{:.1%} of yields waited", "waits a slice",
                           f"waited a slice in under {MIN_WAITED:.0%} of "
                           "its yields"))
    times = handed_over(record)
    if times is not None:
        low, high = HANDED_OVER
        found.append(check(
            "handed", low <= times <= high, times,
            "{:.2f} times a wait",
            "hands the CPU to a busy process once a wait",
            "did not hand the CPU to a busy process once a wait"))
    return found
