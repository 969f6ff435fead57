"""Stand-in programs for the runner's tests: shell scripts whose output,
and so whose figures, the tests know."""

import os
import stat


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
