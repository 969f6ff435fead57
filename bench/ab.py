"""Two settings measured turn about in one session.  Each side, A and B, is
a build of Quorvel, a command prefix that Quorvel and the probe start
under (a scheduling policy, a nice level, a preloaded library), and a
shell command that puts the machine in that side's state before each of
its turns.  In every round (session.py), each chosen scenario takes its
turns in pairs, the two sides in ABBA order, so that whatever the machine
does in between falls on both alike; each pair's B/A is the unit of the
verdict, which needs no allowance for sessions.

A pair is {"round", "t", "first": "A" or "B", "A": turn, "B": turn}, a turn
being Quorvel's run ({"value", ...}) or the probe's runs (a list)."""

import os
import re
import shlex
import signal
import statistics
import subprocess
import tempfile

import compare
import scenarios as listing
import session
import stats

SIDES = ("A", "B")


class SetupFailed(Exception):
    """A side's setup command failed; the message is one line."""


def order(k):
    """The sides in the k-th pair of a scenario: A first, then B first,
    and so on, so that each side goes first as often as the other."""
    return session.in_turn(k, SIDES)


class Setups:
    """The sides' setup commands, run through the shell, their output kept
    in a log file of their own, out of the table."""

    def __init__(self, commands):
        self.commands = commands
        self.log = None

    def before(self, turn):
        """The turn, with the side's setup run first."""
        def set_up_and_take(side):
            self.run(side)
            return turn(side)
        return set_up_and_take

    def run(self, side):
        command = self.commands.get(side)
        if not command:
            return
        if self.log is None:
            self.log = tempfile.NamedTemporaryFile(
                prefix="quorvel-ab-setup-", suffix=".log", delete=False)
        self.log.write(f"$ {command}\n".encode())
        self.log.flush()
        status = subprocess.run(["sh", "-c", command],
                                stdin=subprocess.DEVNULL, stdout=self.log,
                                stderr=subprocess.STDOUT).returncode
        if status != 0:
            raise SetupFailed(f"the setup of {side}, {command!r}, ended with "
                              f"status {status}; its output is in "
                              f"{self.log.name}")


def begin(chosen, sizes):
    """The result's scenarios before any turn: where measure() puts each
    pair as it is taken, so that what was taken is there if it stops."""
    found = {}
    for name, scenario in chosen.items():
        size = sizes[scenario.setup]
        found[name] = {
            "unit": scenario.unit, "what": scenario.what,
            "cpu": scenario.cpu, "count": size["count"], "pairs": [],
            "probe": {"count": size["probe_count"],
                      "seconds": size["probe_seconds"], "pairs": []}}
    return found


def measure(taken, chosen, programs, sizes, setups, progress, found):
    """Takes every chosen scenario's pairs in every round into `found`
    (from begin()): Quorvel's, then the probe's.  `programs` is {side:
    {"quorvel", "probe": command}}."""
    for k, names in taken.each_round(chosen):
        for name in names:
            progress(f"round {k + 1} of {taken.rounds}: {name}")
            scenario, size = chosen[name], sizes[chosen[name].setup]
            record = found[name]
            with listing.competitors(scenario):
                for _ in range(size["runs"]):
                    record["pairs"].append(session.take_pair(
                        taken, len(record["pairs"]), SIDES,
                        setups.before(lambda side: listing.quorvel_turn(
                            scenario, programs[side]["quorvel"], size))))
                for _ in range(size["probes"]):
                    pairs = record["probe"]["pairs"]
                    pairs.append(session.take_pair(
                        taken, len(pairs), SIDES,
                        setups.before(lambda side: listing.probe_turn(
                            scenario, programs[side]["probe"], size))))


def take(taken, chosen, programs, sizes, setups, progress, found,
         restore_command):
    """measure(), then the restore command, whatever ended the turns: all
    of them, Ctrl-C, a failing setup, a failing run.  Returns (None, 0), or
    the line that says what ended them and the status to exit with."""
    ended, status = None, 0
    # Ctrl-C ends the turns but not the runner: the machine is restored and
    # what was measured is kept.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        measure(taken, chosen, programs, sizes, setups, progress, found)
    except KeyboardInterrupt:
        ended, status = "interrupted", 130
    except SetupFailed as error:
        ended, status = str(error), 1
    except subprocess.CalledProcessError as error:
        ended, status = (f"{' '.join(map(str, error.cmd))} ended with status "
                         f"{error.returncode}"), 1
    except OSError as error:
        ended, status = f"{error.filename or 'a run'}: {error.strerror}", 1
    except SystemExit as error:  # a run's output the runner cannot read
        ended, status = str(error.code).removeprefix("run.py: "), 1
    finally:
        progress.done()
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        restored = restore(restore_command)
        signal.signal(signal.SIGINT, signal.SIG_DFL)
    if restored:
        ended = f"{ended}; {restored}" if ended else restored
        status = status or 1
    if setups.log and not ended:
        os.unlink(setups.log.name)
    return ended, status


def restore(command):
    """Runs the restore command, if any; returns None, or the one line that
    says it failed."""
    if not command:
        return None
    status = subprocess.run(["sh", "-c", command],
                            stdin=subprocess.DEVNULL).returncode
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



def table(found):
    """A row for each scenario, and after it for the probe's p50, p99 and
    p99.9, each of B against A with the pairs as units: {"row", "unit",
    "pairs", "A", "B" (medians), "ratio", "low", "high", "verdict"}.  A
    scenario with no pair yet has no row."""
    rows = []
    for name, record in found.items():
        pairs = record["pairs"]
        if pairs:
            rows.append(_row(name, record["unit"], [
                ([p["A"]["value"]], [p["B"]["value"]]) for p in pairs]))
        probes = record["probe"]["pairs"]
        for p in compare.COMPARED_PERCENTILES if probes else ():
            row = f"{name}/{p}"
            runs = [run for pair in probes for side in SIDES
                    for run in pair[side]]
            if not compare.placed(runs, p):
                rows.append({"row": row, "unit": "ns, one yield",
                             "pairs": len(probes), "A": None, "B": None,
                             "ratio": None, "low": None, "high": None,
                             "verdict": compare.FEW})
                continue
            rows.append(_row(row, "ns, one yield", [
                ([run["yield"][p + "_ns"] for run in pair["A"]],
                 [run["yield"][p + "_ns"] for run in pair["B"]])
                for pair in probes]))
    return rows


def _row(name, unit, pairs):
    """A row of the table from [(A's values, B's values)], one a pair."""
    a = [values for values, _ in pairs]
    b = [values for _, values in pairs]
    found = {"row": name, "unit": unit, "pairs": len(pairs),
             "A": statistics.median(v for unit_ in a for v in unit_),
             "B": statistics.median(v for unit_ in b for v in unit_)}
    if min(found["A"], found["B"], *(min(u) for u in a + b)) <= 0:
        return dict(found, ratio=None, low=None, high=None,
                    verdict="a value of 0: not compared")
    ratio, low, high = stats.ratio(a, b, paired=True)
    return dict(found, ratio=ratio, low=low, high=high,
                verdict=stats.verdict(low, high))
