#!/usr/bin/env python3
"""run.py on a machine of stand-ins, for the test of the documented
commands: its programs are stand-ins that answer at once (stand_in.c),
and the busy processes that compete with Quorvel in the slice and the
saturated sleep rather than spin and do not wait to settle, as nothing
is measured.  Everything else is the runner as a user runs it.

Usage: stand_in_runner.py RUN.PY-ARGUMENTS..."""

import contextlib
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "bench"))
from runner.measure import launch  # noqa: E402


@contextlib.contextmanager
def sleeping(cpus, settle=0.2):
    """A sleeping process for each busy one, pinned where it would be."""
    sleepers = [launch.started(["sleep", "600"], cpu) for cpu in cpus]
    try:
        yield
    finally:
        for sleeper in sleepers:
            sleeper.kill()
            sleeper.wait()


launch.busy = sleeping
import run  # noqa: E402

if __name__ == "__main__":
    sys.exit(run.main(sys.argv[1:]))
