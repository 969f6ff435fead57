"""The runner's compare: its output for two sides and for many, the rounds
as units where too few sessions give their noise and the sessions where
enough do, each kind of row with its own session band, verdicts a user can act on (a practical
threshold, centres that agree with the ratio, intervals in words where no
number would help), and a clear one-line error for what it cannot
compare."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                     "bench")
sys.path.insert(0, BENCH)
from runner.verdict import compare  # noqa: E402
from runner.present import compare_report  # noqa: E402
from runner import formatting  # noqa: E402
from runner.storage import history  # noqa: E402
from runner.measure import machine  # noqa: E402
from runner.results import result  # noqa: E402
import standins  # noqa: E402,F401  (the tests' own history)

SAME, SLOWER = "no difference beyond noise", "slower"
WITHIN = "within session noise"
DESCRIBED = "described only, not judged between sessions"

# Six rounds of two runs each, spread ±1% about 1000 ns.
OFFER = [1000.0, 1010.0, 990.0, 1005.0, 995.0, 1002.0, 998.0, 1003.0, 997.0,
         1008.0, 992.0, 1000.0]
SWITCH = [4900.0, 4950.0, 4880.0, 4920.0, 4890.0, 4910.0, 4930.0, 4905.0,
          4915.0, 4925.0, 4895.0, 4900.0]


def runs(values, per_round=2):
    return [{"value": v, "round": i // per_round, "t": float(i)}
            for i, v in enumerate(values)]


def probe_runs(p50, p99, p999, samples=200000):
    """The probe's runs of a scenario, one a round, with these
    percentiles."""
    return {"runs": [{"round": k, "t": 0.0, "yield": {
        "samples": samples, "p50_ns": a, "p99_ns": b, "p99.9_ns": c,
        "buckets": [[a, a, samples]]}}
        for k, (a, b, c) in enumerate(zip(p50, p99, p999))]}


def waiting_runs(waited, wait_ns, samples=360):
    """The probe's runs of a scenario whose yields return at once (at 400
    ns) or wait a slice: one a round, `waited` of the `samples` yields
    waiting `wait_ns` each."""
    return {"runs": [{"round": k, "t": 0.0, "yield": {
        "samples": samples, "p50_ns": 400, "p99_ns": wait,
        "p99.9_ns": wait, "buckets": [[400, 400, samples - n],
                                      [wait, wait, n]]}}
        for k, (n, wait) in enumerate(zip(waited, wait_ns))]}


def call_pairs(yields, calls):
    """The null system call's pairs with Quorvel, two a round."""
    return {"count": 300000, "pairs": [
        {"round": i // 2, "t": float(i), "first": "quorvel", "quorvel": q,
         "call": c} for i, (q, c) in enumerate(zip(yields, calls))]}


PROBE = probe_runs([1440, 1447, 1431, 1455, 1439, 1442],
                   [2900, 2950, 2880, 2911, 2930, 2905],
                   [29000, 31000, 30500, 28000, 29900, 30100])


def plain_result(offer=OFFER, switch=SWITCH, kernel="6.1", fmt=result.FORMAT,
           warnings=(), probe=None, label=None):
    found = {"offer.unpinned": {"unit": "ns per yield", "runs": runs(offer)}}
    if probe is not None:
        found["offer.unpinned"]["probe"] = probe
    if switch is not None:
        found["switch"] = {"unit": "ns per hand-over", "runs": runs(switch)}
    found = {"runner": {"kind": result.KIND, "format": fmt},
             "platform": "linux", "machine": {"kernel": kernel},
             "build": {"version": "1.0.0"}, "scenarios": found,
             "warnings": [{"about": a, "text": t} for a, t in warnings]}
    if label:
        found["label"] = label
    return found


def scaled(factor, values=OFFER):
    return [factor * v for v in values]


def table_of(text):
    """The lines of compare's table, its header first: the block of lines
    that begins with it, up to the line that says what it left out."""
    block = next(b for b in text.split("\n\n")
                 if b.startswith("scenario "))
    return [line for line in block.splitlines()
            if not line.startswith("not shown (")]


class Files(unittest.TestCase):
    """Result files written to a folder of the test's own."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def write(self, name, content):
        path = os.path.join(self.folder.name, name)
        with open(path, "w") as f:
            f.write(content if isinstance(content, str)
                    else json.dumps(content))
        return path

    def rows(self, text):
        """{scenario: its row} from compare's table."""
        return {row.split()[0]: row for row in table_of(text)[1:]}


class CompareTest(Files):
    def compare(self, old, new, **options):
        """compare's text for two sides, each a file or files joined by
        commas, loaded as the runner loads them."""
        return compare_report.text_of(result.load_side(old),
                               result.load_side(new), **options)

    def test_a_result_against_itself_differs_in_nothing(self):
        path = self.write("a.json", plain_result())
        text = self.compare(path, path)
        self.assertIn("what differs\n  NEW nothing recorded differs: one "
                      "setup", text)
        rows = self.rows(text)
        self.assertEqual(set(rows), {"offer.unpinned", "switch"})
        for row in rows.values():
            self.assertIn(" 1.000 ", row)
            self.assertTrue(row.endswith(SAME), row)

    def test_the_span_of_the_noises_sessions_in_words(self):
        start = "2026-12-16T05:31:00Z"
        for last, words in (("2026-12-16T05:31:29Z", "0 min"),
                            ("2026-12-16T06:30:00Z", "59 min"),
                            ("2026-12-16T06:31:00Z", "1 h 0 min"),
                            ("2026-12-18T05:30:00Z", "47 h 59 min"),
                            ("2026-12-18T05:31:00Z", "2.0 days"),
                            ("2026-12-25T17:31:00Z", "9.5 days")):
            with self.subTest(last=last):
                self.assertEqual(formatting.duration(start, last), words)

    def test_one_session_a_side_a_change_must_clear_the_session_noise(self):
        old = self.write("old.json", plain_result())
        band = compare.SESSION_BANDS["yield"]
        inside = 1 + 0.6 * band
        cases = [(1.5, SLOWER, r"1000\.0 +1500\.0 +1\.500 +\[1\.4\d\d, "
                               r"1\.5\d\d\]  +band 6%  slower$"),
                 (inside, WITHIN, rf"{inside:.3f} .* within session noise$"),
                 (1.0, SAME, r"1\.000 .* no difference beyond noise$")]
        for factor, verdict, row in cases:
            with self.subTest(factor=factor):
                new = self.write("new.json", plain_result(offer=scaled(factor),
                                                    kernel="6.18"))
                text = self.compare(old, new)
                self.assertIn("what differs\n  NEW machine.kernel: 6.1 -> "
                              "6.18\n", text)
                self.assertIn("verdicts: too few sessions of these setups "
                              "to learn their noise from (fewer than 4 "
                              "degrees of freedom), so the rounds of each "
                              "side's sessions give each interval, and a "
                              "change must also clear the noise between "
                              "sessions of one machine, a band for each kind "
                              f"of row: Quorvel's figure ±{band * 100:g}%",
                              text)
                self.assertRegex(self.rows(text)["offer.unpinned"], row)
                self.assertTrue(self.rows(text)["switch"].endswith(SAME))

    def test_the_session_noise_can_be_set(self):
        old = self.write("old.json", plain_result())
        new = self.write("new.json", plain_result(offer=scaled(1.15)))
        for noise, verdict in ((0.1, SLOWER), (0.25, WITHIN), (0.0, SLOWER),
                               (None, "described only, not judged between "
                                      "sessions")):
            with self.subTest(noise=noise):
                bands = dict(compare.SESSION_BANDS, **{"yield": noise})
                self.assertTrue(self.rows(self.compare(
                    old, new, bands=bands))["offer.unpinned"].endswith(
                        verdict))

    def test_several_sessions_a_side_are_the_units(self):
        # Sessions of one setting lie up to 14% apart, each steady within.
        levels = [1.0, 1.1, 0.96]
        old = ",".join(self.write(f"a{i}.json", plain_result(offer=scaled(level)))
                       for i, level in enumerate(levels))
        again = ",".join(self.write(f"b{i}.json", plain_result(
            offer=scaled(level))) for i, level in enumerate([1.05, 0.97,
                                                             1.08]))
        # What is slower need not be labelled: each side is a group of
        # its own, whatever its sessions recorded.
        slower = ",".join(self.write(f"c{i}.json", plain_result(
            offer=scaled(1.4 * level)))
            for i, level in enumerate(levels))
        text = self.compare(old, again)
        self.assertIn("(3 sessions)", text)
        self.assertIn("noise: for each row the spread of its sessions' "
                      "centres about their group's mean within a boot (each "
                      "side a group, and the history's sessions of each "
                      "setup): up to 6 sessions, from the sessions compared "
                      "alone", text)
        self.assertTrue(self.rows(text)["offer.unpinned"].endswith(SAME))
        unlabelled = self.compare(old, slower)
        self.assertIn("NEW nothing recorded differs", unlabelled)
        self.assertTrue(self.rows(unlabelled)["offer.unpinned"].endswith(
            SLOWER))
        # The two sessions furthest apart, alone, are within a session
        # band of 20%: what the rounds show of each is far narrower.
        self.assertTrue(self.rows(self.compare(
            old.split(",")[1], old.split(",")[2], bands={"yield": 0.2}))[
                "offer.unpinned"].endswith(WITHIN))

    def test_what_differs_within_a_side_is_said(self):
        old = ",".join([self.write("a.json", plain_result()),
                        self.write("b.json", plain_result(kernel="6.2"))])
        self.assertIn("  OLD b.json, within its side: machine.kernel: 6.1 -> "
                      "6.2\n", self.compare(old, old))

    def test_only_the_warnings_that_bear_on_the_rows_briefly(self):
        # The switch is only in OLD, so not compared: its warning is left
        # out.
        old = self.write("old.json", plain_result(warnings=[
            ("machine", "the machine's speed moved by 18% during the run: "
                        "a yield took 18% longer ..."),
            ("switch", "too unsteady to quote (CV 9%): other work"),
            ("offer.unpinned", "too unsteady to quote (CV 7%): other work"),
            ("fidelity", "Quorvel's rate is 0.97 of the reference loop's: "
                         "something")]))
        new = self.write("new.json", plain_result(switch=None))
        self.assertIn(
            "\n\nwarnings that bear on these rows\n"
            "  OLD old.json: machine: the machine's speed moved by 18% "
            "during the run\n"
            "  OLD old.json: offer.unpinned: too unsteady to quote (CV 7%)\n"
            "  OLD old.json: fidelity: Quorvel's rate is 0.97 of the "
            "reference loop's\n\n", self.compare(old, new))
        self.assertIn("warnings that bear on these rows\n  none\n",
                      self.compare(new, new))

    def test_a_scenario_on_one_side_only_is_named_not_compared(self):
        old = self.write("old.json", plain_result(switch=None))
        new = self.write("new.json", plain_result())
        self.assertEqual(self.rows(self.compare(old, new))["switch"],
                         "switch                   only in NEW: not compared")

    def test_scenarios_in_different_units_are_named_not_compared(self):
        old = self.write("old.json", plain_result())
        other = plain_result()
        other["scenarios"]["switch"]["unit"] = "ns per yield"
        new = self.write("new.json", other)
        self.assertEqual(self.rows(self.compare(old, new))["switch"],
                         "switch                   measured in ns per hand-over"
                         " and in ns per yield: not compared")

    def test_percentiles_of_one_yield_compared_as_the_medians_are(self):
        slower_tail = probe_runs(
            [1440, 1447, 1431, 1455, 1439, 1442],
            [5800, 5900, 5760, 5822, 5860, 5810],
            [29000, 31000, 30500, 28000, 29900, 30100])
        old = self.write("old.json", plain_result(probe=PROBE))
        new = self.write("new.json", plain_result(probe=slower_tail))
        rows = self.rows(self.compare(old, new))
        self.assertRegex(rows["offer.unpinned/p50"],
                         r"^offer.unpinned/p50 +ns, one yield +1442\.3 +"
                         r"1442\.3 +1\.000 .* no difference beyond noise$")
        self.assertRegex(rows["offer.unpinned/p99"],
                         r"2912\.6 +5825\.2 +2\.000 .* slower$")
        self.assertTrue(rows["offer.unpinned/p99.9"].endswith(SAME))
        self.assertNotIn("switch/p50", rows)  # no probe ran there

        without = self.write("without.json", plain_result())
        self.assertEqual(self.rows(self.compare(without, new))[
            "offer.unpinned/p99"],
            "offer.unpinned/p99       only in NEW: not compared")

    def test_a_percentile_the_runs_cannot_place_is_not_compared(self):
        # 300 yields a run place p50 (20 needed), not p99 (1,000).
        few = probe_runs([1440] * 6, [4.0e6] * 6, [4.0e6] * 6, samples=300)
        old = self.write("old.json", plain_result(probe=few))
        new = self.write("new.json", plain_result(probe=PROBE))
        rows = self.rows(self.compare(old, new))
        self.assertTrue(rows["offer.unpinned/p50"].endswith(SAME))
        for p in ("p99", "p99.9"):
            self.assertEqual(rows[f"offer.unpinned/{p}"],
                             f"{'offer.unpinned/' + p:24} too few yields to "
                             "place it: not compared")

    def test_a_percentile_of_0_is_kept_but_not_compared(self):
        # A counter of 100 ns ticks can read a short interval as 0.
        zero = probe_runs([0] * 6, [2900] * 6, [29000] * 6)
        with_zero = self.write("zero.json", plain_result(probe=zero))
        without = self.write("ok.json", plain_result(probe=PROBE))
        for old, new in ((with_zero, without), (without, with_zero)):
            with self.subTest(old=old):
                rows = self.rows(self.compare(old, new))
                self.assertEqual(rows["offer.unpinned/p50"],
                                 "offer.unpinned/p50       a value not above "
                                 "0: not compared")

    def test_many_sides_each_in_a_column_against_the_base(self):
        base = self.write("base.json", plain_result(probe=PROBE))
        faster = self.write("faster.json", plain_result(
            offer=scaled(0.5), kernel="6.18", probe=PROBE))
        same = self.write("same.json", plain_result(switch=None))
        text = compare_report.text_of_many(result.load_side(base), [
            result.load_side(path) for path in (faster, same)])
        self.assertIn(f"BASE {base}\n[1]  {faster}\n[2]  {same}\n", text)
        self.assertIn("what differs from BASE\n"
                      "  [1] machine.kernel: 6.1 -> 6.18\n"
                      "  [2] scenarios: [offer.unpinned, switch] -> "
                      "[offer.unpinned]\n", text)
        rows = self.rows(text)
        columns = [c.strip() for c in rows["offer.unpinned"].split(" | ")]
        self.assertRegex(columns[0], r"ns per yield +1000\.0$")
        self.assertRegex(columns[1], r"^500\.0 +0\.500 +\[.*\] faster$")
        self.assertRegex(columns[2], r"^1000\.0 +1\.000 +\[.*\] no difference "
                                     "beyond noise$")
        self.assertEqual([c.strip() for c in rows["switch"].split(" | ")][2],
                         "not here")

    def test_the_columns_line_up_whatever_the_figures(self):
        # A ratio's interval of thousands is written short, so that every
        # row puts its bars where the header does.
        wild = [1.0, 1e4, 5.0, 2e3, 10.0, 1e5, 2.0, 3e3, 7.0, 4e4, 1.0, 9e3]
        base = self.write("base.json", plain_result(probe=PROBE))
        others = [self.write("a.json", plain_result(switch=None)),
                  self.write("b.json", plain_result(offer=wild, probe=PROBE))]
        for text in (compare_report.text_of_many(
                result.load_side(base),
                [result.load_side(p) for p in others]),):
            table = table_of(text)
            header = tuple(i for i, c in enumerate(table[0]) if c == "|")
            self.assertEqual(len(header), 2)
            for row in table:
                bars = tuple(i for i, c in enumerate(row) if c == "|")
                self.assertEqual(bars, header[:len(bars)], text)
        two = table_of(self.compare(base, others[1]))
        verdict_at = two[0].index("verdict")
        for row in two[1:]:
            self.assertIn(row[verdict_at:].split()[0],
                          ("no", "slower", "faster", "within", "below"), row)

    def test_what_cannot_be_compared_is_one_clear_line(self):
        good = self.write("good.json", plain_result())
        cases = {
            "missing": (os.path.join(self.folder.name, "none.json"),
                        "none.json: no such file"),
            "not JSON": (self.write("text.json", "offer 1000 ns\n"),
                         "text.json: not JSON"),
            "not ours": (self.write("other.json", {"benchmarks": []}),
                         "other.json: not a result of bench/run.py --json"),
            "no scenarios": (self.write("empty.json",
                                        dict(plain_result(), scenarios={})),
                             "empty.json: a result with no scenarios"),
            "no runs": (self.write("noruns.json", plain_result(offer=[])),
                        "noruns.json: scenario offer.unpinned has no runs"),
            "true as a run": (
                self.write("true.json", plain_result(offer=[1000.0, True])),
                "true.json: scenario offer.unpinned has a run that is not "
                "a time above zero in a round"),
            "a run of 0": (self.write("zero.json", plain_result(offer=[0, 1.0])),
                           "zero.json: scenario offer.unpinned has a run"),
            "a negative run": (
                self.write("negative.json", plain_result(offer=[1.0, -1.0])),
                "negative.json: scenario offer.unpinned has a run"),
            "a text run": (self.write("textrun.json", plain_result(offer=["1000"])),
                           "textrun.json: scenario offer.unpinned has a run"),
            "a run without a round": (
                self.write("noround.json", dict(plain_result(), scenarios={
                    "a": {"runs": [{"value": 1.0}]}})),
                "noround.json: scenario a has a run"),
            "a run of a number": (
                self.write("number.json", dict(plain_result(), scenarios={
                    "a": {"runs": [1000.0]}})),
                "number.json: scenario a has a run"),
            "infinity": (self.write("inf.json", '{"runner": {"kind": "'
                                    + result.KIND + '", "format": '
                                    + str(result.FORMAT) + '}, "scenarios":'
                                    ' {"a": {"runs": [{"value": Infinity, '
                                    '"round": 0}]}}}'),
                         "inf.json: scenario a has a run that is not"),
            "bad probe": (self.write("probe.json", plain_result(
                probe=probe_runs([1440], [True], [29000]))),
                "probe.json: scenario offer.unpinned has probe runs "
                "without the percentiles of one yield"),
            "a probe run of no yields": (self.write(
                "empty_probe.json",
                plain_result(probe=probe_runs([1440], [2900], [29000], samples=0))),
                "empty_probe.json: scenario offer.unpinned has probe runs "
                "without"),
            "bad warnings": (self.write("warn.json",
                                        dict(plain_result(), warnings=["busy"])),
                             "warn.json: its warnings are not a list"),
            "a later runner": (self.write("later.json", plain_result(fmt=9)),
                               "later.json: of the runner's format 9, not"),
            "the first runner, with no runs": (
                self.write("first.json", {"machine": {}, "fidelity": {}}),
                "first.json: a result with no scenarios"),
        }
        for what, (path, message) in cases.items():
            with self.subTest(what):
                with self.assertRaises(result.BadResult) as raised:
                    self.compare(path, good)
                self.assertIn(message, str(raised.exception))
                self.assertNotIn("\n", str(raised.exception))

    def test_the_command_leaves_out_what_it_cannot_compare_with_many(self):
        good = self.write("good.json", plain_result())
        other = self.write("other.json", plain_result(kernel="6.18"))
        broken = self.write("broken.json", "{")
        older = self.write("older.json", plain_result(fmt=9))
        command = [sys.executable, os.path.join(BENCH, "run.py"), "compare"]
        run = subprocess.run(command + [good, broken, other, older],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(len(run.stderr.splitlines()), 2, run.stderr)
        self.assertTrue(run.stderr.startswith(
            f"run.py: {broken}: not JSON, so not a result of bench/run.py "
            "--json: left out\n"))
        self.assertIn(f"run.py: {older}: of the runner's format 9",
                      run.stderr)
        self.assertIn(f"[1]  {other}\n", run.stdout)
        self.assertNotIn("[2]", run.stdout)

        run = subprocess.run(command + [good, broken, older],
                             capture_output=True, text=True)
        self.assertNotEqual(run.returncode, 0)
        self.assertEqual(run.stdout, "")
        self.assertTrue(run.stderr.endswith(
            f"run.py: no result left to compare with {good}\n"))

    def test_the_command_takes_sessions_and_a_noise(self):
        # Three sessions a side that lie up to 10% apart, their sides 7%:
        # their own spread is the noise (4 degrees of freedom), and the
        # band plays no part.
        a = [self.write(f"a{i}.json", plain_result(offer=scaled(level)))
             for i, level in enumerate((1.0, 1.1, 1.05))]
        b = [self.write(f"b{i}.json", plain_result(offer=scaled(level),
                                             label="b"))
             for i, level in enumerate((1.15, 1.05, 1.18))]
        command = [sys.executable, os.path.join(BENCH, "run.py"), "compare",
                   ",".join(a), ",".join(b)]
        for extra in ([], ["--session-noise", "1%"], ["--session-noise",
                                                      "10%"]):
            with self.subTest(extra=extra):
                run = subprocess.run(command + extra, capture_output=True,
                                     text=True)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn("(3 sessions)", run.stdout)
                self.assertTrue(self.rows(run.stdout)[
                    "offer.unpinned"].endswith(SAME), run.stdout)
        # Two against one, 1 degree of freedom: the rounds of both and the
        # band, as for one a side (the two's own spread would make a
        # factor of 13 of it).
        for pair, noise, verdict in (((a[0], b[0]), "10%", SLOWER),
                                     ((",".join(a[:2]), b[0]), "10%", WITHIN),
                                     ((",".join(a[:2]), b[0]), "1%",
                                      SLOWER)):
            with self.subTest(pair=pair, noise=noise):
                run = subprocess.run(command[:-2] + [*pair, "--session-noise",
                                                     noise],
                                     capture_output=True, text=True)
                row = self.rows(run.stdout)["offer.unpinned"]
                self.assertTrue(row.endswith(verdict), run.stdout)
                self.assertIn(f"band {noise}", row)
        for bad in ("-1", "x", "1e9"):
            with self.subTest(bad=bad):
                run = subprocess.run(command + ["--session-noise", bad],
                                     capture_output=True, text=True)
                self.assertEqual(run.returncode, 2)
                self.assertIn("not a share such as 0.25 or 25%", run.stderr)

    def test_the_command_fails_with_its_message_not_a_traceback(self):
        good = self.write("good.json", plain_result())
        run = subprocess.run(
            [sys.executable, os.path.join(BENCH, "run.py"), "compare", good,
             os.path.join(self.folder.name, "none.json")],
            capture_output=True, text=True)
        self.assertNotEqual(run.returncode, 0)
        self.assertEqual(run.stdout, "")
        self.assertRegex(run.stderr,
                         r"\Arun\.py: .*none\.json: no such file\n\Z")


def levelled(level, values=OFFER):
    return [level * v for v in values]


class CorrectionTest(unittest.TestCase):
    def test_a_row_that_moves_alone_pays_for_the_others(self):
        # Forty judged rows, each called at 99% (p 0.008): one that moves
        # alone among rows of p 0.5 is chance among them; many that move
        # together stay called.  A row that was not called keeps its
        # verdict, and a described one takes no part.
        def cells(ps):
            return [{"verdict": "slower" if p < 0.01 else SAME, "p": p}
                    for p in ps]
        cases = [([0.008] + [0.5] * 39, compare.CHANCE, 40),
                 ([0.008] * 20 + [0.5] * 20, SLOWER, 40),
                 ([0.008] + [0.5] * 3, SLOWER, 4)]
        for ps, verdict, judged in cases:
            with self.subTest(rows=len(ps), moved=ps.count(0.008)):
                found = cells(ps) + [{"verdict": compare.DESCRIBED,
                                      "p": 0.001}]
                self.assertEqual(compare.correct(found), judged)
                self.assertEqual(found[0]["verdict"], verdict)
                self.assertEqual(found[-2]["verdict"], SAME)
                self.assertEqual(found[-1]["verdict"], compare.DESCRIBED)
                self.assertGreaterEqual(found[0]["p_adjusted"], 0.008)


class VerdictsUsersCanActOnTest(Files):
    """What compare says of real sessions' kinds of rows: rows a run could
    not place among several results, changes too small to matter, a side of
    few sessions, percentiles that fell in one bucket, a yield that either
    returns at once or waits, the null system call's rows."""

    def test_many_results_with_rows_the_runs_cannot_place(self):
        # The slice's probe runs hold 300 yields: no p99 or p99.9.  With a
        # base and two others, every column says so.
        few = probe_runs([1440] * 6, [4.0e6] * 6, [4.0e6] * 6, samples=300)
        paths = [self.write(f"{name}.json", plain_result(probe=few))
                 for name in ("base", "a", "b")]
        run = subprocess.run([sys.executable, os.path.join(BENCH, "run.py"),
                              "compare", *paths, "--all"],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        row = self.rows(run.stdout)["offer.unpinned/p99"]
        self.assertEqual(row.count("too few yields to place it"), 2, row)

    def test_a_change_below_the_threshold_is_said_so(self):
        # Three sessions a side, steady to 0.05%, 0.3% apart: sure, and too
        # small to act on.
        a = ",".join(self.write(f"a{i}.json", plain_result(
            offer=levelled(level))) for i, level in enumerate(
                (1.0, 1.0005, 0.9995)))
        b = ",".join(self.write(f"b{i}.json", plain_result(
            offer=levelled(1.003 * level), label="b"))
            for i, level in enumerate((1.0, 1.0005, 0.9995)))
        text = compare_report.text_of(result.load_side(a),
                               result.load_side(b))
        self.assertTrue(self.rows(text)["offer.unpinned"].endswith(
            "below 1%"), text)
        lower = compare_report.text_of(result.load_side(a),
                                result.load_side(b), threshold=0.002)
        self.assertTrue(self.rows(lower)["offer.unpinned"].endswith(SLOWER))
        run = subprocess.run([sys.executable, os.path.join(BENCH, "run.py"),
                              "compare", a, b, "--threshold", "0.2%"],
                             capture_output=True, text=True)
        self.assertTrue(self.rows(run.stdout)["offer.unpinned"].endswith(
            SLOWER), run.stdout + run.stderr)

    def test_too_few_sessions_to_learn_from_are_judged_by_the_bands(self):
        # Sessions a side, and whether the bands judge them: below 4
        # degrees of freedom (the sessions less one a side).
        levels = (1.0, 1.1, 0.95, 1.05)
        files = [self.write(f"a{i}.json", plain_result(offer=levelled(level)))
                 for i, level in enumerate(levels)]
        others = [self.write(f"b{i}.json", plain_result(
            offer=levelled(level), label="b")) for i, level in
            enumerate(levels)]
        for (n_a, n_b), banded in (((2, 1), True), ((2, 2), True),
                                   ((4, 1), True), ((3, 2), True),
                                   ((3, 3), False), ((4, 2), False)):
            with self.subTest(sides=(n_a, n_b)):
                text = compare_report.text_of(
                    result.load_side(",".join(files[:n_a])),
                    result.load_side(",".join(others[:n_b])))
                self.assertEqual("verdicts: too few sessions" in text, banded,
                                 text)
                self.assertEqual("band 6%" in self.rows(text)[
                    "offer.unpinned"], banded, text)

    def test_sessions_that_agree_exactly_give_no_interval(self):
        # A p50 that fell in the same bucket in both sessions of a side.
        same_bucket = probe_runs([184] * 6, [2900] * 6, [29000] * 6)
        other = probe_runs([185] * 6, [2900] * 6, [29000] * 6)
        # Three sessions a side (their other rows differ): 4 degrees of
        # freedom, and a spread of 0.
        a = ",".join(self.write(f"a{i}.json", plain_result(
            probe=same_bucket, offer=levelled(level)))
            for i, level in enumerate((1.0, 1.1, 0.95)))
        b = ",".join(self.write(f"b{i}.json", plain_result(
            probe=other, offer=levelled(level), label="b"))
            for i, level in enumerate((1.0, 1.1, 0.95)))
        row = self.rows(compare_report.text_of(result.load_side(a),
                                        result.load_side(b)))[
            "offer.unpinned/p50"]
        self.assertRegex(row, r" - +±0\.0% +no interval: not judged$")

    def test_the_centres_point_the_way_the_ratio_does(self):
        # The medians of all runs say NEW is slower (1200 against 1000),
        # the rounds' geometric means that it is faster (1200 against
        # 1348): the centres printed are the latter.
        old = [1000.0] * 7 + [2000.0] * 5
        new = [1200.0, 1201.0] * 6
        text = compare_report.text_of(
            result.load_side(self.write("old.json", plain_result(offer=old))),
            result.load_side(self.write("new.json", plain_result(offer=new))),
            bands=dict(compare.SESSION_BANDS, **{"yield": 0.0}))
        a, b, ratio = self.rows(text)["offer.unpinned"].split()[4:7]
        self.assertLess(float(ratio), 1.0)
        self.assertLess(float(b), float(a))

    def test_no_interval_in_exponent_form_or_as_zero(self):
        # Rounds that jump between a microsecond and half a millisecond.
        wild = [1.5e3, 1.5e3, 5e5, 5e5, 1.5e3, 1.5e3, 5e5, 5e5, 1.5e3,
                1.5e3, 1.5e3, 1.5e3]
        text = compare_report.text_of(
            result.load_side(self.write("a.json", plain_result(offer=wild))),
            result.load_side(self.write("b.json", plain_result(
                offer=list(reversed(wild))))))
        row = self.rows(text)["offer.unpinned"]
        self.assertIn("a factor of", row)
        self.assertNotRegex(row, r"e[+-]\d|0\.000")

    def test_a_yield_that_returns_at_once_or_waits_is_described_by_its_waits(
            self):
        # A slice's waits are judged; the rows of a yield saturated by
        # busy threads are the machine's load as much as the kernel's, and
        # are described alone.
        def waiting(name, waited, wait_ns):
            found = plain_result()
            found["scenarios"] = {name: {
                "unit": "ns per yield", "runs": runs([1.4e6] * 12),
                "probe": waiting_runs(waited, wait_ns)}}
            return found
        for name, same, doubled in (
                ("slice", SAME, SLOWER),
                ("saturated", DESCRIBED, DESCRIBED)):
            with self.subTest(name):
                old = self.write("old.json",
                                 waiting(name, [126] * 6, [4.0e6] * 6))
                new = self.write("new.json", waiting(
                    name, [125, 126, 127, 126, 125, 127], [8.0e6] * 6))
                rows = self.rows(compare_report.text_of(
                    result.load_side(old), result.load_side(new)))
                self.assertNotIn(f"{name}/p50", rows)
                self.assertEqual(rows[name].endswith(DESCRIBED),
                                 name == "saturated", rows[name])
                # A share of yields is held in points, its difference.
                self.assertRegex(rows[f"{name}/waited"],
                                 rf"^{name}/waited +share of yields +35\.0% "
                                 rf"+35\.0% +0\.0 pt .*{same}$")
                self.assertRegex(rows[f"{name}/wait"],
                                 rf"^{name}/wait +ns, one wait +4000000\.0 "
                                 rf"+8000000\.0 +2\.000 .*{doubled}$")

    def test_the_null_calls_rows_each_with_its_band(self):
        # The yield 25% slower, the call unchanged: the yield's own row
        # is within its band of 20%, its part beyond the call and the
        # yield in calls are not, with bands of their own.
        def called(level):
            found = plain_result(offer=levelled(1.2 * level))
            found["scenarios"]["offer.unpinned"]["null_call"] = call_pairs(
                [1200.0 * level * (1 + 0.002 * (i % 3)) for i in range(12)],
                [1000.0 * (1 + 0.004 * (i // 2 % 3) + 0.001 * (i % 2))
                 for i in range(12)])
            return found
        old = result.load_side(self.write("old.json", called(1.0)))
        new = result.load_side(self.write("new.json", called(1.25)))
        bands = dict(compare.SESSION_BANDS, **{
            "yield": 0.3, "call": 0.2, "beyond": 0.5, "calls": 0.1})
        rows = self.rows(compare_report.text_of(old, new, bands=bands))
        self.assertTrue(rows["offer.unpinned"].endswith(WITHIN))
        self.assertTrue(rows["offer.unpinned/call"].endswith(SAME))
        self.assertRegex(rows["offer.unpinned/beyond"],
                         r"ns beyond a call +19\d\.\d +49\d\.\d +2\.5\d\d .* "
                         r"slower$")
        self.assertRegex(rows["offer.unpinned/calls"],
                         r"null calls +1\.\d{3} +1\.\d{3} +1\.25\d .* "
                         r"slower$")
        bands["calls"] = None
        self.assertTrue(self.rows(compare_report.text_of(old, new, bands=bands))[
            "offer.unpinned/calls"].endswith("described only, not judged "
                                             "between sessions"))

    def test_a_band_for_one_kind_from_the_command_line(self):
        old = self.write("old.json", plain_result())
        new = self.write("new.json", plain_result(offer=levelled(1.15),
                                            switch=levelled(1.15, SWITCH)))
        command = [sys.executable, os.path.join(BENCH, "run.py"), "compare",
                   old, new]
        # 15% slower: beyond the yield's own band, within one of 25%.
        cases = [([], SLOWER, SLOWER),
                 (["--session-noise", "yield=25%"], WITHIN, WITHIN),
                 (["--session-noise", "25%", "--session-noise", "yield=10%"],
                  SLOWER, SLOWER),
                 (["--session-noise", "yield=none"],
                  "described only, not judged between sessions",
                  "described only, not judged between sessions")]
        for options, offer, switch in cases:
            with self.subTest(options=options):
                run = subprocess.run(command + options, capture_output=True,
                                     text=True)
                self.assertEqual(run.returncode, 0, run.stderr)
                rows = self.rows(run.stdout)
                self.assertTrue(rows["offer.unpinned"].endswith(offer),
                                rows["offer.unpinned"])
                self.assertTrue(rows["switch"].endswith(switch))
        run = subprocess.run(command + ["--session-noise", "yields=10%"],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 2)
        self.assertIn("no kind of row 'yields': the kinds are yield, "
                      "percentile", run.stderr)


class HistoryAndOutputsTest(Files):
    """compare with a history: the noise learned from this machine's
    sessions of the setups compared, @LABEL sides, and what it writes
    for a user and a CI job."""

    def session(self, k, label, level, key="m1"):
        found = plain_result(offer=scaled(level * (1 + 0.01 * (k % 3 - 1))))
        found["label"] = label
        found["machine"] = {"kernel": "6.1", "key": key}
        found["session"] = {"id": f"{label}{k}",
                            "start": f"2026-12-16T0{k}:00:00Z",
                            "end": f"2026-12-16T0{k}:01:00Z"}
        return found

    def test_the_noise_learned_from_the_history_and_what_is_written(self):
        base = [self.session(k, "base", 1.0) for k in range(6)]
        path = os.path.join(self.folder.name, "history.sqlite")
        with history.connect(path, write=True) as found:
            for document in base:
                found.record(document)
        old = self.write("old.json", base[0])
        new = self.write("new.json", self.session(7, "patched", 1.15))
        out = {name: os.path.join(self.folder.name, name)
               for name in ("c.json", "c.md")}
        command = [sys.executable, os.path.join(BENCH, "run.py"), "compare",
                   "--history", path, old, new, "--json", out["c.json"],
                   "--markdown", out["c.md"]]
        run = subprocess.run(command + ["--fail-on", "slower"],
                             capture_output=True, text=True)
        # 15% slower than sessions that lie 1% apart: called, one line
        # first, with the noise of six sessions of the setup.  (The switch
        # is the same in every session: no spread, not judged.)
        self.assertEqual(run.returncode, 3, run.stderr)
        first, *rest = run.stdout.splitlines()
        self.assertRegex(first, r"^slower: offer\.unpinned \+1\d% a yield; "
                                r"1 of 1 rows$")
        self.assertIn("noise: for each row the spread of its sessions' "
                      "centres about their group's mean within a boot (each "
                      "side a group, and the history's sessions of each "
                      "setup): up to 7 sessions over 7 h 0 min (2026-12-16 "
                      "00:00 to 2026-12-16 07:00 UTC), from this machine's "
                      "other sessions of the setups compared in the history "
                      "(5) and the sessions compared", run.stdout)
        self.assertRegex(self.rows(run.stdout)["offer.unpinned"],
                         r"  ±\d\.\d%  slower$")
        self.assertRegex(run.stdout, r"\nscenario +unit +base +patched "
                                     r"+NEW/OLD +99% interval +noise +"
                                     r"verdict\n")
        with open(out["c.json"]) as f:
            written = json.load(f)
        self.assertEqual(written["gist"], first)
        self.assertRegex(written["headline"],
                         r"^verdict: slower offer\.unpinned 1\.1\d\d "
                         r"\[1\.\d{3}, 1\.\d{3}\] \(1 of 1 judged row\)$")
        self.assertEqual([(c["row"], c["verdict"]) for c in written["called"]],
                         [("offer.unpinned", "slower")])
        self.assertEqual([s["name"] for s in written["sides"]],
                         ["base", "patched"])
        with open(out["c.md"]) as f:
            self.assertIn("| row | unit | base centre | patched centre | "
                          "NEW/OLD | 99% interval | noise | verdict |\n"
                          "| --- | --- | --- | --- | --- | --- | --- | --- |\n"
                          "| offer.unpinned | ns per yield | 990.0 | 1150.0 | "
                          "1.162 |", f.read())
        for fail_on, status in (("faster", 0), ("any", 3)):
            with self.subTest(fail_on=fail_on):
                self.assertEqual(subprocess.run(
                    command + ["--fail-on", fail_on], capture_output=True,
                    text=True).returncode, status)

    def test_a_side_of_a_label_from_the_history(self):
        path = os.path.join(self.folder.name, "history.sqlite")
        key = machine.describe().get("key")
        with history.connect(path, write=True) as found:
            for k in range(3):
                found.record(self.session(k, "a", 1.0, key))
                found.record(self.session(k + 3, "b", 1.0, key))
        run = subprocess.run(
            [sys.executable, os.path.join(BENCH, "run.py"), "compare",
             "--history", path, "@a", "@b"], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("OLD history:a0, history:a1, history:a2 (3 sessions)"
                      "  (label a)", run.stdout)
        missing = subprocess.run(
            [sys.executable, os.path.join(BENCH, "run.py"), "compare",
             "--history", path, "@a", "@c"], capture_output=True, text=True)
        self.assertEqual(missing.returncode, 1)
        self.assertEqual(missing.stderr, "run.py: @c: the history holds no "
                                         "whole session of label c on this "
                                         "machine\n")


FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                        "fixtures")
FIFTEEN = os.path.join(BENCH, "..", "..", "shared", "data", "fifteen-cpus")


class ManyCpusTest(Files):
    """What compare prints of a machine of many CPUs: as long as of two."""

    def text(self, path, *options):
        done = subprocess.run(
            [sys.executable, os.path.join(BENCH, "run.py"), "compare", path,
             path, *options], capture_output=True, text=True,
            stdin=subprocess.DEVNULL)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def test_a_session_of_fifteen_cpus_against_itself_gist_first(self):
        # A whole run of the sweep on a 15-CPU virtual machine.
        text = self.text(os.path.join(FIXTURES, "fifteen.json"))
        lines = text.splitlines()
        self.assertLess(len(lines), 60, text)
        self.assertTrue(lines[0].startswith("verdict: no change beyond "
                                            "noise in any of 38 judged"))
        table = table_of(text)
        # Each scenario's own figure, however it was judged; the rows that
        # say no more than it are counted in one line, and --all shows
        # them.
        self.assertEqual([row.split()[0] for row in table[1:]],
                         ["offer.unpinned", "offer.cpu0", "offer.cpu14",
                          "sweep", "switch", "slice", "saturated"])
        self.assertIn("\nnot shown (--all shows them): 32 rows with no "
                      "difference beyond noise, 18 rows described only or "
                      "without an interval, 4 rows not compared\n", text)
        every = table_of(self.text(os.path.join(FIXTURES, "fifteen.json"),
                                   "--all"))
        self.assertEqual(len(every), len(table) + 32 + 18 + 4)
        # The sides share their warnings, each said once.
        self.assertIn("\n  OLD fifteen.json, NEW fifteen.json: offer.cpu0: "
                      "too unsteady to quote", text)
        self.assertEqual(text.count("fifteen.json: machine:"), 1)

    def test_each_sides_cpus_that_lie_apart_in_one_line(self):
        # An idle session against one whose CPU 13 ran slower: compare
        # says which CPUs lie apart on each side, as a plain run does,
        # under its first line.
        idle = os.path.join(FIXTURES, "fifteen_switches.json")
        busy = os.path.join(FIXTURES, "fifteen.json")
        lines = self.text_of(idle, busy).splitlines()
        self.assertEqual(lines[1], "  CPUs that lie apart from the others, "
                         "round by round: OLD none | NEW CPU 13 +12.2% (its "
                         "null call as much slower: the whole CPU, not its "
                         "scheduler)")
        self.assertNotIn("lie apart", self.text_of(idle, idle))

    def text_of(self, *paths):
        done = subprocess.run(
            [sys.executable, os.path.join(BENCH, "run.py"), "compare",
             *paths], capture_output=True, text=True,
            stdin=subprocess.DEVNULL)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def test_an_older_session_of_fifteen_pinned_offers(self):
        # The runner before the sweep pinned an offer on every CPU: read
        # now, the first's and the last's stay offers, and all are the
        # sweep, so the rows and the correction are a new session's.
        path = os.path.join(FIFTEEN, "whole-cpus-0-14.json.gz")
        if not os.path.exists(path):
            self.skipTest(f"no {path}")
        older = self.write("older.json", json.loads(
            subprocess.run(["gzip", "-dc", path], capture_output=True,
                           check=True).stdout))
        text = self.text(older)
        self.assertLess(len(text.splitlines()), 60, text)
        self.assertTrue(text.startswith(
            "verdict: no change beyond noise in any of 39 judged rows\n"))
        rows = {row.split()[0] for row in table_of(text)[1:]}
        self.assertIn("sweep", rows)
        self.assertIn("offer.cpu14", rows)
        self.assertNotIn("offer.cpu7", rows)
        # Its warnings of the offers folded into the sweep bear on no row.
        self.assertNotIn("offer.cpu4", text)

    def test_one_cause_on_many_cpus_is_one_line(self):
        def document(cpus):
            found = plain_result()
            found["warnings"] = [
                {"about": f"offer.cpu{cpu}", "text": "too unsteady to quote "
                 f"(CV {cpu}%): quiet the machine"} for cpu in cpus] + [
                {"about": "machine", "text": "busy: quiet it"}]
            found["scenarios"].update({
                f"offer.cpu{cpu}": found["scenarios"]["offer.unpinned"]
                for cpu in cpus})
            return found
        rows = [f"offer.cpu{cpu}" for cpu in range(8)]
        cases = [
            ([[("a.json", document([4]))], [("b.json", document([4]))]],
             ["  OLD a.json, NEW b.json: offer.cpu4: too unsteady to quote "
              "(CV 4%)", "  OLD a.json, NEW b.json: machine: busy"]),
            ([[("a.json", document([2, 5, 7]))], [("b.json", document([5]))]],
             ["  OLD a.json: offer.cpu2, offer.cpu7: too unsteady to quote",
              "  OLD a.json, NEW b.json: offer.cpu5: too unsteady to quote "
              "(CV 5%)", "  OLD a.json, NEW b.json: machine: busy"]),
        ]
        for sides, lines in cases:
            with self.subTest(lines=lines):
                self.assertEqual(compare_report.warning_lines(
                    sides, ["OLD", "NEW"], rows), lines)

    def test_what_differs_says_numbered_names_once(self):
        from runner import cpulist
        cases = [
            (["offer.cpu0", "offer.cpu1", "offer.cpu10", "offer.cpu11",
              "offer.cpu12", "offer.unpinned", "switch"],
             ["offer.cpu{0-1,10-12}", "offer.unpinned", "switch"]),
            (["offer.cpu0", "offer.cpu14", "sweep"],
             ["offer.cpu0", "offer.cpu14", "sweep"]),
            (["a7", "a", "a8", "a9"], ["a7", "a", "a8", "a9"]),
        ]
        for names, shown in cases:
            with self.subTest(names=names):
                self.assertEqual(cpulist.numbered(names), shown)


if __name__ == "__main__":
    unittest.main()
