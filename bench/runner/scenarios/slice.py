"""The slice: Quorvel pinned to a CPU that a busy process shares.  Some
yields return at once, the others wait out the competitor's time slice.
Its turns also take the reference loop's runs beside a competitor (the
competitor check)."""

from runner.scenarios import waiting
from runner.scenarios.scenario import (UNIT, Scenario, lone_probe_turn,
                                       lone_turn, null_call_turn)

NAME = "slice"
WHAT = "Quorvel pinned to a CPU that a busy process shares"
FAMILY = "the slice"
MANY = False
SIZES = {
    "full": dict(count=300, runs=2, probe_count=100000, probes=1,
                 probe_seconds=0.5),
    "ab": dict(count=300, runs=2, probe_count=100000, probes=1,
               probe_seconds=0.5),
    "quick": dict(count=20, runs=1, probe_count=1000, probes=1,
                  probe_seconds=0.05),
}
CALLED = False
# Its yields either return at once or wait a slice: the share that waited
# and a wait's length describe a yield, where a median would jump between
# the two kinds.
WAITING = True
JUDGED = True
PAIR = False
ACCOUNT_ROWS = ("switches", "runqueue", "cpu")
SHARE = False
BROKEN = waiting.BROKEN
POWER_ROWS = ()
# The busy process runs this long before Quorvel's first turn.
SETTLE = 0.2


def listed(cpus):
    """The slice, on the last of these CPUs, with one busy process
    there."""
    last = max(cpus)
    return [Scenario(NAME, NAME, UNIT, WHAT + f" ({last})", last, [last],
                     SETTLE, False, True, ("competitor",))]


def yields(count):
    return count


def per_yield(value):
    return value


quorvel_turn = lone_turn
probe_turn = lone_probe_turn
call_turn = null_call_turn


def spread_warning(record):
    return None


def mix_warning(record):
    return None


account_warning = waiting.account_warning
waits_warning = waiting.waits_warning
broken = waiting.broken


def note(records):
    return None
