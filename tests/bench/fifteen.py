"""The real whole runs of a 15-CPU virtual machine kept beside the project
(shared/data/fifteen-cpus), for the tests that hold the runner to them:
each read whole, or the test skipped where they are not there."""

import gzip
import json
import os
import unittest

FIFTEEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                       "..", "..", "shared", "data", "fifteen-cpus")


def document(name):
    """The result `name` (idle-01, ab-b-nice19, ...), or SkipTest."""
    path = os.path.join(FIFTEEN, f"{name}.json.gz")
    if not os.path.exists(path):
        raise unittest.SkipTest(f"no {path}")
    with gzip.open(path, "rt") as f:
        return json.load(f)
