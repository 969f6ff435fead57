"""Stand-in programs for the runner's tests, whose output, and so whose
figures, the tests know: the build's programs as stand_in.c (one program
that is whichever its name says, and answers at once), and shell scripts
for the tests that need a program to do something else."""

import atexit
import os
import shutil
import stat
import subprocess
import tempfile

# The runner records every session in a history, by default in the user's
# data folder: the tests' sessions, and those of every runner they start,
# go to a folder of their own.
_DATA = tempfile.mkdtemp(prefix="quorvel-tests-")
atexit.register(shutil.rmtree, _DATA, ignore_errors=True)
os.environ["XDG_DATA_HOME"] = _DATA
os.environ.pop("QUORVEL_HISTORY", None)


def probe_loop(samples):
    """A shell function, `loop NAME V`, that prints what the yield probe
    prints of one loop of `samples` yields, all its figures V ns."""
    return f"""loop() {{
  printf 'loop %s\\nsamples {samples}\\ntick_ns 1\\nmean_ns %s\\n' $1 $2
  for f in min p50 p90 p99 p99.9 p99.99 max; do printf '%s_ns %s\\n' $f $2; done
  printf 'bucket %s %s {samples}\\nend\\n' $2 $2
}}"""


def program(path, text):
    """A stand-in program at `path`, its folder made where needed: a shell
    script that runs `text`.  Returns the path."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(f"#!/bin/sh\n{text}\n")
    os.chmod(path, stat.S_IRWXU)
    return path


def build(folder, delay=0):
    """A build folder of stand-ins in `folder`: Quorvel (800,000 yields a
    second, each run `delay` seconds long, then its pause), the reference
    loop (1 us a yield), the null call (300 ns a call) and the probe (its
    yields 1300 ns, its floor 20).  Returns its path."""
    found = os.path.join(folder, "build")
    pause = f"sleep {delay}\n" if delay else ""
    for name, script in (
            ("Quorvel", f"{pause}printf 'This program did %s reschedules in "
                        "0.002500 seconds or \\n    800000 iterations/second"
                        "\\n' \"$1\"\nexec sleep 10"),
            ("bench/reference_yield", 'echo "$1 yields in $1000 ns"'),
            ("bench/null_call", 'echo "$1 calls in $((300 * $1)) ns"'),
            ("bench/yield_probe", probe_loop(100)
             + "\nloop yield 1300\nloop floor 20")):
        program(os.path.join(found, name), script)
    return found


HERE = os.path.dirname(os.path.abspath(__file__))
# The build's programs, each the stand-in under its name.
PROGRAMS = ("Quorvel", "bench/reference_yield", "bench/null_call",
            "bench/yield_probe", "bench/clock_benchmark", "bench/spawn",
            "bench/print_line")


def stand_in():
    """The stand-in program: the build's (CTest names it in
    QUORVEL_STAND_IN), else stand_in.c compiled here, once."""
    given = os.environ.get("QUORVEL_STAND_IN")
    if given:
        return given
    path = os.path.join(_DATA, "stand_in")
    if not os.path.exists(path):
        subprocess.run(["cc", "-O1", "-o", path,
                        os.path.join(HERE, "stand_in.c")], check=True)
        os.environ["QUORVEL_STAND_IN"] = path
    return path


def stand_in_build(folder, exe=""):
    """A build folder `folder` whose every program is the stand-in (with
    Windows' .exe where `exe` says so).  Returns its path."""
    target = stand_in()
    for name in PROGRAMS:
        path = os.path.join(folder, name + exe)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        os.symlink(target, path)
    return folder
