"""Session bands from seeded synthetic A/A sessions whose noise is known:
a machine whose every system call drifts from session to session, the
yield with it.  The yield alone then needs a wide band; the yield in null
calls, which the drift leaves alone, a narrow one, and with it a change of
a quarter of a yield between single sessions is found where the yield's
own row cannot tell it from the drift.  A row made of the yield and the
call that is no steadier from session to session than the yield is
described, not judged."""

import math
import os
import random
import sys
import unittest
import unittest.mock

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..",
                                "bench"))
from runner.verdict import bands  # noqa: E402
from runner.verdict import compare  # noqa: E402
from runner.results import result  # noqa: E402
from runner import stats  # noqa: E402

# The machine's mood: of a session, of a round, of a run (logarithms).
SESSION, ROUND, RUN = 0.10, 0.04, 0.01


def session(draw, slower=1.0, offers=("offer.cpu0",)):
    """A session's document: for each of the `offers`, six rounds of two
    pairs of a yield (180 ns, 100 (`slower` - 1) ns more) and a null call
    (80 ns), both moved by the machine's mood alike."""
    mood = draw.gauss(0, SESSION)
    scenarios = {}
    for name in offers:
        pairs, runs = [], []
        for k in range(6):
            moved = mood + draw.gauss(0, ROUND)
            for i in range(2):
                call = 80.0 * math.exp(moved + draw.gauss(0, RUN))
                quorvel = (180.0 * math.exp(moved + draw.gauss(0, RUN))
                           + 100.0 * (slower - 1))
                runs.append({"value": quorvel, "round": k, "t": 0.0})
                pairs.append({"round": k, "t": 0.0, "first": "quorvel",
                              "quorvel": quorvel, "call": call})
        scenarios[name] = {"unit": "ns per yield", "runs": runs,
                           "null_call": {"count": 1, "pairs": pairs}}
    return {"runner": {"kind": result.KIND, "format": result.FORMAT},
            "scenarios": scenarios}


class BandsTest(unittest.TestCase):
    def test_each_kind_its_own_band_and_the_steadier_judged(self):
        draw = random.Random(3)
        sessions = [(f"aa{i}", session(draw)) for i in range(8)]
        found = bands.bands(sessions)
        # 28 pairs of sessions, one row of each kind in each.
        self.assertEqual({kind: entry["rows"] for kind, entry in
                          found.items()},
                         {kind: 28 for kind in ("yield", "call", "beyond",
                                                "calls")})
        for kind, entry in found.items():
            with self.subTest(kind=kind):
                self.assertLessEqual(entry["called_at_band"], 0.02 * 28)
                if entry["band"] > 0:
                    self.assertGreater(bands.called(
                        bands.cells(sessions)[kind],
                        entry["band"] - bands.STEP), 0.02 * 28)
        self.assertGreaterEqual(found["yield"]["band"], 0.15)
        self.assertLessEqual(found["calls"]["band"], 0.05)
        # The yield in calls, which the drift leaves alone, lies closer
        # from session to session than the yield: it is judged.
        self.assertLess(found["calls"]["spread"], found["yield"]["spread"])
        judged = bands.judged(found)
        self.assertEqual(judged["yield"], found["yield"]["band"])
        self.assertEqual(judged["calls"], found["calls"]["band"])

    def test_the_band_calls_no_more_than_the_target_and_no_wider(self):
        # Fifty cells: one 10% slower, one 5% slower, the rest 1.
        cells = ([(1.10, 1.08, 1.12), (1.05, 1.04, 1.06)]
                 + [(1.0, 0.99, 1.01)] * 48)
        # Two percent of fifty is one: the 10% one called, not the 5% one.
        cases = [(0.02, 0.04), (0.04, 0.0), (0.0, 0.08), (0.01, 0.08)]
        for target, band in cases:
            with self.subTest(target=target):
                self.assertEqual(bands.smallest_band(cells, target), band)
        self.assertIsNone(bands.smallest_band([(3.0, 2.9, 3.1)], 0.0))

    def test_a_row_with_a_time_not_above_zero_has_no_spread(self):
        # Under Wine a null call can take longer than a yield: the part
        # beyond it, below zero in some pairs, has no logarithm.
        draw = random.Random(4)
        sessions = []
        for i in range(3):
            document = session(draw)
            document["scenarios"]["offer.cpu0"]["null_call"]["pairs"][0][
                "call"] = 400.0
            sessions.append((f"aa{i}", document))
        found = bands.spreads(sessions)
        self.assertNotIn("beyond", found)
        self.assertIn("calls", found)

    def test_a_kind_no_steadier_than_the_yield_is_described(self):
        found = {"yield": {"band": 0.2, "spread": 0.10},
                 "calls": {"band": 0.05, "spread": 0.03},
                 "beyond": {"band": 0.1, "spread": 0.12},
                 "percentile": {"band": 0.3, "spread": 0.10},
                 "call": {"band": None, "spread": 0.05}}
        # A percentile says what the mean does not, however it drifts.
        self.assertEqual(bands.judged(found), {
            "yield": 0.2, "calls": 0.05, "beyond": None,
            "percentile": 0.3, "call": None})

    def test_a_quarter_slower_is_found_by_the_steady_row(self):
        draw = random.Random(8)
        found = bands.judged(bands.bands(
            [(f"aa{i}", session(draw)) for i in range(8)]))
        called = {"yield": 0, "calls": 0}
        for _ in range(20):
            a = result.series(session(draw))
            b = result.series(session(draw, slower=1.45))
            for kind, row in (("yield", "offer.cpu0"),
                              ("calls", "offer.cpu0/calls")):
                cell = compare.cell(a[row][:2] + ([a[row][2]],),
                                    b[row][:2] + ([b[row][2]],),
                                    bands=found)
                called[kind] += cell["verdict"] == "slower"
        # 45 ns more on 180 is a quarter of a yield.
        self.assertGreaterEqual(called["calls"], 18)
        self.assertLessEqual(called["yield"], called["calls"] - 5)


OFFERS = ("offer.unpinned", "offer.cpu0", "offer.cpu1")


def rates(tally):
    """(rows called before the correction, rows called after it, each a
    share of the rows judged; the share of comparisons that called any
    row) of one way of judging of bands.shapes()."""
    kinds = tally["kinds"].values()
    judged = sum(k[0] for k in kinds)
    return (sum(k[1] for k in kinds) / judged,
            sum(k[2] for k in kinds) / judged)


class ShapesTest(unittest.TestCase):
    """compare's verdicts as a calibration: A/A comparisons of every
    shape call about their nominal share of rows, neither none (a test
    that can never call) nor more, and few comparisons call anything once
    a comparison's rows are corrected together; a known change is found."""

    @classmethod
    def setUpClass(cls):
        # Sixteen A/A sessions of a machine whose sessions drift by 10%,
        # three offers of four rows each; five a tenth of a yield slower.
        draw = random.Random(21)
        cls.sessions = [(f"aa{k}.json", session(draw, offers=OFFERS))
                        for k in range(16)]
        cls.changed = [(f"t{k}.json", session(draw, 1.18, OFFERS))
                       for k in range(5)]

    def test_every_shape_of_an_aa_calls_about_its_share(self):
        # Thirty machines of ten A/A sessions each, twenty comparisons of
        # each shape on each: one machine's sessions are too few to tell
        # a rate of 1% from 2% (an outlying session is called in every
        # comparison it is in).
        machines = 30
        totals = {}
        for seed in range(machines):
            draw = random.Random(1000 + seed)
            found = bands.shapes([(f"aa{k}.json", session(draw))
                                  for k in range(10)], sample=20, seed=seed)
            self.assertEqual(list(found), list(bands.SHAPES))
            for shape, tally in found.items():
                kinds = tally["learned"]["kinds"].values()
                kept = totals.setdefault(shape, [0, 0, 0, 0, 0])
                kept[0] += sum(k[0] for k in kinds)
                kept[1] += sum(k[1] for k in kinds)
                kept[2] += sum(k[2] for k in kinds)
                kept[3] += tally["learned"]["any"]
                kept[4] += tally["comparisons"]
        for shape, (judged, before, after, any_, compared) in totals.items():
            with self.subTest(shape=shape):
                self.assertEqual(compared, machines * 20)
                self.assertLessEqual(before, 0.025 * judged)
                self.assertLessEqual(after, before)
                self.assertLessEqual(any_, 0.05 * compared)
        judged, before = (sum(t[k] for t in totals.values()) for k in (0, 1))
        self.assertGreaterEqual(before, 0.003 * judged)
        self.assertLessEqual(before, 0.02 * judged)

    def test_without_a_history_the_shipped_bands_call_more(self):
        # One a side without a history is judged by the shipped bands,
        # made for a steadier machine than this one.
        found = bands.shapes(self.sessions, sample=60)
        before, _ = rates(found[(1, 1)]["alone"])
        self.assertGreater(before, 0.02)

    def test_a_tenth_of_a_yield_is_found_in_every_shape(self):
        found = bands.shapes(self.sessions, self.changed, sample=60)
        self.assertEqual(list(found), list(bands.SHAPES))
        for shape, tally in found.items():
            for row in ("offer.cpu0/calls", "offer.cpu1/calls"):
                with self.subTest(shape=shape, row=row):
                    verdicts = tally["learned"]["rows"][row]
                    self.assertGreaterEqual(verdicts.get("slower", 0),
                                            0.8 * tally["comparisons"])
                    self.assertNotIn("faster", verdicts)

    def test_a_shape_larger_than_the_sessions_is_left_out(self):
        draw = random.Random(2)
        sessions = [(f"aa{k}.json", session(draw)) for k in range(4)]
        self.assertEqual(list(bands.shapes(sessions)), [(1, 1), (3, 1),
                                                        (1, 3), (2, 2)])

    def test_a_campaign_of_many_sessions_is_drawn_not_listed(self):
        # Five against five of forty sessions are some 10^11 pairs of
        # sides: drawn one by one, never listed.  Each pair drawn once,
        # its sides of their sizes, apart, and (one size a side) in one
        # order; with changed sessions, A of the first and B of them.
        cases = [((5, 5), 40, 0), ((3, 1), 40, 0), ((2, 2), 30, 12)]
        for shape, n, changed in cases:
            with self.subTest(shape=shape, n=n, changed=changed):
                with unittest.mock.patch.object(
                        bands.itertools, "combinations",
                        side_effect=AssertionError("listed")):
                    drawn = bands._combinations(n, shape, random.Random(3),
                                                300, changed)
                self.assertEqual(len(drawn), 300)
                self.assertEqual(len(set(drawn)), 300)
                for a, b in drawn:
                    self.assertEqual((len(a), len(b)), shape)
                    self.assertFalse(set(a) & set(b))
                    self.assertTrue(all(k < n for k in a))
                    if changed:
                        self.assertTrue(all(n <= k < n + changed
                                            for k in b))
                    elif shape[0] == shape[1]:
                        self.assertLess(a[0], b[0])
        # Where there are no more than the sample, every one.
        cases = [(6, (2, 2), 0, math.comb(6, 2) * math.comb(4, 2) // 2),
                 (8, (2, 2), 0, math.comb(8, 2) * math.comb(6, 2) // 2),
                 (8, (3, 1), 0, math.comb(8, 3) * 5),
                 (18, (1, 3), 5, 18 * math.comb(5, 3))]
        for n, shape, changed, count in cases:
            with self.subTest(n=n, shape=shape, changed=changed):
                every = bands._combinations(n, shape, random.Random(3), 300,
                                            changed)
                self.assertEqual(len(set(every)), count)


FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                        "fixtures")


def amd_sessions():
    """The AMD machine's eleven whole sessions of one build, two boots."""
    import json
    names = ([f"amd_base{k}.json" for k in range(1, 6)]
             + [f"amd_boot2_{k}.json" for k in range(1, 7)])
    found = []
    for name in names:
        with open(os.path.join(FIXTURES, name)) as f:
            found.append((name, json.load(f)))
    return found


def odd(document, factor=1.04):
    """The session with 4% more of its slice's yields that waited in every
    run: some thirty times that row's spread between these sessions, and
    below the 5% a derived figure's change must reach."""
    import copy
    document = copy.deepcopy(document)
    for run in document["scenarios"]["slice"]["probe"]["runs"]:
        for bucket in run["yield"]["buckets"]:
            if bucket[0] >= 500000:
                bucket[2] = round(bucket[2] * factor)
    return document


class OddSessionTest(unittest.TestCase):
    def test_one_odd_session_raises_no_alarm_on_its_own(self):
        # Session 3, whose rounds spread as the others' do: a session whose
        # rounds went astray (session 1's share that waited spreads six
        # times as far) is known only as well as they say (noise.py).
        sessions = amd_sessions()
        sessions[3] = (sessions[3][0], odd(sessions[3][1]))
        found = bands.shapes(sessions, sample=40)
        for shape, tally in found.items():
            with self.subTest(shape=shape):
                self.assertLessEqual(tally["learned"]["any"],
                                     0.05 * tally["comparisons"])
        # A share that waited held to no practical threshold of its own
        # (two points): the odd session alarms more than one 1-against-1
        # comparison in twenty.
        with unittest.mock.patch.object(stats, "POINTS_THRESHOLD", 0.0):
            strict = bands.shapes(sessions, sample=40)
        self.assertGreater(strict[(1, 1)]["learned"]["any"],
                           0.05 * strict[(1, 1)]["comparisons"])
        self.assertGreater(sum(
            tally["learned"]["rows"].get("slice/waited", {}).get(
                "higher", 0) + tally["learned"]["rows"].get(
                "slice/waited", {}).get("lower", 0)
            for tally in strict.values()), 0)

    def test_the_practical_threshold_by_kind(self):
        cases = [(result.YIELD, 0.01), (result.CALLS, 0.01),
                 (result.CALL, 0.01), (result.PERCENTILE, 0.05),
                 (result.WAITS, 0.05), (result.BEHAVIOUR, 0.02)]
        for kind, threshold in cases:
            with self.subTest(kind=kind):
                self.assertEqual(compare.practical(kind), threshold)
        self.assertEqual(compare.practical(result.WAITS, 0.08), 0.08)


if __name__ == "__main__":
    unittest.main()
