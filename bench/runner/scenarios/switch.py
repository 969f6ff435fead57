"""The switch: two Quorvel processes pinned to one CPU, each yield handing
the processor to the other, which yields straight back.  Its figure is
per hand-over, with the share of the time when one ran alone."""

import statistics

from runner import stats
from runner.scenarios.scenario import Scenario, check

NAME = "switch"
WHAT = "two Quorvel processes pinned to one CPU, per hand-over"
UNIT = "ns per hand-over"
FAMILY = "the switch"
SIZES = {
    "full": dict(count=50000, runs=2, probe_count=20000, probes=1,
                 probe_seconds=1.0),
    "ab": dict(count=20000, runs=4, probe_count=20000, probes=2,
               probe_seconds=1.0),
    "quick": dict(count=2000, runs=1, probe_count=1000, probes=1,
                  probe_seconds=0.2),
}
CALLED = True
WAITING = False
PAIR = True
# A hand-over is planned at 2 us, for a turn's budget.
PLANNED_NS = 2000

# Above this share of the interval with one process alone, in the median
# run, the switch figure mixes in lone yields.
MAX_SOLO = 0.01
# Each yield hands the CPU to the partner and gets it back: each process
# is scheduled in once a yield (0.998 to 1.000 on the machine of
# docs/index.md).
MIN_SWITCHES = 0.99


def on_last(name, what, detail):
    """A kind of switch's one scenario, on the last CPU of `detail`."""
    last = max(detail)
    return [Scenario(name, name, UNIT, what + f" ({last})", last, [], 0,
                     True, True, ())]


def listed(cpus, detail):
    """The switch, on the last CPU of `detail`."""
    return on_last(NAME, WHAT, detail)


def yields(count):
    """The yields in a run of `count`: the switch runs two Quorvels."""
    return 2 * count


def per_yield(value):
    """A hand-over as the time of one yield: each yield is two."""
    return 2 * value


def quorvel_turn(scenario, launch, quorvel, size, later=False):
    """One run of the pair: {"value": ns per hand-over, "solo": the share
    of the time when one ran alone}, with the kernel's account of the two
    processes and of their start, and the setting they ran in (a kind of
    switch's); timed from the later loop where `later` (launch.timed)."""
    handover, solo, accounts = launch.pair(scenario, quorvel, size["count"],
                                           later=later)
    return {"value": handover, "solo": solo, **accounts}


def probe_turn(scenario, launch, probe, size):
    """Two probes started together, that yield to each other: a list of
    their two runs."""
    return launch.probe(scenario, probe, size["probe_count"],
                        size["probe_seconds"], copies=2)


def solo_warning(solos):
    """The warning when in the median run one process ran alone for too
    long a share of the interval, or None.  The figure is the median
    run's, so one run that started late does not bear on it."""
    median = statistics.median(solos)
    if median <= MAX_SOLO:
        return None
    alone = stats.past(median, MAX_SOLO, 1, True)
    return (f"one process ran alone for {alone}"
            f" of the interval in the median run (over {MAX_SOLO:.0%}; "
            f"{max(solos):.1%} at most): the "
            "figure mixes in lone yields; quiet the machine or raise the "
            "count")


def mix_warning(record):
    """The solo warning, where the record holds the shares alone."""
    if "solo_fraction" not in record:
        return None
    return solo_warning(record["solo_fraction"])


# Why a pair's yields handed nothing over, where both ran: the kernel
# left the CPU to the process that yielded.  A kind of switch whose
# partner is sure to be there says its own.
NOTHING_HANDED = ("the kernel gave the CPU back to the process that yielded "
                  "(its yield does not always hand over), or the partner "
                  "was not there (on another CPU, or ended early)")


def account_warning(record, why=NOTHING_HANDED):
    """The warning when the kernel's account shows yields that handed
    nothing over, and `why`."""
    kernel = record["kernel_account"]
    if kernel["switches_per_yield"] < MIN_SWITCHES:
        return (f"its processes were scheduled in "
                f"{stats.past(kernel['switches_per_yield'], MIN_SWITCHES, 3)} "
                f"times a yield (under {MIN_SWITCHES}): many yields handed "
                f"nothing over: {why}; the figure mixes in lone yields")
    return None


def premise(record, must="hands over once a yield",
            broke="did not hand over once a yield"):
    """That its processes were scheduled in once a yield, where the kernel
    shows its account; else that one did not run alone most of the time.
    A switch that ran alone a little mixes in lone yields, and is warned
    of, but is a switch.  Of what a yield does: a kernel whose yield leaves
    the CPU to the caller breaks it."""
    kernel = record.get("kernel_account")
    if kernel:
        times = kernel["switches_per_yield"]
        return [check("switches", times >= MIN_SWITCHES, times,
                      "{:.3f} times a yield", must, broke)]
    solos = record.get("solo_fraction")
    if not solos:
        return []
    alone = statistics.median(solos)
    return [check("alone", alone <= 0.5, alone, "{:.0%} of the time alone",
                  must, broke)]


def note(records):
    """The report's line on the switch: how long one process ran alone,
    and the time of one yield of each."""
    record = records[NAME]
    solos = record["solo_fraction"]
    return (f"  switch: one process alone for at most {max(solos):.2%} of "
            f"the interval (median {statistics.median(solos):.2%}); "
            f"{record['summary']['median'] * 2:.0f} ns per yield of "
            "each")
