"""Change points of seeded synthetic series whose answers are known: a step
of a known size at a known place, two steps, a slow drift, one wild
session, a constant series; the edges of the method (a series of two,
identical values, a change at the very end); and how often a constant
series is called changed, over many seeds."""

import math
import os
import random
import statistics
import sys
import unittest
import unittest.mock

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..",
                                "bench"))
from runner.verdict import changepoints  # noqa: E402
from runner.verdict.changepoints import bootstrap, splits  # noqa: E402

# A session's spread about its setup's level, on a log scale: what twelve
# A/A sessions of the machine of docs/index.md showed on the yield's
# own rows (2% to 4%).
SPREAD = 0.03


def series(n, steps=(), seed=0, spread=SPREAD, drift=0.0, wild=None):
    """n sessions' figures on a log scale: level 0, each step (at, factor)
    multiplying every session from `at` on, a drift of `drift` a session,
    and a session `wild` = (at, factor) alone off the level."""
    draw = random.Random(seed)
    x = []
    for i in range(n):
        level = sum(math.log(f) for at, f in steps if i >= at) + drift * i
        if wild and wild[0] == i:
            level += math.log(wild[1])
        x.append(level + draw.gauss(0, spread))
    return x


def ar1(n, phi, seed, spread=SPREAD):
    """n sessions of no change, each following the one before: an AR(1)
    series of coefficient phi whose spread about its level is `spread`
    (a machine's slow moods)."""
    draw = random.Random(seed)
    x = [draw.gauss(0, spread)]
    for _ in range(n - 1):
        x.append(phi * x[-1] + draw.gauss(0, spread * math.sqrt(1 - phi ** 2)))
    return x


def found(x, seed=1):
    return changepoints.find(x, seed=seed)


class KnownAnswersTest(unittest.TestCase):
    def test_a_step_found_at_its_place_and_sized(self):
        # Its size within three standard errors of the two parts' means,
        # four sessions before it or after it at the least.
        cases = [(12, 1.25, 17), (6, 0.8, 14), (4, 1.3, 16)]
        for at, factor, n in cases:
            with self.subTest(at=at, factor=factor, n=n):
                x = series(n, [(at, factor)], seed=at)
                (point,) = found(x)
                self.assertEqual(point["at"], at)
                self.assertAlmostEqual(
                    point["size"], math.log(factor),
                    delta=3 * SPREAD * math.sqrt(1 / at + 1 / (n - at)))
                self.assertLess(point["p"], changepoints.SIGNIFICANCE)

    def test_steps_each_at_its_place(self):
        # Each step is a level of its own, not a slow mood of the others'
        # segments: two, and a staircase of four regressions.
        cases = [(24, [(8, 1.2), (16, 1.2)]),
                 (40, [(8, 1.2), (16, 1.2), (24, 1.2), (32, 1.2)])]
        for n, steps in cases:
            with self.subTest(steps=len(steps)):
                x = series(n, steps, seed=3)
                self.assertEqual([p["at"] for p in found(x)],
                                 [at for at, _ in steps])

    def test_no_change_where_there_is_none(self):
        cases = {
            "constant": series(20, seed=4),
            # A slow drift, a third of the spread a session: the series
            # moves, no session steps.
            "slow drift": series(20, seed=5, drift=SPREAD / 3 / 20),
            "one wild session": series(18, seed=6, wild=(9, 1.5)),
            "identical values": [0.1] * 15,
            "identical values, past numpy's length": [0.25] * 30,
            "a series of two": [0.0, 0.5],
            "a series of five": [0.0, 0.0, 0.5, 0.5, 0.5],
        }
        for name, x in cases.items():
            with self.subTest(name):
                self.assertEqual(found(x), [])

    def test_a_change_at_the_very_end_is_unknown_until_confirmed(self):
        # The last one or two sessions moved: too few to confirm, said as
        # unknown with how many more to take; four confirm it.
        for moved, more in ((1, 2), (2, 1)):
            with self.subTest(moved=moved):
                x = series(14, [(14 - moved, 1.3)], seed=moved)
                self.assertEqual(found(x), [])
                self.assertEqual(changepoints.unknown_tail(x, []),
                                 {"at": 14 - moved, "more": more,
                                  "size": unittest.mock.ANY})
        x = series(16, [(12, 1.3)], seed=8)
        points = found(x)
        self.assertEqual([p["at"] for p in points], [12])
        self.assertIsNone(changepoints.unknown_tail(x, points))
        # A last session within the noise is no unknown.
        self.assertIsNone(changepoints.unknown_tail(series(14, seed=9), []))
        # A last session a tenth of a yield out (4.3 spreads) is weighed
        # against the spread of the sessions before it, not a spread it
        # widens itself.
        for seed in range(3):
            with self.subTest(seed=seed):
                x = series(13, [(12, math.exp(4.3 * SPREAD))], seed=seed)
                self.assertEqual(changepoints.unknown_tail(x, [])["at"], 12)

    def test_the_same_series_gives_the_same_answer(self):
        x = series(16, [(10, 1.12)], seed=10)
        self.assertEqual(found(x, seed=7), found(x, seed=7))
        self.assertEqual(changepoints.seed_of("offer.cpu0/calls"),
                         changepoints.seed_of("offer.cpu0/calls"))

    def test_a_step_below_the_smallest_change_is_none_however_sure(self):
        # Sixty sessions make a step of one and a half times the spread
        # sure (p at its floor), and it is still no step a reader sees.
        x = series(60, [(30, math.exp(1.5 * SPREAD))], seed=4)
        self.assertEqual([p["at"] for p in changepoints.find(
            x, seed=1, smallest=0.0)], [30])
        self.assertEqual(found(x), [])

    def test_a_last_session_alone_must_lie_further_out(self):
        # Twice the spread out is what one session in twenty does by
        # chance; two sessions that far, or one three times as far, are
        # said unknown.
        level = [0.01 * (-1) ** i for i in range(14)]  # a spread of 2%
        smallest = changepoints.SMALLEST * changepoints.spread(level,
                                                               [0, 14])
        cases = [([1.2], None), ([1.6], 2), ([1.2, 1.2], 1)]
        for tail, more in cases:
            with self.subTest(tail=tail):
                x = level + [smallest * f for f in tail]
                found_ = changepoints.unknown_tail(x, [], smallest=smallest)
                self.assertEqual(found_ and found_["more"], more)

    def test_the_smallest_change_is_the_series_own(self):
        # The same step, against a series eight times as noisy, is below
        # what that series can tell.  The spread is the sessions' own
        # about their level, drawn afresh or following each other: a slow
        # mood does not shrink it, as it shrinks the differences of
        # neighbours (to 0.63 of it at phi 0.8).
        quiet = series(17, [(12, 1.1)], seed=11, spread=0.01)
        noisy = series(17, [(12, 1.1)], seed=11, spread=0.08)
        self.assertEqual([p["at"] for p in found(quiet)], [12])
        self.assertEqual(found(noisy), [])
        cases = {"afresh": series(400, seed=12),
                 "phi 0.8": ar1(400, 0.8, seed=12)}
        for name, x in cases.items():
            with self.subTest(name):
                self.assertAlmostEqual(changepoints.spread(x, [0, 400]),
                                       SPREAD, delta=0.005)


class SearchTest(unittest.TestCase):
    """What a search that stops at its first small split misses; the p a
    change point says; a long series searched in windows, as a short one
    is searched whole; and numpy's answers, the plain loops' own."""

    def test_a_change_undone_is_found_at_both_edges(self):
        # A regression of five spreads, mended four to six sessions later,
        # in twenty to thirty-four sessions: both edges found, each within
        # a session of its place, in three series of four at least here
        # (the study, changepoints_study.py --only bumps, finds them in
        # 94% to 98% of two hundred series a length).
        both = 0
        for seed in range(40):
            draw = random.Random(2000 + seed)
            n = draw.randint(20, 34)
            length = 4 + seed % 3
            start = draw.randint(6, n - length - 6)
            x = [draw.gauss(0, SPREAD) + (5 * SPREAD if start <= i <
                                          start + length else 0)
                 for i in range(n)]
            at = [p["at"] for p in found(x, seed=seed)]
            both += all(any(abs(a - edge) <= 1 for a in at)
                        for edge in (start, start + length))
        self.assertGreaterEqual(both, 30)

    def test_drift_is_told_from_steps(self):
        # Sessions that follow each other (AR(1), phi 0.8) drift; sessions
        # drawn afresh with a step drift only by the allowance for what
        # forty sessions cannot tell (a standard error, some 0.16), where
        # the segments hold the step, and like a slow mood where they do
        # not.
        wander, held, not_held = [], [], []
        for seed in range(30):
            wander.append(changepoints.drift(ar1(40, 0.8, seed), [0, 40]))
            x = series(40, [(20, 1.3)], seed=100 + seed)
            held.append(changepoints.drift(x, [0, 20, 40]))
            not_held.append(changepoints.drift(x, [0, 40]))
        self.assertGreater(statistics.median(wander), 0.6)
        self.assertLess(statistics.median(held), 0.25)
        self.assertGreater(statistics.median(not_held), 0.6)

    def test_a_small_sure_split_closes_its_segment_alone(self):
        # A step of 6, in the fifteen sessions before it one of 1.95
        # (sure, the strongest split left, and below the smallest change
        # of 2), in the ten after it one of 2.2: the small one is no change
        # point, its segment alone is closed, and the step after the big
        # one is found all the same.
        draw = random.Random(1)
        x = [draw.gauss(0, 0.01) + (1.95 if i >= 15 else 0)
             + (6 if i >= 30 else 0) + (2.2 if i >= 40 else 0)
             for i in range(46)]
        self.assertEqual([p["at"] for p in changepoints.find(
            x, seed=1, smallest=2.0)], [30, 40])

    def test_a_small_change_elsewhere_is_a_level_not_spread(self):
        # A shift of 1.8 spreads, a regression of 10, then a step of 3,
        # eight sessions apart: the step of 3 is weighed against the
        # spread about every level the series shows, the small shift's
        # among them.  Counted as spread, the shift raised the smallest
        # change past the step in these seeds.
        for seed in (36, 60, 103):
            with self.subTest(seed=seed):
                draw = random.Random(3000 + seed)
                x = [draw.gauss(0, 0.023) + 0.023 * (
                    (1.8 if i >= 8 else 0) + (10 if i >= 16 else 0)
                    + (3 if i >= 24 else 0)) for i in range(32)]
                self.assertIn(24, [p["at"] for p in found(x, seed=seed)])

    def test_real_rows_wild_sessions_and_a_regression_undone(self):
        # Two rows of this machine's series (docs/evidence-change-points.md, appendix
        # B): the saturated scenario's, whose two sessions together lie
        # at a third of the rest (rounds whose runs waited no slice), and
        # offer.cpu0's part beyond the call, 60% slower for five sessions
        # of a slowed yield.  The wild sessions are the row's own shocks,
        # so its draws have them too: no change.  The regression is past
        # what any draw reaches: both edges.
        saturated = [2041130.9, 2431141.2, 2125129.6, 1967761.1, 1938794.6,
                     2118714.5, 1851831.6, 917899.6, 671158.0, 2004723.4,
                     2249894.5, 2167509.5, 2027529.0, 2078692.0, 1979289.9,
                     1841497.3, 2092433.8, 2113314.6, 1960669.8, 2062417.7,
                     2065207.7, 2135521.2, 1990056.4]
        beyond = [242.1, 245.1, 270.3, 234.5, 344.4, 249.2, 294.4, 299.6,
                  252.7, 266.3, 314.0, 425.1, 411.1, 440.4, 442.5, 458.4,
                  297.0, 254.4, 325.8, 327.3, 235.0, 217.0]
        cases = [("saturated", saturated, []),
                 ("offer.cpu0/beyond", beyond, [11, 16])]
        for name, values, expected in cases:
            with self.subTest(name):
                x = [math.log(v) for v in values]
                self.assertEqual(
                    [p["at"] for p in changepoints.find(
                        x, seed=changepoints.seed_of(name), least=0.01)],
                    expected)

    def test_a_change_of_mean_the_medians_do_not_share_is_none(self):
        # Six sessions after ten, every one up: four a little, two far.
        # Their mean clears the smallest change, their median does not:
        # the two that moved far are no level the series moved to.
        draw = random.Random(2)
        before = [draw.gauss(0, 0.002) for _ in range(10)]
        cases = [([0.2, 0.08, 0.08, 0.2, 0.08, 0.08], []),
                 ([0.2, 0.12, 0.12, 0.2, 0.12, 0.12], [10])]
        for after, expected in cases:
            with self.subTest(after=after):
                x = before + [v + draw.gauss(0, 0.002) for v in after]
                self.assertEqual([p["at"] for p in changepoints.find(
                    x, seed=1, smallest=0.1)], expected)

    def test_one_wild_session_near_the_end_is_no_change(self):
        # A last segment of three whose mean one session moves by a third
        # of its own excursion: the medians do not move with it.
        for seed in range(10):
            with self.subTest(seed=seed):
                x = series(20, seed=seed, wild=(18, 1.4))
                self.assertEqual(found(x, seed=seed), [])

    def test_a_p_no_draw_reached_is_its_floor(self):
        x = series(20, [(10, 1.3)], seed=5)
        (point,) = found(x)
        self.assertEqual(point["p"], changepoints.P_FLOOR)
        self.assertEqual(changepoints.P_FLOOR, 1 / (changepoints.DRAWS + 1))


    def test_a_long_series_is_searched_in_windows(self):
        # Windows tile the series, each owning the sessions nearest its
        # middle; a year of nightly sessions with two steps finds both,
        # each in its place, and a constant one none.
        for n in (49, 100, 365):
            with self.subTest(n=n):
                spans = changepoints.windows(n)
                self.assertEqual((spans[0][0], spans[0][2]), (0, 0))
                self.assertEqual((spans[-1][1], spans[-1][3]), (n, n))
                self.assertTrue(all(a[3] == b[2] for a, b in
                                    zip(spans, spans[1:])))
                self.assertTrue(all(end - start == changepoints.WINDOW
                                    for start, end, _, _ in spans))
        x = series(365, [(120, 1.25), (250, 0.8)], seed=9)
        self.assertEqual([p["at"] for p in found(x)], [120, 250])
        self.assertEqual(found(series(365, seed=10)), [])

    def test_draws_follow_the_model(self):
        # Each draw is the AR(1) series its shocks make, v = phi v + e
        # from a first value of e times the stationary spread, in each
        # open segment afresh, with numpy or without; and so as spread at
        # its start as anywhere later.
        draw = random.Random(8)
        cases = [(0.0, [(0, 7)]), (0.5, [(0, 20)]), (0.8, [(0, 33)]),
                 (0.9, [(2, 12), (12, 48)])]
        for phi, segments in cases:
            with self.subTest(phi=phi, segments=segments):
                width = sum(end - start for start, end in segments)
                picked = [draw.gauss(0, 1) for _ in range(width)]
                expected, k = [0.0] * 48, 0
                for start, end in segments:
                    v = picked[k] / math.sqrt(1 - phi * phi)
                    for i in range(start, end):
                        if i > start:
                            v = phi * v + picked[k + i - start]
                        expected[i] = v
                    k += end - start
                drawn = bootstrap._ar1_plain(picked, segments, 48, phi)
                for got, want in zip(drawn, expected):
                    self.assertAlmostEqual(got, want, delta=1e-12)
                if splits.NUMPY is not None:
                    self.assertEqual(list(bootstrap._ar1_numpy(
                        splits.NUMPY.array([picked]), segments, 48,
                        phi)[0]), drawn)
        for phi in (0.5, 0.9):
            with self.subTest(stationary=phi):
                rows = [bootstrap._ar1_plain(
                    [draw.gauss(0, 1) for _ in range(30)], [(0, 30)], 30,
                    phi) for _ in range(3000)]
                start = statistics.pvariance([row[0] for row in rows])
                later = statistics.pvariance([row[29] for row in rows])
                self.assertAlmostEqual(start / later, 1.0, delta=0.15)

    def test_the_shocks_are_what_the_model_leaves(self):
        # A series made of known shocks, v = phi v + e, gives them back
        # (less their mean, which the segment's mean takes): the draws are
        # made of the row's own shocks, not of its values.
        draw = random.Random(9)
        for phi in (0.0, 0.5, 0.8):
            with self.subTest(phi=phi):
                shocks = [draw.gauss(0, 1) for _ in range(30)]
                x, v = [], 0.0
                for e in shocks:
                    v = phi * v + e
                    x.append(v)
                mean = statistics.fmean(shocks[1:])
                for got, want in zip(
                        bootstrap._innovations(x, [0, 30], phi),
                        shocks[1:]):
                    self.assertAlmostEqual(got, want - mean, delta=1e-9)

    def test_numpy_gives_the_plain_loops_answers(self):
        if splits.NUMPY is None:
            self.skipTest("numpy is not installed (python3-numpy)")
        draw = random.Random(6)
        for _ in range(100):
            n = draw.randint(6, 60)
            x = series(n, [(n // 2, 1.1)], seed=draw.randint(0, 999))
            for bump in (False, True):
                self.assertEqual(splits._q_best_plain(x, 3, bump),
                                 splits._q_best_numpy(x, 3, bump))
            # The three parts a slow mood is measured about.
            with unittest.mock.patch.object(splits, "NUMPY", None):
                plain = splits._three_parts(x, 3)
            self.assertEqual(splits._three_parts(x, 3), plain)
        # Each draw's figure, a batch at once, against one at a time:
        # open segments too short for any split, for a step alone, and
        # long enough for both.
        np = splits.NUMPY
        shapes = [[(0, 5)], [(0, 7)], [(0, 8), (8, 20)],
                  [(0, 6), (6, 15), (15, 40)], [(3, 48)]]
        for segments in shapes:
            drawn = np.array([[draw.gauss(0, 1) for _ in range(48)]
                              for _ in range(6)])
            for bump in (False, True):
                with self.subTest(segments=segments, bump=bump):
                    self.assertEqual(
                        list(bootstrap._figures_numpy(drawn, segments, 3,
                                                         bump)),
                        [splits._studentized(list(row), segments, 3,
                                                   bump) for row in drawn])
        # The whole search, its draws made a batch at once, against one
        # at a time in plain Python: series with a step, a bump, a slow
        # mood and two open segments' worth of changes.
        cases = [series(30, [(15, 1.1)], seed=21),
                 series(40, [(12, 1.15), (18, 1 / 1.15)], seed=22),
                 ar1(36, 0.8, seed=23),
                 series(48, [(10, 1.2), (30, 1.1), (38, 0.9)], seed=24)]
        for k, x in enumerate(cases):
            with self.subTest(case=k):
                with_numpy = found(x, seed=k)
                with unittest.mock.patch.object(splits, "NUMPY", None):
                    self.assertEqual(found(x, seed=k), with_numpy)


class FalseAlarmsTest(unittest.TestCase):
    def test_a_constant_series_is_rarely_called_changed(self):
        # 200 seeds of the length and spread of an A/A history of twelve
        # to twenty sessions: under 5% called (the method's
        # significance is 1%; the smallest change cuts more).
        for n in (12, 20):
            with self.subTest(n=n):
                called = sum(bool(found(series(n, seed=s), seed=s))
                             for s in range(200))
                self.assertLess(called / 200, 0.05)

    def test_a_slow_mood_is_held_to_its_own_draws(self):
        # A machine whose mood moves slowly (AR(1)), twenty sessions and
        # no change, 100 seeds: tested against draws of the series' own
        # mood, some one in ten at phi 0.5 and one in six at 0.8 are
        # called changed (the guide's figures); tested against sessions
        # drawn afresh (phi 0), 30 and 62.
        cases = [(0.5, 15), (0.8, 25)]
        for phi, most in cases:
            with self.subTest(phi=phi):
                called = sum(bool(found(ar1(20, phi, seed), seed=seed))
                             for seed in range(100))
                self.assertLess(called, most)

    def test_a_step_is_judged_by_the_spread_it_leaves(self):
        # A tenth of a yield (4.3 spreads of 2.3%) after twelve sessions,
        # three sessions after it, 100 seeds: the split's figure over the
        # spread the parts leave is found in two series of three; the
        # same figure against shuffles of the values, whose spread holds
        # the step itself, in two of five.
        hits = 0
        for seed in range(100):
            x = series(15, [(12, 1.1)], seed=1000 + seed, spread=0.023)
            hits += any(abs(p["at"] - 12) <= 1
                        for p in found(x, seed=seed))
        self.assertGreaterEqual(hits, 55)


if __name__ == "__main__":
    unittest.main()
