"""The switch between threads: the switch's pair as two threads of one
process (bench/native/kinds/thread_switch.cc), pinned to one CPU, each
yield handing the processor to the other thread.  A hand-over between
threads keeps the address space; its row against the switch of the same
rounds, switch.threads/switch, is a thread's hand-over over a process's,
and one less it is the share of a hand-over that the change of address
space costs."""

import re

from runner.errors import RunnerError
from runner.scenarios import switch
from runner.scenarios.scenario import Scenario, held_line, plain_form

NAME = "switch.threads"
WHAT = "two threads of one process pinned to one CPU, per hand-over"
UNIT = switch.UNIT
FAMILY = "the switch between threads"
# The switch's counts and runs; no probe, whose yields are a process's.
SIZES = {which: dict(size, probe_count=0, probes=0, probe_seconds=0.0)
         for which, size in switch.SIZES.items()}
CALLED = True
PAIR = True
PLANNED_NS = switch.PLANNED_NS
PROGRAM = "thread_switch"
held_against = plain_form(switch.NAME)
HELD_UNIT = "× the switch"
yields = switch.yields
per_yield = switch.per_yield

REPORT = re.compile(rb"thread 0 from (\d+) to (\d+) ns\r?\n"
                    rb"thread 1 from (\d+) to (\d+) ns\r?\n")


def listed(cpus, detail):
    """The switch between threads, on the last CPU of `detail`, as the
    switch."""
    last = max(detail)
    return [Scenario(NAME, NAME, UNIT, WHAT + f" ({last})", last, [], 0,
                     True, True, ())]


def parse(report, program):
    """(each loop's end, each loop's seconds) from the program's report."""
    match = REPORT.fullmatch(report)
    if not match:
        raise RunnerError(f"unexpected report from {program}: {report!r}")
    start0, end0, start1, end1 = (int(v) for v in match.groups())
    return ([end0 / 1e9, end1 / 1e9],
            [(end0 - start0) / 1e9, (end1 - start1) / 1e9])


def quorvel_turn(scenario, launch, program, size):
    """One run of the two threads: {"value": ns per hand-over, "solo": the
    share of the time when one ran alone}, with the kernel's account of
    both threads and of the program's start."""
    (ends, seconds), accounts = launch.accounted(
        scenario, program, size["count"], parse=parse, threads=True)
    handover, solo = launch.timed(ends, seconds, size["count"])
    return {"value": handover, "solo": solo, **accounts}


def account_warning(record):
    """The switch's warning of yields that handed nothing over."""
    return switch.account_warning(
        record, "the kernel gave the CPU back to the thread that yielded, "
        "or the other thread was not there")


mix_warning = switch.mix_warning


def premise(record):
    """That its threads were scheduled in once a yield, as the switch's
    processes are."""
    return switch.premise(record, "hands over between its threads once a "
                          "yield", "did not hand over between its threads "
                          "once a yield")


def note(records):
    """The report's line: a hand-over between threads against one between
    processes, and the share the change of address space costs."""
    if NAME not in records or switch.NAME not in records:
        return None
    threads = records[NAME]["summary"]["median"]
    processes = records[switch.NAME]["summary"]["median"]
    return held_line(
        records, NAME, f"{threads:.0f} against {processes:.0f} ns: the "
        f"change of address space {1 - threads / processes:.0%} of a "
        "hand-over", held_against, other_words=switch.FAMILY)
