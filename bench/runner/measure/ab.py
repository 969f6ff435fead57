"""Two settings measured turn about in one session.  Each side, A and B, is
a build of Quorvel, a command prefix that Quorvel, the probe and the null
system call start under (a scheduling policy, a nice level, a preloaded
library), and a shell command that prepares the machine, putting it in
that side's state before each of its turns (--a-setup, --b-setup).  In
every round (session.py), each chosen scenario takes its turns in pairs,
the two sides in ABBA order, so that whatever the machine does in between
falls on both alike; each pair's B/A is the unit of the verdict, which
needs no allowance for sessions.

A pair is {"round", "t", "first": "A" or "B", "A": turn, "B": turn}, a turn
being Quorvel's run ({"value", ...}, with "call", the null system call's
ns taken in the same turn, where its kind says so) or the probe's
runs (a list).  Like a plain run, it prints nothing: it says where it is
through `progress`, and what it takes goes into the dict from pair_sections() as
it is taken."""

import contextlib
import os
import re
import shlex
import subprocess
import tempfile

from runner import scenarios
from runner.errors import RunnerError
from runner.measure import budgets, launch, setting
from runner.measure.session import in_turn
from runner.results import result

SIDES = result.SIDES
# The programs a side's turns run: Quorvel, the probe and the null call.
PROGRAMS = ("quorvel", "probe", "null_call")


def order(k):
    """The sides in the k-th pair of a scenario: A first, then B first,
    and so on, so that each side goes first as often as the other."""
    return in_turn(k, SIDES)


class PrepareFailed(RunnerError):
    """A side's prepare command failed; the message is one line."""


class Preparations:
    """The sides' prepare commands, run through the shell, their output
    kept in a log file of their own, out of the table."""

    def __init__(self, commands):
        self.commands = commands
        self.log = None

    def before(self, turn):
        """The turn, with the side's prepare command run first."""
        def prepare_and_take(side):
            self.run(side)
            return turn(side)
        return prepare_and_take

    def run(self, side):
        command = self.commands.get(side)
        if not command:
            return
        if self.log is None:
            self.log = tempfile.NamedTemporaryFile(
                prefix="quorvel-ab-setup-", suffix=".log", delete=False)
        self.log.write(f"$ {command}\n".encode())
        self.log.flush()
        status = run_shell(command, stdout=self.log)
        if status != 0:
            raise PrepareFailed(f"the setup of {side}, {command!r}, ended "
                                f"with status {status}; its output is in "
                                f"{self.log.name}")

    def done(self, keep_log):
        """Removes the log unless `keep_log` says to keep it (a prepare
        command failed, and the message names it)."""
        if self.log is not None:
            self.log.close()
            if not keep_log:
                os.unlink(self.log.name)


def run_shell(command, stdout=None):
    """A shell command in a process group of its own, run to its end: a
    signal to the runner's group (Ctrl-C) does not reach it, and if the
    runner ends it early, all it started ends with it.  Returns its
    status."""
    shell = subprocess.Popen(["sh", "-c", command], stdin=subprocess.DEVNULL,
                             stdout=stdout, stderr=subprocess.STDOUT
                             if stdout is not None else None,
                             process_group=0)
    try:
        return shell.wait()
    except BaseException:
        try:
            os.killpg(shell.pid, 9)
        except ProcessLookupError:
            pass
        shell.wait()
        raise


def restore(command):
    """Runs the restore command, if any, to its end; returns None, or the
    one line that says it failed."""
    if not command:
        return None
    status = run_shell(command)
    if status != 0:
        return f"the restore command {command!r} ended with status {status}"
    return None


def found_in_shell(command):
    """Whether the shell finds a simple command's first word (after any
    NAME=value words): a program on the PATH, a path, or one of its own
    commands.  Of a command with more shell in it (a pipe, a list, a
    substitution) only the shell can tell, when it runs it: True."""
    if re.search(r"[;&|<>()$`\n]", command):
        return True
    words = [w for w in shlex.split(command)
             if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*=.*", w)]
    if not words:
        return True
    return subprocess.run(["sh", "-c", 'command -v "$1"', "sh", words[0]],
                          stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def pair_sections(chosen, sizes):
    """The result's scenarios before any turn: where take_pairs() puts each pair
    as it is taken, so that what was taken is there if it stops."""
    return {name: result.scenario_section(scenario, sizes[scenario.kind],
                                          "pairs")
            for name, scenario in chosen.items()}


def take_pairs(session, chosen, programs, sizes, preparations, progress,
               found):
    """Takes every chosen scenario's pairs in every round of `session` into
    `found` (from pair_sections()): Quorvel's, then the probe's.  `programs` is
    {side: {"quorvel", "probe", "null_call": command}}.  A scenario's
    setting (setting.py) is made for the session and undone on every
    end."""
    with contextlib.ExitStack() as stack:
        _pair_rounds(session, setting.entered(chosen, stack), programs,
                     sizes, preparations, progress, found)


def _pair_rounds(session, chosen, programs, sizes, preparations, progress,
                 found):
    for k, names in session.each_round(chosen):
        for i, name in enumerate(names):
            record = found[name]
            if "cut" in record:
                continue  # past its budget once: it would be again
            progress(f"round {k + 1} of {session.rounds}: {name}",
                     (k + i / len(names)) / session.rounds)
            scenario, size = chosen[name], sizes[chosen[name].kind]
            try:
                _pair_share(session, scenario, programs, size, preparations,
                            record, progress)
            except launch.Cut as error:
                record["cut"] = budgets.cut(error, k, scenario, size,
                                            getattr(error, "side", None))


def _within(turn, budget, name):
    """A side's turn within its budget, budget(what) (budgets.of_turn's or
    of_probe's); the side named where it is cut."""
    def side_turn(side):
        try:
            with budget(f"{name}, side {side}"):
                return turn(side)
        except launch.Cut as error:
            error.side = side
            raise
    return side_turn


def _pair_share(session, scenario, programs, size, preparations, record,
                progress):
    """A scenario's share of a round: its pairs of Quorvel's runs and of
    the probe's, each side's turn within its budget (budgets.py), said on
    `progress` when late."""
    name = scenario.name
    kind = scenarios.of(name)
    with launch.busy(scenario.competitors, scenario.settle):
        for _ in range(size["runs"]):
            pairs = record["pairs"]
            pairs.append(_as_pair(session.take_turns(
                len(pairs), SIDES, preparations.before(_within(
                    _side_turn(scenario, programs, size, len(pairs)),
                    lambda what: budgets.of_turn(scenario, size, what,
                                                 progress), name)))))
        for _ in range(size["probes"]):
            pairs = record["probe"]["pairs"]
            pairs.append(_as_pair(session.take_turns(
                len(pairs), SIDES, preparations.before(_within(
                    lambda side: kind.probe_turn(
                        scenario, launch, programs[side]["probe"], size),
                    lambda what: budgets.of_probe(scenario, size, what,
                                                  progress), name)))))


def _as_pair(turn):
    return {"round": turn["round"], "t": turn["t"], "first": turn["order"][0],
            **{side: turn[side] for side in SIDES}}


def _side_turn(scenario, programs, size, k):
    """A side's turn of Quorvel: its run, and where the scenario has it the
    null system call's run beside it, the two taking turns to go first
    from pair to pair."""
    kind = scenarios.of(scenario.name)

    def turn(side):
        quorvel = lambda: kind.quorvel_turn(  # noqa: E731
            scenario, launch, programs[side][kind.PROGRAM], size)
        if not kind.CALLED:
            return quorvel()
        call = lambda: kind.call_turn(  # noqa: E731
            scenario, launch, programs[side]["null_call"], size)
        if k % 2:
            found_call, checked = call()
            run = quorvel()
        else:
            run = quorvel()
            found_call, checked = call()
        run["call"] = found_call
        if checked and not checked.get("as_asked"):
            # The null call beside it ran outside the setting: the turn
            # holds it, as its own.
            run["setting"] = dict(checked, of="call")
        return run
    return turn
