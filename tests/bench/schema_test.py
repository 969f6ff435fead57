"""The result document's JSON Schema: every fixture, every real result
kept with the project, and a plain and an A/B result made here on
stand-in programs keep it, and a result broken as a runner could break it
does not."""

import copy
import glob
import gzip
import json
import os
import subprocess
import sys
import tempfile
import unittest

import schema
from standins import stand_in_build

HERE = os.path.dirname(os.path.abspath(__file__))
RUN_PY = os.path.join(HERE, "..", "..", "bench", "run.py")
FIXTURES = os.path.join(HERE, "fixtures")
FIFTEEN = os.path.join(HERE, "..", "..", "..", "shared", "data",
                       "fifteen-cpus")


@unittest.skipIf(schema.VALIDATOR is None, schema.MISSING)
class SchemaTest(unittest.TestCase):
    def test_every_fixture_keeps_it(self):
        paths = sorted(glob.glob(os.path.join(FIXTURES, "*.json")))
        self.assertGreater(len(paths), 10)
        for path in paths:
            if os.path.basename(path).startswith("format1_"):
                continue  # the first runner's, from before the schema
            with self.subTest(fixture=os.path.basename(path)):
                with open(path) as f:
                    self.assertEqual(schema.errors(json.load(f)), [])

    def test_the_fifteen_cpu_machines_results_keep_it(self):
        paths = sorted(glob.glob(os.path.join(FIFTEEN, "*.json.gz")))
        if not paths:
            self.skipTest(f"no results in {FIFTEEN}")
        for path in paths:
            with self.subTest(result=os.path.basename(path)):
                with gzip.open(path, "rt") as f:
                    self.assertEqual(schema.errors(json.load(f)), [])

    def test_a_plain_and_an_ab_result_made_here_keep_it(self):
        with tempfile.TemporaryDirectory() as root:
            stand_in_build(os.path.join(root, "build"))
            for command in (["--quick"], ["ab", "--quick"]):
                with self.subTest(command=command):
                    out = os.path.join(root, "result.json")
                    done = subprocess.run(
                        [sys.executable, RUN_PY, *command, "--no-history",
                         "--json", out], cwd=root, capture_output=True,
                        text=True, timeout=300, stdin=subprocess.DEVNULL)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    with open(out) as f:
                        self.assertEqual(schema.errors(json.load(f)), [])

    def test_a_broken_result_is_caught(self):
        with open(os.path.join(FIXTURES, "run1.json")) as f:
            whole = json.load(f)
        with open(os.path.join(FIXTURES, "ab.json")) as f:
            ab = json.load(f)
        cases = [
            ("a run's figure a string", whole,
             lambda d: d["scenarios"]["switch"]["runs"][0].update(
                 value="1.5")),
            ("a run of no round", whole,
             lambda d: d["scenarios"]["offer.cpu0"]["runs"][0].pop("round")),
            ("a time of zero", whole,
             lambda d: d["scenarios"]["offer.cpu0"]["null_call"]["pairs"][0]
             .update(call=0)),
            ("a probe bucket of two numbers", whole,
             lambda d: d["scenarios"]["slice"]["probe"]["runs"][0]["yield"]
             ["buckets"].append([1, 2])),
            ("a warning without its text", whole,
             lambda d: d["warnings"].append({"about": "machine"})),
            ("a format this runner never wrote", whole,
             lambda d: d["runner"].update(format=4)),
            ("a pair that says no side went first", ab,
             lambda d: next(iter(d["scenarios"].values()))["pairs"][0]
             .update(first="C")),
            ("a verdict row of no verdict", ab,
             lambda d: d["table"][0].pop("verdict")),
        ]
        for what, document, breaking in cases:
            with self.subTest(what):
                broken = copy.deepcopy(document)
                breaking(broken)
                self.assertNotEqual(schema.errors(broken), [])


if __name__ == "__main__":
    unittest.main()
