"""The runner's picture: a panel per scenario, several results side by
side, and a failed write said in one plain line."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..",
                                "bench"))
import plot  # noqa: E402


def has_matplotlib():
    for python in (sys.executable, plot.SYSTEM_PYTHON):
        if subprocess.run([python, "-c", "import matplotlib"],
                          capture_output=True).returncode == 0:
            return True
    return False


def result(scale):
    return {"scenarios": {
        "offer.unpinned": {"unit": "ns per yield",
                           "runs": [scale * v for v in (1400, 1420, 1390)]},
        "slice": {"unit": "ns per yield",
                  "runs": [scale * v for v in (1.39e6, 1.41e6)]},
    }}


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
        for text in ("offer.unpinned", "slice", "OLD a.json", "NEW b.json",
                     "ns per yield", "µs per yield"):
            self.assertTrue(text in svg, f"{text} not in the picture")

    def test_a_failed_write_is_one_plain_line(self):
        path = os.path.join(self.folder, "gone", "a.svg")
        said = plot.draw([("this run", result(1.0))], path)
        self.assertEqual(said, f"plot failed: cannot write {path}: No such "
                               "file or directory")


if __name__ == "__main__":
    unittest.main()
