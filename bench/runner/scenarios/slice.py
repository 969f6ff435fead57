"""The slice: Quorvel pinned to a CPU that a busy process shares.  Some
yields return at once, the others wait out the competitor's time slice.
Its turns also take the reference loop's runs beside a competitor (the
competitor check)."""

from runner.scenarios import waiting
from runner.scenarios.scenario import UNIT, Scenario

NAME = "slice"
WHAT = "Quorvel pinned to a CPU that a busy process shares"
FAMILY = "the slice"
# What a yield is planned to take, for a turn's budget: about the busy
# process's time slice, which most of them wait.
PLANNED_NS = 3e6
CUT_CAUSE = ("its yields waited many time slices each, not one: the "
             "process's weight or class gives the busy processes the CPU "
             "(nice, SCHED_IDLE)")
SIZES = {
    "full": dict(count=300, runs=2, probe_count=100000, probes=1,
                 probe_seconds=0.5),
    "ab": dict(count=300, runs=2, probe_count=100000, probes=1,
               probe_seconds=0.5),
    "quick": dict(count=20, runs=1, probe_count=1000, probes=1,
                  probe_seconds=0.05),
}
# Its yields either return at once or wait a slice: the share that waited
# and a wait's length describe a yield, where a median would jump between
# the two kinds.
WAITING = True
# The busy process runs this long before Quorvel's first turn.
SETTLE = 0.2


def listed(cpus, detail):
    """The slice, on the last CPU of `detail`, with one busy process
    there."""
    last = max(detail)
    return [Scenario(NAME, NAME, UNIT, WHAT + f" ({last})", last, [last],
                     SETTLE, False, True, ("competitor",))]


account_warning = waiting.account_warning
waits_warning = waiting.waits_warning
premise = waiting.premise
