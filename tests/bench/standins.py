"""Stand-in programs for the runner's tests: shell scripts whose output,
and so whose figures, the tests know."""

import atexit
import os
import shutil
import stat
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
