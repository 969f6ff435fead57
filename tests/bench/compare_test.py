"""The runner's compare: its output for two results, and a clear one-line
error for what it cannot compare."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                     "bench")
sys.path.insert(0, BENCH)
import compare  # noqa: E402

OFFER = [1000.0, 1010.0, 990.0, 1005.0, 995.0, 1002.0, 998.0]
SWITCH = [4900.0, 4950.0, 4880.0, 4920.0, 4890.0, 4910.0, 4930.0]


def probe_runs(p50, p99, p999):
    """The probe's runs of a scenario, each with these percentiles."""
    return {"runs": [{"yield": {"p50_ns": a, "p99_ns": b, "p99.9_ns": c}}
                     for a, b, c in zip(p50, p99, p999)]}


PROBE = probe_runs([1440, 1447, 1431, 1455, 1439], [2900, 2950, 2880, 2911,
                                                    2930],
                   [29000, 31000, 30500, 28000, 29900])


def result(offer=OFFER, switch=SWITCH, kernel="6.1", fmt=compare.FORMAT,
           warnings=(), probe=None):
    found = {"offer.unpinned": {"unit": "ns per yield", "runs": offer}}
    if probe is not None:
        found["offer.unpinned"]["probe"] = probe
    if switch is not None:
        found["switch"] = {"unit": "ns per hand-over", "runs": switch}
    return {"runner": {"kind": compare.KIND, "format": fmt},
            "platform": "linux", "machine": {"kernel": kernel},
            "build": {"version": "1.0.0"}, "scenarios": found,
            "warnings": [{"about": a, "text": t} for a, t in warnings]}


class CompareTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def write(self, name, content):
        path = os.path.join(self.folder.name, name)
        with open(path, "w") as f:
            f.write(content if isinstance(content, str)
                    else json.dumps(content))
        return path

    def compare(self, old_path, new_path):
        """compare's text for two files, loaded as the runner loads them."""
        return compare.compare(compare.load(old_path), compare.load(new_path),
                               old_path, new_path)

    def rows(self, text):
        """{scenario: the rest of its row} from compare's table."""
        table = text.split("\n\n")[-1].splitlines()[1:]
        return {row.split()[0]: row for row in table}

    def test_a_result_against_itself_differs_in_nothing(self):
        path = self.write("a.json", result())
        text = self.compare(path, path)
        self.assertIn("what differs\n  nothing: the same machine and build",
                      text)
        rows = self.rows(text)
        self.assertEqual(set(rows), {"offer.unpinned", "switch"})
        for row in rows.values():
            self.assertIn(" 1.000 ", row)
            self.assertTrue(row.endswith("no difference beyond noise"), row)

    def test_a_slower_kernel(self):
        old = self.write("old.json", result())
        new = self.write("new.json", result(
            offer=[1.25 * v for v in OFFER], kernel="6.18"))
        text = self.compare(old, new)
        self.assertIn("what differs\n  machine.kernel: 6.1 -> 6.18\n", text)
        rows = self.rows(text)
        self.assertRegex(rows["offer.unpinned"],
                         r"ns per yield +1000\.0 +1250\.0 +1\.250 .* slower$")
        self.assertTrue(rows["switch"].endswith("no difference beyond noise"))

    def test_says_which_side_was_measured_with_warnings(self):
        old = self.write("old.json", result(warnings=[
            ("machine", "1.00 other runnable threads"),
            ("switch", "too unsteady to quote")]))
        new = self.write("new.json", result())
        earlier = result()
        del earlier["warnings"]
        earlier = self.write("earlier.json", earlier)
        self.assertIn(
            "\n\nwarnings\n"
            "  OLD: measured with 2 warnings:\n"
            "    machine: 1.00 other runnable threads\n"
            "    switch: too unsteady to quote\n"
            "  NEW: measured without warnings\n\n",
            self.compare(old, new))
        self.assertIn("  OLD: kept no list of warnings (an earlier runner)\n",
                      self.compare(earlier, new))

    def test_a_scenario_on_one_side_only_is_named_not_compared(self):
        old = self.write("old.json", result(switch=None))
        new = self.write("new.json", result())
        self.assertEqual(self.rows(self.compare(old, new))["switch"],
                         "switch                 only in NEW: not compared")

    def test_runs_below_one_are_times_too(self):
        path = self.write("short.json", result(offer=[0.5, 0.6, 0.7]))
        self.assertTrue(self.rows(self.compare(path, path))[
            "offer.unpinned"].endswith("no difference beyond noise"))

    def test_scenarios_in_different_units_are_named_not_compared(self):
        old = self.write("old.json", result())
        other = result()
        other["scenarios"]["switch"]["unit"] = "ns per yield"
        new = self.write("new.json", other)
        self.assertEqual(self.rows(self.compare(old, new))["switch"],
                         "switch                 measured in ns per hand-over and "
                         "in ns per yield: not compared")

    def test_percentiles_of_one_yield_compared_as_the_medians_are(self):
        slower_tail = probe_runs(
            [1440, 1447, 1431, 1455, 1439], [5800, 5900, 5760, 5822, 5860],
            [29000, 31000, 30500, 28000, 29900])
        old = self.write("old.json", result(probe=PROBE))
        new = self.write("new.json", result(probe=slower_tail))
        rows = self.rows(self.compare(old, new))
        self.assertRegex(rows["offer.unpinned/p50"],
                         r"^offer.unpinned/p50 +ns, one yield +1440\.0 +"
                         r"1440\.0 +1\.000 .* no difference beyond noise$")
        self.assertRegex(rows["offer.unpinned/p99"],
                         r"2911\.0 +5822\.0 +2\.000 .* slower$")
        self.assertTrue(rows["offer.unpinned/p99.9"].endswith(
            "no difference beyond noise"))
        self.assertNotIn("switch/p50", rows)  # no probe ran there

        without = self.write("without.json", result())
        self.assertEqual(self.rows(self.compare(without, new))[
            "offer.unpinned/p99"],
            "offer.unpinned/p99     only in NEW: not compared")

    def test_many_results_each_in_a_column_against_the_base(self):
        base = self.write("base.json", result(probe=PROBE))
        faster = self.write("faster.json", result(
            offer=[0.8 * v for v in OFFER], kernel="6.18", probe=PROBE))
        same = self.write("same.json", result(switch=None))
        text = compare.compare_many(
            compare.load(base), base,
            [(path, compare.load(path)) for path in (faster, same)])
        self.assertIn(f"BASE {base}\n[1]  {faster}\n[2]  {same}\n", text)
        self.assertIn("what differs from BASE\n"
                      "  [1] machine.kernel: 6.1 -> 6.18\n"
                      "  [2] nothing: the same machine and build", text)
        self.assertIn("  [2]: measured without warnings", text)
        rows = self.rows(text)
        columns = [c.strip() for c in rows["offer.unpinned"].split(" | ")]
        self.assertRegex(columns[0], r"ns per yield +1000\.0$")
        self.assertRegex(columns[1], r"^800\.0 +0\.800 +\[.*\] faster$")
        self.assertRegex(columns[2],
                         r"^1000\.0 +1\.000 +\[.*\] no difference beyond "
                         "noise$")
        switch = [c.strip() for c in rows["switch"].split(" | ")]
        self.assertEqual(switch[2], "not here")
        p50 = [c.strip() for c in rows["offer.unpinned/p50"].split(" | ")]
        self.assertEqual(p50[2], "not here")
        self.assertTrue(p50[1].endswith("no difference beyond noise"))

    def test_a_percentile_of_0_is_kept_but_not_compared(self):
        # A counter of 100 ns ticks can read a short interval as 0.
        zero = probe_runs([0, 0, 0, 0, 0], [2900, 2950, 2880, 2911, 2930],
                          [29000, 31000, 30500, 28000, 29900])
        with_zero = self.write("zero.json", result(probe=zero))
        without = self.write("ok.json", result(probe=PROBE))
        for old, new in ((with_zero, without), (without, with_zero)):
            with self.subTest(old=old):
                rows = self.rows(self.compare(old, new))
                self.assertEqual(rows["offer.unpinned/p50"],
                                 "offer.unpinned/p50     a value of 0: not "
                                 "compared")
                self.assertTrue(rows["offer.unpinned/p99"].endswith(
                    "no difference beyond noise"))
        text = compare.compare_many(
            compare.load(without), without,
            [(with_zero, compare.load(with_zero)),
             (without, compare.load(without))])
        p50 = [c.strip() for c in self.rows(text)[
            "offer.unpinned/p50"].split(" | ")]
        self.assertEqual(p50[1], "a value of 0: not compared")
        self.assertRegex(p50[2], r"^1440\.0 +1\.000 +\[.*\] no difference "
                                 "beyond noise$")

    def test_the_many_results_columns_line_up(self):
        base = self.write("base.json", result(probe=PROBE))
        others = [self.write("a.json", result(switch=None)),
                  self.write("b.json", result(probe=PROBE))]
        text = compare.compare_many(compare.load(base), base, [
            (path, compare.load(path)) for path in others])
        table = text.split("\n\n")[-1].splitlines()
        bars = {tuple(i for i, c in enumerate(row) if c == "|")
                for row in table}
        # Every row, its word cells ("not here") too, puts its bars where
        # the header does (the last cell's text may end early).
        header = tuple(i for i, c in enumerate(table[0]) if c == "|")
        self.assertEqual(len(header), 2)
        for row in bars:
            self.assertEqual(row, header[:len(row)], text)

    def test_what_cannot_be_compared_is_one_clear_line(self):
        good = self.write("good.json", result())
        cases = {
            "missing": (os.path.join(self.folder.name, "none.json"),
                        "none.json: no such file"),
            "not JSON": (self.write("text.json", "offer 1000 ns\n"),
                         "text.json: not JSON"),
            "not ours": (self.write("other.json", {"benchmarks": []}),
                         "other.json: not a result of bench/run.py --json"),
            "no scenarios": (self.write("empty.json",
                                        dict(result(), scenarios={})),
                             "empty.json: a result with no scenarios"),
            "no runs": (self.write("noruns.json", result(offer=[])),
                        "noruns.json: scenario offer.unpinned has no runs"),
            "true as a run": (
                self.write("true.json", result(offer=[1000.0, True])),
                "true.json: scenario offer.unpinned has a run that is not "
                "a time above zero"),
            "a run of 0": (self.write("zero.json", result(offer=[0, 1.0])),
                           "zero.json: scenario offer.unpinned has a run"),
            "a negative run": (
                self.write("negative.json", result(offer=[1.0, -1.0])),
                "negative.json: scenario offer.unpinned has a run"),
            "a text run": (self.write("textrun.json", result(offer=["1000"])),
                           "textrun.json: scenario offer.unpinned has a run"),
            "infinity": (self.write("inf.json", '{"runner": {"kind": "'
                                    + compare.KIND + '", "format": '
                                    + str(compare.FORMAT) + '}, "scenarios":'
                                    ' {"a": {"runs": [Infinity]}}}'),
                         "inf.json: scenario a has a run that is not"),
            "bad probe": (self.write("probe.json", result(
                probe=probe_runs([1440], [True], [29000]))),
                "probe.json: scenario offer.unpinned has probe runs "
                "without the percentiles of one yield"),
            "bad warnings": (self.write("warn.json",
                                        dict(result(), warnings=["busy"])),
                             "warn.json: its warnings are not a list"),
            "older runner": (self.write("old.json", result(fmt=1)),
                             "of the runner's format 1"),
            "first runner": (self.write("first.json",
                                        {"machine": {}, "fidelity": {}}),
                             "first.json: written by an earlier runner"),
        }
        for what, (path, message) in cases.items():
            with self.subTest(what):
                with self.assertRaises(compare.BadResult) as raised:
                    self.compare(path, good)
                self.assertIn(message, str(raised.exception))
                self.assertNotIn("\n", str(raised.exception))

    def test_the_command_leaves_out_what_it_cannot_compare_with_many(self):
        good = self.write("good.json", result())
        other = self.write("other.json", result(kernel="6.18"))
        broken = self.write("broken.json", "{")
        older = self.write("older.json", result(fmt=1))
        command = [sys.executable, os.path.join(BENCH, "run.py"), "compare"]
        run = subprocess.run(command + [good, broken, other, older],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr.splitlines(), [
            f"compare: {broken}: not JSON, so not a result of bench/run.py "
            "--json: left out",
            f"compare: {good} is of the runner's format {compare.FORMAT} "
            f"and {older} of format 1: run both with the same runner: "
            "left out"])
        self.assertIn(f"[1]  {other}\n", run.stdout)
        self.assertNotIn("[2]", run.stdout)

        run = subprocess.run(command + [good, broken, older],
                             capture_output=True, text=True)
        self.assertNotEqual(run.returncode, 0)
        self.assertEqual(run.stdout, "")
        self.assertTrue(run.stderr.endswith(
            f"compare: no result left to compare with {good}\n"))

    def test_the_command_fails_with_its_message_not_a_traceback(self):
        good = self.write("good.json", result())
        run = subprocess.run(
            [sys.executable, os.path.join(BENCH, "run.py"), "compare", good,
             os.path.join(self.folder.name, "none.json")],
            capture_output=True, text=True)
        self.assertNotEqual(run.returncode, 0)
        self.assertEqual(run.stdout, "")
        self.assertRegex(run.stderr, r"\Acompare: .*none\.json: no such file\n\Z")


if __name__ == "__main__":
    unittest.main()
