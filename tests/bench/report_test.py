"""The runner's report: times in short units, and the Markdown tables of a
result, whole or of some scenarios only."""

import io
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..",
                                "bench"))
from runner import formatting  # noqa: E402
from runner.present import ab_report  # noqa: E402
from runner.present import report  # noqa: E402

SUMMARY = {"runs": 5, "units": 5, "min": 1211.0, "median": 1255.5,
           "max": 1300.25, "cv": 0.021, "within_cv": None,
           "median_low": 1220.0, "median_high": 1290.0}
PROBE = {"runs": [{}, {}], "summary": {
    "min": 1211, "p50": 1255, "p90": 1271, "p99": 1287, "p99.9": 21400,
    "p99.99": 31100, "max": 1500000, "mean": 1300.4, "floor_mean": 26.0,
    "tick_ns": 100, "less_floor": 1274.4, "ratio": 1.0153}}


def result(**sections):
    return {"build": {"version": "1.0.0"}, "platform": "windows under wine",
            "machine": {"clock_source": "tsc", "kernel": "6.1",
                        "cpu_model": "Example CPU", "online_cpus": "0-1"},
            "scenarios": {"offer.cpu0": {"unit": "ns per yield",
                                         "summary": SUMMARY,
                                         "probe": PROBE}},
            "warnings": [{"about": "offer.cpu0", "text": "too unsteady"}],
            **sections}


def summary_of(median, cv):
    return {"runs": 12, "units": 6, "min": median - 10, "median": median,
            "max": median + 20, "cv": cv, "within_cv": cv / 2,
            "median_low": median - 5, "median_high": median + 5}


def probe_of(tick, ratio):
    return {"runs": [{}] * 5, "summary": {
        "min": 1200, "p50": 1250, "p90": 1300, "p99": 1400, "p99.9": 22000,
        "p99.99": 30000, "max": 140000, "mean": 1280.0, "floor_mean": 26.4,
        "tick_ns": tick, "less_floor": 1253.6, "ratio": ratio}}


def calls_of(call, yield_ns):
    """The null system call's summary beside a yield of `yield_ns`."""
    return {"summary": {"pairs": 12, "call": summary_of(call, 0.01),
                        "beyond": summary_of(yield_ns - call, 0.02),
                        "calls": dict(summary_of(yield_ns / call, 0.02),
                                      median_low=yield_ns / call - 0.05,
                                      median_high=yield_ns / call + 0.05),
                        "share": call / yield_ns}}


# A whole run: every section the text has.
WHOLE = {
    "unsteadiness": {"drift": 0.12, "within_cv": 0.021, "half_width": 0.034},
    "scenarios": {
        "offer.unpinned": {"unit": "ns per yield",
                           "summary": summary_of(1250.0, 0.03),
                           "probe": probe_of(1, 1.0029),
                           "null_call": calls_of(1000.0, 1250.0)},
        "offer.cpu0": {"unit": "ns per yield",
                       "summary": summary_of(1200.0, 0.02),
                       "null_call": calls_of(1100.0, 1200.0)},
        "offer.cpu1": {"unit": "ns per yield",
                       "summary": summary_of(1500.0, 0.04),
                       "probe": probe_of(100, None)},
        "switch": {"unit": "ns per hand-over",
                   "summary": summary_of(5000.0, 0.015),
                   "null_call": calls_of(1000.0, 5000.0),
                   "solo_fraction": [0.001, 0.004, 0.002],
                   "probe": dict(probe_of(1, 1.01), runs=[{}] * 12),
                   # Each process scheduled in once a yield, half its time
                   # waiting for the other.
                   "kernel_account": {
                       "runs": 12, "yields": 100000,
                       "switches_per_yield": 1.0001,
                       "waited_per_yield_ns": 5000.0,
                       "cpu_per_yield_ns": 5000.0, "beyond_start": 100010,
                       "start": {"scheduled": 12, "on_cpu_ns": 34.5e6,
                                 "waited_ns": 1e6, "voluntary": 6,
                                 "involuntary": 6},
                       "summary": {
                           "switches": dict(summary_of(1.0001, 0.001),
                                            median_low=0.9991,
                                            median_high=1.0011),
                           "runqueue": summary_of(5000.0, 0.02),
                           "cpu": summary_of(5000.0, 0.02)}}},
        # 300 yields a run: no p99 and beyond.
        "slice": {"unit": "ns per yield",
                  "summary": summary_of(1.4e6, 0.004),
                  "probe": {"runs": [{}] * 6, "summary": dict(
                      probe_of(1, 1.0)["summary"], **{
                          "p99": None, "p99.9": None, "p99.99": None,
                          "p90": 4.01e6, "max": 4.05e6, "mean": 1.41e6})},
                  "waits": {"waited": dict(summary_of(0.35, 0.01),
                                           median_low=0.345,
                                           median_high=0.355),
                            "wait": summary_of(4.01e6, 0.001)}},
    },
    "fidelity": {"runs": 12, "count": 300000, "ratio": 0.9961,
                 "ratio_low": 0.9712, "ratio_high": 1.0216,
                 "ratio_best": 1.0123, "quorvel_ns": 1250.04,
                 "reference_ns": 1245.5},
    "competitor": {"cpu": 1, "runs": 1, "count": 300, "ratio": 1.0012,
                   "ratio_low": None, "ratio_high": None,
                   "ratio_best": 0.9987, "quorvel_ns": 1400560.2,
                   "reference_ns": 1402000.0},
    "cold_start": {"zero_reported_zero": 51, "zero_runs": 51,
                   "ten_ratio": 1.03, "ten_median_ns": 12875.0,
                   "ten_steady_ns": 12500.0,
                   "reference_ten_median_ns": 25750.0},
    "clock": {"ratio": 1.5, "GetTimeSeconds_ns": 39.0,
              "clock_gettime_ns": 26.0},
    "process": {"runs": 300, "wall_ratio": 1.004, "report_ratio": 1.1,
                "report_us": 2761.0,
                "quorvel": {"wall_us": 2510.0, "peak_rss_kib": 1332},
                "print_line": {"wall_us": 2500.0, "peak_rss_kib": 1332}},
    "warnings": [],
}


class TextTest(unittest.TestCase):
    def test_a_whole_run_line_by_line(self):
        self.assertEqual(report.text(WHOLE).splitlines(), [
            "machine: its rounds moved by 12% (the slowest against the "
            "fastest); runs within a round by a CV of 2.1%; a figure is known "
            "to ±3.4% (medians over the pinned offers and the switch)",
            "scenarios: Quorvel's figure, ns per yield (switch: per "
            "hand-over); the interval is the median's, 95%, from how the "
            "rounds differ",
            "                  runs         min      median         max     "
            "CV  interval",
            "  offer.unpinned    12      1240.0      1250.0      1270.0   "
            "3.0%  [1245.0, 1255.0]",
            "  offer.cpu0        12      1190.0      1200.0      1220.0   "
            "2.0%  [1195.0, 1205.0]",
            "  offer.cpu1        12      1490.0      1500.0      1520.0   "
            "4.0%  [1495.0, 1505.0]",
            "  switch            12      4990.0      5000.0      5020.0   "
            "1.5%  [4995.0, 5005.0]",
            "  slice             12   1399990.0   1400000.0   1400020.0   "
            "0.4%  [1399995.0, 1400005.0]",
            # The pinned CVs' median, and 1500 / 1200 - 1.
            "  offer: CV 3.0% unpinned, 3.0% pinned (median of CPUs); the "
            "CPUs' medians differ by 25.0%",
            "  switch: one process alone for at most 0.40% of the interval "
            "(median 0.20%); 10000 ns per yield of each",
            "the way into the kernel and out: a null system call on the same "
            "CPU, taken in turn with Quorvel; its time, the yield's time "
            "beyond it (switch: a hand-over's), and the yield in null calls, "
            "each with its interval from the rounds",
            "                      call           interval   beyond         "
            "  interval in calls       interval",
            "  offer.unpinned   1000 ns  [995 ns, 1005 ns]   250 ns   [245 ns, "
            "255 ns]     1.25   [1.20, 1.30]",
            "  offer.cpu0       1100 ns [1095 ns, 1105 ns]   100 ns    [95 ns, "
            "105 ns]     1.09   [1.04, 1.14]",
            "  switch           1000 ns  [995 ns, 1005 ns]  4000 ns [3995 ns, "
            "4005 ns]     5.00   [4.95, 5.05]",
            # From the pinned offers alone: 1100 of 1200 ns.
            "  a null system call, the way into the kernel and back out, is "
            "92% of a lone yield on this machine (1100 ns a call; the median "
            "over the pinned offers); the rest is the scheduler's",
            "the kernel's account of Quorvel's runs (/proc/PID/schedstat) "
            "per yield, less their start (Quorvel 0 in the same turn), each "
            "with its interval from the rounds. Switches: times scheduled "
            "in. Queued: time on a run queue. On CPU: time on a CPU. Beyond: "
            "times scheduled in beyond the start. Start: its own times "
            "scheduled in and CPU time, in the median run",
            "                  switches           interval   queued          "
            "     interval   on CPU               interval  beyond         "
            "start",
            "  switch            1.0001   [0.9991, 1.0011]  5000 ns     "
            "[4995 ns, 5005 ns]  5000 ns     [4995 ns, 5005 ns]  100010   "
            "12, 34.5 ms",
            "one yield, from the probe: the median over its runs of each "
            "figure; floor: the probe's two reads alone",
            "                      runs       min       p50       p90       "
            "p99     p99.9    p99.99       max      mean  floor  (mean − "
            "floor) / Quorvel",
            "  offer.unpinned         5   1200 ns   1250 ns   1300 ns   1400 "
            "ns   22.0 µs   30.0 µs  140.0 µs   1280 ns  26 ns  1.00",
            "  offer.cpu1             5   1200 ns   1250 ns   1300 ns   1400 "
            "ns   22.0 µs   30.0 µs  140.0 µs   1280 ns  26 ns  -",
            # Two probes that yield to each other: pairs.
            "  switch           6 pairs   1200 ns   1250 ns   1300 ns   1400 "
            "ns   22.0 µs   30.0 µs  140.0 µs   1280 ns  26 ns  1.01",
            # Its waits stand for its p50.
            "  slice                  6   1200 ns         *   4.01 ms         "
            "-         -         -   4.05 ms   1.41 ms  26 ns  1.00",
            "  * slice: a yield either returns at once or waits a slice, so a "
            "median of yields jumps between the two and describes neither: "
            "see the waits",
            "  a percentile needs 10 yields at or beyond it in every run "
            "(p99: 1,000; p99.9: 10,000; p99.99: 100,000 yields); - where the "
            "runs had fewer",
            # The coarsest tick of any scenario.
            "  the counter ticks every 100 ns, so every interval is a whole "
            "number of ticks",
            "where a yield either returns at once or waits a time slice (0.5 "
            "ms or longer): the share of the probe's yields that waited, and "
            "a wait's median, each with its interval from the rounds",
            "                   waited         interval      wait            "
            "   interval",
            "  slice             35.0%   [34.5%, 35.5%]   4.01 ms     [4.01 ms,"
            " 4.01 ms]",
            "checks of fidelity",
            "  idle processor: Quorvel / reference rate, 12 pairs of 300000 "
            "taken in turn: 0.996 [0.971, 1.022] (best against best 1.012; "
            "1250.0 against 1245.5 ns a yield)",
            # One pair gives no interval.
            "  with a busy process on CPU 1: Quorvel / reference rate, 1 "
            "pair of 300 taken in turn: 1.001 (best against best 0.999; "
            "1400560.2 against 1402000.0 ns a yield)",
            "  Quorvel 0 reports 0.000000 s: 51 of 51 runs",
            # On Linux, against ten steady yields only.
            "  Quorvel 10 against ten steady yields: 1.03 (12875 against 12500 "
            "ns)",
            "  GetTimeSeconds() / clock_gettime(), median ns a reading: 1.500 "
            "(39.0 against 26.0 ns)",
            "  usage path / C program printing a line, wall time (median of "
            "300): 1.004 (2510 against 2500 µs)",
            "  Quorvel 0 from its start to its report / usage path: 1.100 "
            "(2761 µs)",
            "  usage path, peak resident memory: 1332 KiB (C program: 1332 "
            "KiB)",
            "warnings: none",
        ])

    def test_a_figure_of_one_round_has_no_interval(self):
        one = dict(WHOLE, scenarios={"offer.cpu0": {
            "unit": "ns per yield", "summary": dict(
                summary_of(1200.0, 0.02), median_low=None,
                median_high=None)}})
        self.assertIn("  offer.cpu0        12      1190.0      1200.0      "
                      "1220.0   2.0%  -\n", report.text(one))

    def test_no_tick_note_where_every_counter_ticks_a_nanosecond(self):
        fine = dict(WHOLE, scenarios=dict(
            WHOLE["scenarios"],
            **{"offer.cpu1": {"unit": "ns per yield",
                              "summary": summary_of(1500.0, 0.04),
                              "probe": probe_of(1, None)}}))
        self.assertNotIn("the counter ticks", report.text(fine))
        self.assertNotIn("the counter ticks", report.markdown(
            dict(fine, build={}, machine={}, platform="linux")))


class WarningsTest(unittest.TestCase):
    def test_one_cause_on_many_cpus_is_one_line(self):
        warned = dict(WHOLE, warnings=[
            {"about": f"offer.cpu{cpu}", "text": f"too unsteady to quote "
             f"(CV {cpu}.5%): quiet the machine"} for cpu in (2, 3, 4, 9)]
            + [{"about": "switch", "text": "too unsteady to quote (CV 9%): "
                "quiet the machine"},
               {"about": "machine", "text": "busy: quiet it"}])
        self.assertEqual(report.text(warned).splitlines()[-4:], [
            "warnings: 6",
            "  warning: offer.cpu{2-4,9}: too unsteady to quote: quiet the "
            "machine",
            "  warning: switch: too unsteady to quote (CV 9%): quiet the "
            "machine",
            "  warning: machine: busy: quiet it"])
        self.assertIn("\n- offer.cpu{2-4,9}: too unsteady to quote: quiet "
                      "the machine\n", report.markdown(warned))


class HumanTest(unittest.TestCase):
    def test_units(self):
        cases = [(0, "0 ns"), (1443.4, "1443 ns"), (9999.4, "9999 ns"),
                 (10000, "10.0 µs"), (999949, "999.9 µs"),
                 (1e6, "1.00 ms"), (4014079, "4.01 ms")]
        for ns, text in cases:
            with self.subTest(ns=ns):
                self.assertEqual(formatting.human(ns), text)


class RatioTest(unittest.TestCase):
    def test_never_in_exponent_form_and_in_words_past_a_factor_of_ten(self):
        cases = [((1.0, 0.99, 1.01), "1.000", "[0.990, 1.010]"),
                 ((104.0, 61.8, 176.0), "104", "[61.8, 176]"),
                 ((2500.0, 2000.0, 3000.0), "2500", "[2000, 3000]"),
                 ((0.004, 0.003, 0.005), "1/250", "[1/333, 1/200]"),
                 # Ends more than ten times the ratio away: in words.
                 ((0.027, 0.000001, 1e12), "0.027", "a factor >1000"),
                 ((1.043, 0.005, 224.0), "1.043", "a factor of 215"),
                 ((0.894, 0.064, 12.5), "0.894", "a factor of 14"),
                 ((1.0, 0.1, 10.0), "1.000", "[0.100, 10.0]"),
                 ((1.0, None, None), "1.000", "-")]
        for (ratio, low, high), shown, interval in cases:
            with self.subTest(ratio=ratio, low=low, high=high):
                self.assertEqual(formatting.short(ratio), shown)
                self.assertEqual(formatting.ratio_interval(
                    {"ratio": ratio, "low": low, "high": high}), interval)
        for centre, shown in ((0.35, "0.350"), (2.5, "2.500"),
                              (1234.56, "1234.6"), (1.67e8, "167000000")):
            with self.subTest(centre=centre):
                self.assertEqual(formatting.figure(centre), shown)


class Stream(io.StringIO):
    """Standard error, a terminal or not."""

    def __init__(self, terminal):
        super().__init__()
        self.terminal = terminal

    def isatty(self):
        return self.terminal


class ProgressTest(unittest.TestCase):
    def test_a_line_a_round_elsewhere_and_the_time_left(self):
        now = [0.0]
        turns = [(f"round {k + 1} of 2: {name}", (k + i / 2) / 2, 10.0)
                 for k in range(2) for i, name in enumerate(("a", "b"))]
        for terminal, lines in (
                (False, ["round 1 of 2: 0:00 elapsed, about 1:40 left",
                         "round 2 of 2: 0:20 elapsed, about 0:20 left"]),
                (True, None)):
            with self.subTest(terminal=terminal):
                stream, now[0] = Stream(terminal), 0.0
                progress = report.Progress(stream, planned=100.0,
                                           clock=lambda: now[0])
                for text, share, took in turns:
                    progress(text, share)
                    now[0] += took
                progress.done()
                if lines:
                    self.assertEqual(stream.getvalue().splitlines(), lines)
                else:
                    # Rewritten each turn: the plan until a twentieth is
                    # done, then the pace of the turns so far.
                    self.assertEqual(stream.getvalue().split("\r\033[K"), [
                        "", "round 1 of 2: a, 0:00 elapsed, about 1:40 left",
                        "round 1 of 2: b, 0:10 elapsed, about 0:30 left",
                        "round 2 of 2: a, 0:20 elapsed, about 0:20 left",
                        "round 2 of 2: b, 0:30 elapsed, about 0:10 left",
                        ""])

    def test_a_late_turn_is_a_line_that_stays(self):
        for terminal, written in (
                (False, "round 1 of 2: 0:00 elapsed, about 1:40 left\n"
                        "round 1 of 2: b still runs at 30 s\n"),
                # The round's line again under it, 30 s on.
                (True, "\r\033[Kround 1 of 2: b, 0:00 elapsed, about 1:40 "
                       "left\r\033[Kround 1 of 2: b still runs at 30 s\n"
                       "\r\033[Kround 1 of 2: b, 0:30 elapsed, about 1:10 "
                       "left")):
            with self.subTest(terminal=terminal):
                stream, now = Stream(terminal), [0.0]
                progress = report.Progress(stream, planned=100.0,
                                           clock=lambda: now[0])
                progress("round 1 of 2: b", 0.0)
                now[0] = 30.0
                progress("b still runs at 30 s", late=True)
                self.assertEqual(stream.getvalue(), written)


class MarkdownCellTest(unittest.TestCase):
    def test_a_users_text_cannot_split_or_end_a_table(self):
        # GitHub's tables: a cell's bar splits it, a line break ends the
        # table, a backslash before a bar escapes it.
        cases = [
            (["6.18|rc3", "x"], "| 6.18\\|rc3 | x |"),
            (["two\nlines", "x"], "| two lines | x |"),
            (["ends in \\", "x"], "| ends in \\\\ | x |"),
            (["a\\|b", "x"], "| a\\\\\\|b | x |"),
        ]
        for cells, line in cases:
            with self.subTest(cells=cells):
                found = formatting.row(cells)
                self.assertEqual(found, line)
                # Every bar left unescaped is a column's edge: three.
                bars = [i for i, c in enumerate(found) if c == "|"
                        and (found[:i].__len__() - len(found[:i].rstrip(
                            "\\"))) % 2 == 0]
                self.assertEqual(len(bars), 3, found)


class MarkdownTest(unittest.TestCase):
    def test_tables_of_the_scenarios_run_and_nothing_else(self):
        self.assertEqual(report.markdown(result()), "\n".join([
            "Quorvel 1.0.0 on clock source tsc, Linux 6.1, Example CPU, "
            "CPUs 0-1, under Wine.",
            "",
            "| scenario | unit | runs | min | median | max | CV | 95% "
            "interval of the median |",
            "| --- | --- | --- | --- | --- | --- | --- | --- |",
            "| offer.cpu0 | ns per yield | 5 | 1211.0 | 1255.5 | 1300.2 | "
            "2.1% | [1220.0, 1290.0] |",
            "",
            "One yield, from the probe (median over its runs; floor: its two "
            "counter reads alone):",
            "",
            "| scenario | runs | min | p50 | p90 | p99 | p99.9 | p99.99 | max "
            "| mean | floor | (mean − floor) / Quorvel |",
            "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | "
            "--- | --- |",
            "| offer.cpu0 | 2 | 1211 ns | 1255 ns | 1271 ns | 1287 ns | "
            "21.4 µs | 31.1 µs | 1.50 ms | 1300 ns | 26 ns | 1.02 |",
            "",
            "Under this platform the counter ticks every 100 ns, so every "
            "interval is a whole number of ticks.",
            "",
            "Warnings: 1.",
            "- offer.cpu0: too unsteady",
            ""]))

    def test_the_null_call_and_the_waits_in_tables_of_their_own(self):
        text = report.markdown(dict(WHOLE, build={}, machine={},
                                    platform="linux"))
        self.assertIn("| scenario | null call | 95% interval | beyond the "
                      "call | 95% interval | in null calls | 95% interval |\n"
                      "| --- | --- | --- | --- | --- | --- | --- |\n"
                      "| offer.unpinned | 1000 ns | [995 ns, 1005 ns] | 250 "
                      "ns | [245 ns, 255 ns] | 1.25 | [1.20, 1.30] |\n", text)
        self.assertIn("\n\nA null system call, the way into the kernel and "
                      "back out, is 92% of a lone yield on this machine", text)
        self.assertIn("| scenario | waited | 95% interval | wait | 95% "
                      "interval |\n| --- | --- | --- | --- | --- |\n"
                      "| slice | 35.0% | [34.5%, 35.5%] | 4.01 ms | [4.01 ms, "
                      "4.01 ms] |\n", text)
        self.assertIn("\n\nMachine: its rounds moved by 12%", text)
        # Under Wine the call is Wine's way into Linux's kernel.
        wine = report.markdown(dict(WHOLE, build={}, machine={},
                                    platform="windows under wine"))
        self.assertIn("\n\nUnder Wine a null system call, Wine's way into "
                      "the Linux kernel and back out, is 92% of a lone yield "
                      "(1100 ns a call; the median over the pinned offers); "
                      "the rest is Wine's and the scheduler's.\n", wine)
        # With no pinned offer (--scenario offer.unpinned), the unpinned
        # one's figure, said as such.
        unpinned = dict(WHOLE, scenarios={
            "offer.unpinned": WHOLE["scenarios"]["offer.unpinned"]})
        self.assertEqual(report.share_line(unpinned), (
            "a null system call, the way into the kernel and back out, is "
            "80% of a lone yield on this machine (1000 ns a call; from the "
            "unpinned offer); the rest is the scheduler's"))

    def test_a_percentile_the_runs_cannot_place_is_marked(self):
        text = report.markdown(dict(WHOLE, build={}, machine={},
                                    platform="linux"))
        self.assertIn("| slice | 6 | 1200 ns | * | 4.01 ms | - | - | - "
                      "| 4.05 ms | 1.41 ms | 26 ns | 1.00 |", text)
        self.assertIn("\n\nA percentile needs 10 yields at or beyond it in "
                      "every run (p99: 1,000; p99.9: 10,000; p99.99: 100,000 "
                      "yields); - where the runs had fewer.\n", text)

    def test_checks_of_fidelity_where_they_ran(self):
        cold = {"zero_reported_zero": 50, "zero_runs": 51,
                "ten_ratio": 1.04, "ten_median_ns": 13000.0,
                "ten_steady_ns": 12500.0, "reference_ten_median_ns": 26000.0}
        # Under Wine, a fresh process's first yields cost twice its steady
        # ones: ten yields are held against the reference's ten.
        text = report.markdown(result(cold_start=cold))
        self.assertIn("| check | figure |\n| --- | --- |\n"
                      "| Quorvel 0 reports 0.000000 s | 50 of 51 runs |\n"
                      "| Quorvel 10 against the reference's ten in a fresh "
                      "process | 0.50 (13000 against 26000 ns) |\n", text)
        # The terminal's text holds the same, and leaves out what did not
        # run (the switch, the clock, the process).
        terminal = report.text(result(cold_start=cold))
        self.assertIn("  Quorvel 0 reports 0.000000 s: 50 of 51 runs\n",
                      terminal)
        self.assertNotIn("one process alone", terminal)
        self.assertNotIn("GetTimeSeconds", terminal)


class AbTest(unittest.TestCase):
    def test_a_row_not_compared_has_no_figures(self):
        rows = [{"row": "slice", "unit": "ns per yield", "pairs": 12,
                 "A": 1.4e6, "B": 1.41e6, "ratio": 1.007, "low": 0.998,
                 "high": 1.016, "verdict": "no difference beyond noise"},
                {"row": "slice/p99", "unit": "ns, one yield", "pairs": 6,
                 "A": None, "B": None, "ratio": None, "low": None,
                 "high": None, "verdict": "too few yields to place it: not "
                                          "compared"}]
        result = {"sides": {side: {"build": "build", "wrap": "",
                                   "setup": None} for side in "AB"},
                  "session": {"rounds": 6},
                  "scenarios": {"slice": {"pairs": [{}] * 12}},
                  "table": rows, "warnings": []}
        self.assertIn("| slice/p99 | ns, one yield | 6 | - | - | - | - | too "
                      "few yields to place it: not compared |",
                      ab_report.markdown(result))
        self.assertIn("\nslice/p99                too few yields to place it: "
                      "not compared\n", ab_report.text(result))
        self.assertIn("slice                    ns per yield       1400000.0   "
                      "1410000.0    1.007   [0.998, 1.016]  no difference",
                      ab_report.text(result))
        self.assertIn("centre: the geometric mean over the pairs, whose ratio "
                      "is B/A", ab_report.text(result))
        self.assertTrue(ab_report.text(result).startswith(
            "A: build build, no wrap, no setup\n"
            "B: build build, no wrap, no setup\n"
            "A and B are the same: an A/A run, which should find no "
            "difference\n"))
        result["sides"]["B"] = {"build": "build-clang", "wrap": "chrt -b 0",
                                "setup": "true"}
        self.assertIn("\nB: build build-clang, wrap chrt -b 0, setup true\n6 "
                      "rounds", ab_report.text(result))


if __name__ == "__main__":
    unittest.main()
