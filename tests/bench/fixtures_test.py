"""The runner's reading of real results: files trimmed from real runs of the
machine of docs/index.md (fixtures/), loaded, reported and compared
as a user would, with every rule of the result document: a plain run is
taken, an A/B run and an earlier format are refused in one line, and
what compare prints of them is figures and words, never a traceback, an
exponent or an interval of 0."""

import glob
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.join(HERE, "..", "..", "bench")
FIXTURES = os.path.join(HERE, "fixtures")
sys.path.insert(0, BENCH)
from runner import stats  # noqa: E402
from runner.verdict import ab  # noqa: E402
from runner.verdict import checks  # noqa: E402
from runner.verdict import compare as comparing  # noqa: E402
from runner.present import ab_report, headlines  # noqa: E402
from runner.present import report  # noqa: E402
from runner.results import result  # noqa: E402
import standins  # noqa: E402,F401  (the tests' own history)

RUNS = sorted(glob.glob(os.path.join(FIXTURES, "run*.json")))


def fixture(name):
    return os.path.join(FIXTURES, name)


def compare(*arguments):
    return subprocess.run([sys.executable, os.path.join(BENCH, "run.py"),
                           "compare", *arguments], capture_output=True,
                          text=True)


class RealResultsTest(unittest.TestCase):
    def test_plain_runs_are_taken_the_others_refused_in_one_line(self):
        for path in RUNS + [fixture("saturated_jumps.json")]:
            with self.subTest(path=path):
                self.assertIn("offer.unpinned",
                              result.load(path)["scenarios"])
        with self.assertRaises(result.BadResult) as raised:
            result.load(fixture("ab.json"))
        self.assertIn("an A/B result of run.py ab, whose verdicts it holds "
                      "already", str(raised.exception))
        self.assertNotIn("\n", str(raised.exception))

    def test_the_report_of_a_real_run(self):
        document = result.load(RUNS[0])
        text = report.text(document)
        for part in ("machine: its rounds moved by", "the way into the "
                     "kernel and out", "where a yield either returns at "
                     "once or waits", "checks of fidelity"):
            self.assertIn(part, text)
        self.assertIn("| scenario | null call |", report.markdown(document))

    def test_compare_of_two_three_and_sessions_joined(self):
        jumps = fixture("saturated_jumps.json")
        cases = [[RUNS[0], RUNS[1]], [RUNS[0], RUNS[1], RUNS[2]],
                 [",".join(RUNS[:2]), RUNS[2]], [",".join(RUNS), jumps],
                 [RUNS[0], jumps]]
        for arguments in cases:
            with self.subTest(arguments=arguments):
                run = compare(*arguments, "--all")
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stderr, "")
                table = next(b for b in run.stdout.split("\n\n")
                             if b.startswith("scenario "))
                # A yield that either returns at once or waits a slice is
                # described by its waits, not a p50 that jumps.
                self.assertNotIn("saturated/p50", table)
                self.assertIn("saturated/waited", table)
                self.assertNotRegex(table, r"\d[eE][+-]?\d|\b0\.000\b")
                rows = [line for line in table.splitlines()[1:]]
                self.assertGreater(len(rows), 30)

    def test_session_bands_from_real_sessions(self):
        run = subprocess.run([sys.executable, os.path.join(BENCH, "run.py"),
                              "bands", *RUNS], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stdout.splitlines()
        self.assertTrue(lines[0].startswith("3 sessions, every pair"))
        self.assertEqual([line.split()[0] for line in lines[2:8]],
                         ["yield", "percentile", "waits", "call", "beyond",
                          "calls"])
        bands_end = lines.index("")
        self.assertTrue(lines[bands_end - 1].startswith(
            "to compare single sessions of this machine by them: run.py "
            "compare --session-noise yield="))
        # Then every shape of comparison three sessions allow.
        self.assertTrue(lines[bands_end + 1].startswith(
            "A/A comparisons of each shape"))
        self.assertEqual([line.split()[0] for line in lines[bands_end + 3:]
                          if line.startswith("  ") and line[2] != " "],
                         ["1v1"])

    def test_an_ab_side_whose_scenario_did_not_happen_is_not_judged(self):
        # B in the real-time class (ab --b-wrap "chrt -f 1"): its switch's
        # partner never ran, its slice and saturated never waited.  Each
        # is warned of by name, and its costs are not compared; what its
        # yields did is, and leads; the lone offers, the same in both
        # classes, are compared.
        document = result.read(fixture("amd_ab_chrt.json"))
        warnings, checked = checks.ab_checks(document["scenarios"])
        broke = {side: sorted(name for name, sessions in found.items()
                              if comparing.broke(sessions))
                 for side, found in checked.items()}
        self.assertEqual(broke, {"A": [], "B": ["saturated", "slice",
                                                "switch"]})
        about = {(name, text.split(":")[0]) for name, text in warnings}
        for name in ("switch", "slice", "saturated"):
            self.assertIn((name, "side B"), about)
        self.assertNotIn(("switch", "side A"), about)
        table = ab.table(document["scenarios"], checked=checked)
        verdicts = {row["row"]: row["verdict"] for row in table}
        self.assertEqual(verdicts["switch"],
                         "not compared: B's switch did not hand over once a "
                         "yield (0.000 times a yield)")
        self.assertEqual(verdicts["slice/wait"],
                         "not compared: B's slice waited a slice in under 1% "
                         "of its yields (0.0% of yields waited)")
        self.assertEqual(verdicts["saturated"], "not compared: B's saturated "
                         "waited a slice in under 1% of its yields (0.0% of "
                         "yields waited)")
        for row in ("switch/switches", "slice/waited", "slice/switches"):
            self.assertEqual(verdicts[row], stats.LOWER, row)
        found = {f["scenario"]: f for f in ab.findings(checked)}
        self.assertEqual(sorted(found), ["slice", "switch"])
        self.assertEqual((found["switch"]["held"], found["switch"]["broke"]),
                         ("A", "B"))
        self.assertGreater(found["switch"]["figures"]["A"], 0.99)
        for row, verdict in verdicts.items():
            if row.startswith("offer."):
                self.assertFalse(verdict.startswith("not compared"), row)
        shown = dict(document, table=table, warnings=[
            {"about": name, "text": text} for name, text in warnings])
        for text in (ab_report.text(shown), ab_report.markdown(shown)):
            self.assertIn("not compared: B's switch did not hand over once "
                          "a yield", text)
            self.assertIn("side B: its processes were scheduled in", text)
            self.assertNotRegex(text, r"switch .*(faster|slower)")

    def test_an_ab_side_whose_yields_did_otherwise_leads_the_verdict(self):
        # B in the real-time class: what its yields did leads the first
        # line, with both sides' figures, before any cost.
        document = result.read(fixture("amd_ab_chrt.json"))
        _, checked = checks.ab_checks(document["scenarios"])
        verdicts = comparing.of_table(ab.table(document["scenarios"],
                                               checked=checked),
                                      ab.findings(checked))
        comparing.correct([c for row in verdicts["rows"]
                           for c in row["cells"]])
        first = headlines.gist(verdicts)
        self.assertRegex(first, r"^B differs in what a yield does: "
                                r"(slice 35\.4% → 0\.0% of yields waited, "
                                r"switch 0\.998 → 0\.000 times a yield|"
                                r"switch 0\.998 → 0\.000 times a yield, "
                                r"slice 35\.4% → 0\.0% of yields waited)")
        self.assertLessEqual(len(first), headlines.WIDTH)
        self.assertTrue(comparing.failed_on(verdicts, (stats.HIGHER,)))
        self.assertIn("A's switch hands over once a yield (0.998 times a "
                      "yield), B's 0.000 times a yield",
                      "\n".join(headlines.details(verdicts)))

    def test_a_scenario_that_did_not_happen_on_one_side_is_said_first(self):
        # B in SCHED_IDLE: its slice's yields waited a hundred slices each,
        # and its turn was stopped past its budget.  Nothing else
        # changed, but the first line never says "no change".
        document = result.read(fixture("fifteen_ab_idle.json"))
        _, checked = checks.ab_checks(document["scenarios"])
        verdicts = comparing.of_table(
            ab.table(document["scenarios"], checked=checked),
            ab.findings(checked), ab.unmet(checked))
        comparing.correct([c for row in verdicts["rows"]
                           for c in row["cells"]])
        self.assertEqual(headlines.gist(verdicts),
                         "B's slice was stopped past its budget: not "
                         "compared; none of 21 judged rows called")
        self.assertFalse(comparing.failed_on(verdicts, stats.CALLED))

    def test_the_saturated_yields_that_jump(self):
        # Some rounds of this run had most probe yields wait a slice and
        # others most return at once: its p50 by round jumps from
        # microseconds to milliseconds.
        document = result.load(fixture("saturated_jumps.json"))
        p50 = [run["yield"]["p50_ns"] for run in
               document["scenarios"]["saturated"]["probe"]["runs"]]
        self.assertLess(min(p50), 1e4)
        self.assertGreater(max(p50), 1e6)
        series = result.series(document)
        self.assertNotIn("saturated/p50", series)
        unit, kind, units = series["saturated/waited"]
        self.assertEqual((unit, kind), ("share of yields", result.BEHAVIOUR))
        self.assertTrue(all(0 < v < 1 for unit_ in units for v in unit_))


if __name__ == "__main__":
    unittest.main()
