"""The runner's picture: a panel per scenario, several results side by
side, and a failed write said in one plain line."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..",
                                "bench"))
from runner.present import plot  # noqa: E402
from runner.verdict import apart  # noqa: E402

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                        "fixtures")


def has_matplotlib():
    for python in (sys.executable, plot.SYSTEM_PYTHON):
        if subprocess.run([python, "-c", "import matplotlib"],
                          capture_output=True).returncode == 0:
            return True
    return False


def runs(scale, values):
    return [{"value": scale * v, "round": k, "t": 0.0}
            for k, v in enumerate(values)]


def result(scale):
    probe = {"runs": [{"yield": {"tick_ns": 100 if scale > 1 else 1,
                                 "buckets": [[1200, 1207, 980],
                                             [1440, 1447, 10],
                                             [20000, 20159, 10]]}}]}
    calls = {"pairs": [{"round": k, "t": 0.0, "quorvel": 1400 * scale,
                        "call": 1100.0} for k in range(3)],
             "summary": {"beyond": {"median": 300.0 * scale},
                         "calls": {"median": 1.27}}}
    return {"scenarios": {
        "offer.unpinned": {"unit": "ns per yield",
                           "runs": runs(scale, (1400, 1420, 1390)),
                           "probe": probe, "null_call": calls},
        "slice": {"unit": "ns per yield",
                  "runs": runs(scale, (1.39e6, 1.41e6))},
        # One run that waited no slice among those that did.
        "saturated": {"unit": "ns per yield",
                      "runs": runs(scale, (2.1e6, 1.9e6, 1.2e3))},
    }}


class CpuMapTest(unittest.TestCase):
    def test_each_cpu_against_the_median_cpu(self):
        with open(os.path.join(FIXTURES, "fifteen.json")) as f:
            document = json.load(f)
        relative, named = apart.mapped(document["scenarios"])
        self.assertEqual(sorted(relative), list(range(15)))
        self.assertEqual(named, [13])
        self.assertGreater(relative[13], 1.1)
        self.assertAlmostEqual(sorted(relative.values())[7], 1.0)
        # Two CPUs make no map.
        with open(os.path.join(FIXTURES, "run1.json")) as f:
            self.assertEqual(apart.mapped(json.load(f)["scenarios"]),
                             ({}, []))


class LatencyCurveTest(unittest.TestCase):
    def test_runs_pooled_on_a_nines_axis(self):
        runs = [{"yield": {"buckets": [[1200, 1207, 900], [1440, 1447, 90],
                                       [2000, 2015, 9],
                                       [4000000, 4016383, 1]]}},
                {"yield": {"buckets": [[1200, 1207, 90], [1440, 1447, 9],
                                       [2000, 2015, 1]]}}]
        points = plot.latency_curve(runs)
        # 90% of each run at or below 1207 ns, 99% at or below 1447; the
        # curve ends there, with 11 yields beyond (p99.9 would have 1).
        self.assertEqual(len(points), 2)
        self.assertAlmostEqual(points[0][0], 1.0)
        self.assertEqual(points[0][1], 1207)
        self.assertAlmostEqual(points[1][0], 2.0)
        self.assertEqual(points[1][1], 1447)
        self.assertEqual(plot.latency_curve([{"yield": {"buckets": []}}]),
                         [])

    def test_each_run_weighs_the_same(self):
        # A run that never waited made 20000 yields, one that waited 250:
        # half the curve is each.
        runs = [{"yield": {"buckets": [[1200, 1207, 20000]]}},
                {"yield": {"buckets": [[1200, 1207, 100],
                                       [3997696, 4014079, 150]]}}]
        share = 1 - 10 ** -plot.latency_curve(runs)[0][0]
        self.assertAlmostEqual(share, (1 + 100 / 250) / 2)


@unittest.skipUnless(has_matplotlib(), "matplotlib is not installed")
class PlotTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name

    def test_a_panel_per_scenario_with_each_result_in_it(self):
        path = os.path.join(self.folder, "both.svg")
        self.assertIsNone(plot.draw([("OLD a.json", result(1.0)),
                                     ("NEW b.json", result(1.1))], path))
        with open(path) as f:
            svg = f.read()
        for text in ("offer.unpinned, ns per yield", "slice, µs per yield",
                     "saturated, µs per yield (log axis)",
                     "OLD a.json", "NEW b.json", "percentile",
                     "offer.unpinned, NEW b.json", "99.99",
                     "each curve ends where fewer than 10 yields lie beyond",
                     "every interval a whole number of 100 ns ticks",
                     # The null call beside the yields, and what is beyond.
                     "the null system call, on the same CPU", "beyond: 330 ns",
                     "1.27 calls"):
            self.assertTrue(text in svg, f"{text} not in the picture")

    def test_a_map_of_the_cpus_under_the_panels(self):
        # A whole run on 15 CPUs, CPU 13 of them 12% slower.
        with open(os.path.join(FIXTURES, "fifteen.json")) as f:
            document = json.load(f)
        path = os.path.join(self.folder, "cpus.svg")
        self.assertIsNone(plot.draw([("fifteen.json", document)], path))
        with open(path) as f:
            svg = f.read()
        for text in ("15 CPUs, a lone yield against the median CPU's",
                     "apart: CPU 13", "% from the median CPU"):
            self.assertIn(text, svg)
        # Without a sweep or pinned offers of three CPUs, no map.
        path = os.path.join(self.folder, "none.svg")
        self.assertIsNone(plot.draw([("a.json", result(1.0))], path))
        with open(path) as f:
            self.assertNotIn("median CPU", f.read())

    def test_an_ab_run_a_panel_per_scenario_with_its_pairs(self):
        with open(os.path.join(FIXTURES, "ab.json")) as f:
            document = json.load(f)
        path = os.path.join(self.folder, "ab.svg")
        self.assertIsNone(plot.draw({"ab": document}, path))
        with open(path) as f:
            svg = f.read()
        for text in ("offer.cpu0", "offer.cpu1", "switch", "B/A of each pair",
                     "s since the start", "the null system call", "slower",
                     "Quorvel A/B: each side's runs"):
            self.assertTrue(text in svg, f"{text} not in the picture")

    def test_a_failed_write_is_one_plain_line(self):
        path = os.path.join(self.folder, "gone", "a.svg")
        said = plot.draw([("this run", result(1.0))], path)
        self.assertEqual(said, f"plot failed: cannot write {path}: No such "
                               "file or directory")


if __name__ == "__main__":
    unittest.main()
