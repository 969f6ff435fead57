"""A machine's series from a real SQLite history of synthetic sessions: a
change of the yield alone is placed between the last session of one label
and the first of the next, sized, and called the scheduler's; a change the
null call shares is called the way into the kernel and out; and the
command: its report, JSON, Markdown, picture, --row and --fail-on."""

import json
import math
import os
import random
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.join(HERE, "..", "..", "bench")
sys.path.insert(0, BENCH)
from runner.storage import history  # noqa: E402
from runner.verdict import noise  # noqa: E402
from runner.results import result  # noqa: E402
from runner.verdict import series  # noqa: E402
import standins  # noqa: E402,F401  (the tests' own history)

RUN_PY = os.path.join(BENCH, "run.py")


def document(k, label, yield_ns, call_ns, draw, noise=1.0):
    """A whole session of one scenario, offer.cpu0: six rounds of two
    runs, each with the null call in the same turn; the session as a whole
    off its level by 2%, the runs by 1% (times `noise`)."""
    mood = draw.gauss(0, 0.02 * noise)
    runs, pairs = [], []
    for i in range(12):
        q = yield_ns * math.exp(mood + draw.gauss(0, 0.01 * noise))
        c = call_ns * math.exp(mood / 2 + draw.gauss(0, 0.01 * noise))
        runs.append({"value": q, "round": i // 2, "t": float(i)})
        pairs.append({"round": i // 2, "t": float(i), "first": "quorvel",
                      "quorvel": q, "call": c})
    return {
        "runner": {"kind": result.KIND, "format": result.FORMAT},
        "platform": "linux", "label": label,
        "command": f"python3 bench/run.py --label {label}",
        "machine": {"key": "m1", "hostname": "bench1", "kernel": "6.18",
                    "boot_id": f"boot{k}"},
        "build": {"programs": "p1"},
        "session": {"id": f"s{k:03d}", "start": f"2026-12-16T{k:02d}:00:00Z",
                    "end": f"2026-12-16T{k:02d}:01:00Z", "rounds": 6},
        "scenarios": {"offer.cpu0": {
            "unit": "ns per yield", "count": 1000, "runs": runs,
            "null_call": {"count": 1000, "pairs": pairs}}},
        "warnings": []}


def history_of(path, sides, seed=1, noise=1.0):
    """A history of sessions, [(label, count, yield ns, call ns)] in
    turn."""
    draw = random.Random(seed)
    k = 0
    with history.connect(path, write=True) as found:
        for label, count, yield_ns, call_ns in sides:
            for _ in range(count):
                found.record(document(k, label, yield_ns, call_ns, draw,
                                      noise))
                k += 1


class SeriesTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        self.path = os.path.join(self.folder, "history.sqlite")

    def analysed(self):
        with history.connect(self.path) as found:
            return series.analyse(series.build(found, "m1"),
                                  documents=found.document)

    def test_the_schedulers_change_placed_between_two_labels(self):
        history_of(self.path, [("6.18-rc3", 12, 1300.0, 1000.0),
                               ("6.18-rc4", 5, 1625.0, 1000.0)])
        rows = self.analysed()["rows"]
        for name in ("offer.cpu0", "offer.cpu0/calls",
                     "offer.cpu0/beyond"):
            with self.subTest(name=name):
                (change,) = rows[name]["changes"]
                self.assertEqual((change["before"]["label"],
                                  change["after"]["label"]),
                                 ("6.18-rc3", "6.18-rc4"))
                self.assertEqual((change["before"]["id"],
                                  change["after"]["id"]), ("s011", "s012"))
                self.assertEqual((change["sessions_before"],
                                  change["sessions_after"]), (12, 5))
                self.assertLess(change["p"], 0.01)
                self.assertEqual(change["before"]["command"],
                                 "python3 bench/run.py --label 6.18-rc3")
        self.assertEqual(rows["offer.cpu0/call"]["changes"], [])
        change = rows["offer.cpu0"]["changes"][0]
        self.assertLess(change["low"], 1.25)
        self.assertGreater(change["high"], 1.25)
        self.assertEqual(change["direction"], "slower")
        # What the two sessions either side ran on, and nothing they share.
        self.assertEqual(change["differs"], ["boot_id: boot11 -> boot12",
                                             "label: 6.18-rc3 -> 6.18-rc4"])
        self.assertRegex(
            change["headline"],
            r"^offer\.cpu0 \+2\d% \[\+2\d%, \+2\d%\] between 6\.18-rc3 and "
            r"6\.18-rc4, 12 sessions before, 5 after; null call unchanged: "
            r"the scheduler's$")

    def test_a_change_the_null_call_shares_is_the_way_in_and_out(self):
        # The call makes 280 of the yield's 325 ns more: 86%.
        history_of(self.path, [("before", 12, 1300.0, 1000.0),
                               ("mitigated", 5, 1625.0, 1280.0)])
        rows = self.analysed()["rows"]
        (change,) = rows["offer.cpu0"]["changes"]
        self.assertTrue(change["call"]["moved"])
        self.assertRegex(change["headline"],
                         r"null call \+2\d%, 8\d% of the yield's change: the "
                         r"way into the kernel and out$")
        # The yield against the call hardly moved: 1.30 calls, then 1.27.
        self.assertEqual(rows["offer.cpu0/calls"]["changes"], [])
        self.assertEqual(len(rows["offer.cpu0/call"]["changes"]), 1)

    def test_a_machine_slower_in_both_is_said_to_be_both(self):
        # The call (half the yield) and the part beyond it both a fifth
        # slower: the yield moves, the yield in null calls does not.
        history_of(self.path, [("before", 12, 1300.0, 650.0),
                               ("after", 5, 1560.0, 780.0)])
        rows = self.analysed()["rows"]
        (change,) = rows["offer.cpu0"]["changes"]
        # The call makes 130 of the yield's 260 ns more.
        self.assertRegex(change["headline"],
                         r"null call \+2\d%, [45]\d% of the yield's change: "
                         r"both$")
        self.assertEqual(rows["offer.cpu0/calls"]["changes"], [])

    def test_whose_a_change_is_by_the_null_calls_share(self):
        # The call's share of the yield's change, as shown, to the words.
        cases = [
            ({"moved": False}, "null call unchanged: the scheduler's"),
            ({"moved": True, "ratio": 1.1}, "null call +10% too"),
            ({"moved": True, "ratio": 0.8, "share": -0.3},
             "null call -20%, the other way: the scheduler's"),
            ({"moved": True, "ratio": 1.1, "share": 0.20},
             "null call +10%, 20% of the yield's change: the scheduler's"),
            ({"moved": True, "ratio": 1.1, "share": 0.21},
             "null call +10%, 21% of the yield's change: both"),
            ({"moved": True, "ratio": 1.1, "share": 0.794},
             "null call +10%, 79% of the yield's change: both"),
            ({"moved": True, "ratio": 1.1, "share": 0.796},
             "null call +10%, 80% of the yield's change: the way into the "
             "kernel and out"),
        ]
        for call, words in cases:
            with self.subTest(call=call):
                self.assertEqual(series.whose("offer.cpu0/calls", call),
                                 words)
        self.assertEqual(series.whose("offer.cpu0/call", None),
                         "the null call's own: the way into the kernel and "
                         "out")

    def test_a_change_below_one_percent_is_none(self):
        # Sessions a tenth as noisy make a step of 0.8% sure, and it is
        # below what anybody acts on, as compare says.
        history_of(self.path, [("a", 12, 1300.0, 1000.0),
                               ("b", 6, 1310.4, 1000.0)], noise=0.05)
        self.assertEqual(self.analysed()["rows"]["offer.cpu0"]["changes"],
                         [])

    def test_one_label_alone_has_no_change(self):
        history_of(self.path, [("base", 14, 1300.0, 1000.0)])
        rows = self.analysed()["rows"]
        self.assertEqual({name: row["changes"] for name, row in rows.items()},
                         {name: [] for name in rows})

    def test_the_command_and_what_it_writes(self):
        history_of(self.path, [("a", 12, 1300.0, 1000.0),
                               ("b", 4, 1625.0, 1000.0)])
        out = {name: os.path.join(self.folder, name)
               for name in ("s.json", "s.md", "s.png")}
        done = subprocess.run(
            [sys.executable, RUN_PY, "history", "series", "--history",
             self.path, "--machine", "m1", "--row", "offer.cpu0",
             "offer.cpu0/call", "--json", out["s.json"], "--markdown",
             out["s.md"], "--plot", out["s.png"], "--fail-on", "slower"],
            capture_output=True, text=True)
        self.assertEqual(done.returncode, 3, done.stderr)
        self.assertIn("changes: 1\n  offer.cpu0 +2", done.stdout)
        # Each row shown session by session, the change between them.
        self.assertRegex(done.stdout, r"\n  -- \+2\d% \[.*\] \(p (≤ )?0\.\d+\)\n"
                                      r"  2026-12-16 12:00  s012 ")
        with open(out["s.json"]) as f:
            written = json.load(f)
        (change,) = written["rows"]["offer.cpu0"]["changes"]
        self.assertEqual((change["before"]["label"], change["after"]["label"]),
                         ("a", "b"))
        self.assertEqual(set(written["rows"]), {"offer.cpu0",
                                               "offer.cpu0/call"})
        with open(out["s.md"]) as f:
            self.assertIn("| offer.cpu0 | a → b | 12 / 4 |", f.read())
        if "plot skipped" not in done.stderr:
            self.assertGreater(os.path.getsize(out["s.png"]), 1000)
        faster = subprocess.run(
            [sys.executable, RUN_PY, "history", "series", "--history",
             self.path, "--machine", "m1", "--fail-on", "faster"],
            capture_output=True, text=True)
        self.assertEqual(faster.returncode, 0, faster.stderr)
        unknown = subprocess.run(
            [sys.executable, RUN_PY, "history", "series", "--history",
             self.path, "--machine", "m1", "--row", "offer.cpu9"],
            capture_output=True, text=True)
        self.assertEqual(unknown.returncode, 2)
        self.assertRegex(unknown.stderr, r"\Arun\.py: no row offer\.cpu9 in "
                                         r"the sessions of machine m1: its "
                                         r"rows are offer\.cpu0, .*\n\Z")


def switching(k, label, alone, draw):
    """A whole session of the switch alone: six rounds of two runs, each
    with the share of the time one process ran alone about `alone` (0
    exactly where it is 0), and a hand-over of some 1.4 us."""
    runs = [{"value": 1400.0 * math.exp(draw.gauss(0, 0.01)),
             "solo": alone and alone + draw.gauss(0, 0.002),
             "round": i // 2, "t": float(i)} for i in range(12)]
    found = document(k, label, 1300.0, 1000.0, draw)
    found["scenarios"] = {"switch": {"unit": "ns per hand-over",
                                     "count": 1000, "runs": runs}}
    return found


class BehaviourTest(SeriesTest):
    """A row of behaviour is a series in points: a share that is 0 in
    every session of one kernel, a fifth in the next."""

    def test_a_share_that_moves_is_a_change_in_points(self):
        draw = random.Random(3)
        with history.connect(self.path, write=True) as found:
            for k in range(12):
                label, alone = (("6.1", 0.0) if k < 8 else ("6.12", 0.2))
                found.record(switching(k, label, alone, draw))
        row = self.analysed()["rows"]["switch/alone"]
        self.assertEqual(row["kind"], result.BEHAVIOUR)
        self.assertEqual(row["points"][0]["centre"], 0.0)
        (change,) = row["changes"]
        self.assertEqual((change["before"]["label"],
                          change["after"]["label"]), ("6.1", "6.12"))
        self.assertEqual(change["direction"], "higher")
        self.assertAlmostEqual(change["difference"], 0.2, delta=0.01)
        self.assertNotIn("ratio", change)
        # What a yield did is the scheduler's: no null call is asked.
        self.assertIsNone(change["call"])
        self.assertRegex(change["headline"],
                         r"^switch share of the time alone \+20\.\d pt "
                         r"\[\+\d+\.\d, \+\d+\.\d\] pt between 6\.1 and 6\.12, 8 "
                         r"sessions before, 4 after$")
        # Its smallest change is the practical threshold, in points.
        self.assertGreaterEqual(row["smallest"], 0.02)
        # And the page draws it on its own scale, 0 and all.
        from runner.present import publish
        svg = publish.chart("switch/alone", row)
        self.assertNotIn("nan", svg)
        self.assertIn(">0.0%<", svg)
        self.assertIn("+20.", svg)


class OtherMachinesTest(unittest.TestCase):
    """A history that holds no session of this machine, such as one of
    imported files that recorded no machine key, says what it holds."""

    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        self.path = os.path.join(self.folder, "history.sqlite")

    def test_no_session_of_this_machine_names_the_others(self):
        history_of(self.path, [("a", 4, 1300.0, 1000.0)])
        plot = os.path.join(self.folder, "s.svg")
        done = subprocess.run(
            [sys.executable, RUN_PY, "history", "series", "--history",
             self.path, "--plot", plot], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("0 whole sessions", done.stdout)
        self.assertRegex(done.stdout, r"the history holds no session of "
                                      r"machine \S+, and 1 other machine; "
                                      r"choose one with --machine KEY:\n"
                                      r"  m1 +4 sessions  2026-12-16 00:00 "
                                      r"to 2026-12-16 03:00  bench1, -\n")
        # Nothing to draw: one line, and no file.
        self.assertEqual(done.stderr.strip(),
                         "plot: nothing to draw: machine "
                         f"{machine_key()} has no whole session in the "
                         f"history; {plot} not written")
        self.assertFalse(os.path.exists(plot))
        noisy = subprocess.run(
            [sys.executable, RUN_PY, "history", "noise", "--history",
             self.path], capture_output=True, text=True)
        self.assertEqual(noisy.returncode, 0, noisy.stderr)
        self.assertIn("choose one with --machine KEY:\n  m1 ", noisy.stdout)


def machine_key():
    from runner.measure import machine
    return machine.describe().get("key")


class NoiseTest(SeriesTest):
    """history noise: a machine's spread between sessions, each setup's
    about its own mean, and the change sessions a side find."""

    def test_the_spread_of_each_setup_pooled(self):
        # Two labels a quarter apart: each its own setup, so the quarter is
        # no part of the noise.  Each session is a boot of its own: the
        # spread is the boots', sessions' and boots' together, and nothing
        # is known within a boot.
        history_of(self.path, [("a", 8, 1300.0, 1000.0),
                               ("b", 8, 1625.0, 1000.0)])
        with history.connect(self.path) as found:
            learned, setups = noise.of_machine(found, "m1")
            alone, _ = noise.of_machine(found, "m1", label="a")
        self.assertEqual(len(setups), 2)
        self.assertEqual(learned["offer.cpu0"]["df"], 0)
        self.assertEqual(learned["offer.cpu0"]["boot"]["df"], 14)
        self.assertLess(learned["offer.cpu0"]["boot"]["sd"], 0.04)
        self.assertEqual(alone["offer.cpu0"]["boot"]["df"], 7)
        done = subprocess.run(
            [sys.executable, RUN_PY, "history", "noise", "--history",
             self.path, "--machine", "m1", "--row", "offer.cpu0"],
            capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("16 whole sessions (2026-12-16 00:00 to 2026-12-16 "
                      "15:00 UTC) of 2 setups in 16 boots", done.stdout)
        # Nothing is known of sessions in one boot; across boots, a
        # change is found with a boot or more a side.
        self.assertRegex(done.stdout, r"\n  offer\.cpu0 +0\.0% +0 +\d\.\d%"
                                      r"( +-){5}( +\d+\.\d%){4}\n$")

    def test_a_session_begun_on_a_busy_machine_is_left_out(self):
        # One session half again as slow: a runner that warned of a busy
        # machine is left out of the noise and named; one that warned of
        # anything else is a session like the others and widens it.
        busy = "1.20 other runnable threads on average over 0.5 s"
        cases = [("machine", busy, True), ("machine", "swap in use", False),
                 ("offer.cpu0", busy, False)]
        for about, text, left_out in cases:
            with self.subTest(about=about, text=text):
                history_of(self.path, [("a", 8, 1300.0, 1000.0)])
                slow = document(99, "a", 1950.0, 1000.0, random.Random(2))
                slow["warnings"] = [{"about": about, "text": text}]
                with history.connect(self.path, write=True) as found:
                    found.record(slow)
                with history.connect(self.path) as found:
                    learned, _ = noise.of_machine(found, "m1")
                row = learned["offer.cpu0"]
                self.assertEqual(row["left_out"],
                                 ["s099"] if left_out else [])
                self.assertEqual(row["boot"]["df"], 7 if left_out else 8)
                self.assertEqual(row["boot"]["sd"] < 0.05, left_out)
                done = subprocess.run(
                    [sys.executable, RUN_PY, "history", "noise",
                     "--history", self.path, "--machine", "m1"],
                    capture_output=True, text=True)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual("warned that the machine was busy as they "
                                 "began: s099\n" in done.stdout, left_out)
                os.remove(self.path)

    def test_the_change_so_many_sessions_a_side_find(self):
        # Found four times in five at 99%: (z 2.576 + z 0.842) times the
        # spread and sqrt(2/n), on a log scale, with many degrees of
        # freedom; fewer widen it; none, none.
        many = {"sd": 0.01, "df": 100000}
        for n, expected in ((1, 0.0495), (2, 0.0348), (8, 0.0172)):
            with self.subTest(n=n):
                self.assertAlmostEqual(noise.detectable(many, n), expected,
                                       delta=0.0005)
        # Few degrees of freedom: the noncentral t's (scipy's nct gives
        # 8.67% and 6.33%); two central quantiles summed gave 8.16% and
        # 6.19%, found only 75% and 78% of the time.
        for df, expected in ((4, 0.0867), (8, 0.0633)):
            with self.subTest(df=df):
                self.assertAlmostEqual(noise.detectable(
                    {"sd": 0.01, "df": df}, 1), expected, delta=0.0003)
        self.assertIsNone(noise.detectable({"sd": 0.01, "df": 0}, 1))


if __name__ == "__main__":
    unittest.main()
