"""compare's verdicts on synthetic sessions, seeded, whose noise is known:
how often they call a change that is not there, and how often they find
one that is.

A session is six rounds of two runs.  Its runs move with the round (the
machine's mood for a few seconds: a standard deviation of 10%), a little
within it (2%), and with the session as a whole (6%), which no round of
the session shows: the noise between sessions of one build on the machine
of docs/index.md measured first (an AMD EPYC virtual machine), where
eight whole runs back to back had a spread of session medians of up to
0.097 (in natural logarithms) and their rounds one of up to 0.14, and
whose session band for a yield was 20%.  Where a history holds more
sessions of the setup, the noise is learned from them (noise.py)."""

import math
import os
import random
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..",
                                "bench"))
from runner.verdict import compare  # noqa: E402
from runner.verdict import noise  # noqa: E402
from runner import stats  # noqa: E402

ROUND, RUN, SESSION = 0.10, 0.02, 0.06
# The session band that machine needed, as compare's bands are given.
BANDS = {"yield": 0.20}
TRIALS = 500


def session(draw, level):
    """One session's runs by round, of a figure of `level` times 1000."""
    mood = draw.gauss(0, SESSION)
    return [[1000.0 * level * math.exp(mood + r + draw.gauss(0, RUN))
             for _ in range(2)]
            for r in (draw.gauss(0, ROUND) for _ in range(6))]


def share_called(change, sessions, seed):
    """The share of TRIALS comparisons, `sessions` a side, B `change` times
    A, whose verdict calls a change; and the share that calls it the wrong
    way."""
    draw = random.Random(seed)
    called = wrong = 0
    for _ in range(TRIALS):
        a = [session(draw, 1.0) for _ in range(sessions)]
        b = [session(draw, change) for _ in range(sessions)]
        verdict = compare.cell(("ns", "yield", a), ("ns", "yield", b),
                               bands=BANDS)["verdict"]
        called += verdict in ("faster", "slower")
        wrong += verdict == ("faster" if change >= 1 else "slower")
    return called / TRIALS, wrong / TRIALS


def share_learned(change, a_sessions, b_sessions, seed, kept=12):
    """The share of TRIALS comparisons, sides of `a_sessions` and
    `b_sessions`, B `change` times A, that call a change when the noise is
    learned from `kept` more sessions of A's setup (a history) and the
    sides' own, each side a group of its own whatever its setup, as
    compare learns it (noise.estimate)."""
    draw = random.Random(seed)
    called = 0
    for _ in range(TRIALS):
        history = [session(draw, 1.0) for _ in range(kept)]
        a = [session(draw, 1.0) for _ in range(a_sessions)]
        b = [session(draw, change) for _ in range(b_sessions)]

        def members(group):
            return [(k, math.log(stats.centre(s)), "boot", None)
                    for k, s in enumerate(group)]
        spread = noise.estimate([members(history)], [members(a),
                                                     members(b)])
        verdict = compare.cell(("ns", "yield", a), ("ns", "yield", b),
                               bands=BANDS, spread=spread)["verdict"]
        called += verdict in ("faster", "slower")
    return called / TRIALS


# Sessions' spread about their boot's level, in logarithms.
WITHIN_BOOT = 0.02


def booted(draw, count, per_boot, boot_spread, level=0.0):
    """`count` boots' sessions, `per_boot` each, as noise.estimate takes
    them: each boot's level off by `boot_spread`, each session off its
    boot's by WITHIN_BOOT."""
    found = []
    for _ in range(count):
        boot = f"boot{draw.random()}"
        moved = level + draw.gauss(0, boot_spread)
        found += [(f"{boot}/{k}", moved + draw.gauss(0, WITHIN_BOOT), boot,
                   None) for k in range(per_boot)]
    return found


def boots_called(ratio, boots_a_side, per_boot, held_boots, held_per_boot,
                 trials, seed=5):
    """Of `trials` A/A comparisons, each side `boots_a_side` boots of
    `per_boot` sessions and the history `held_boots` of `held_per_boot`
    of the same setup, the spread between boots `ratio` times the one
    within: (the share called, {how the boots were judged: count})."""
    draw = random.Random(seed)
    called, how = 0, {}
    for _ in range(trials):
        held = booted(draw, held_boots, held_per_boot, ratio * WITHIN_BOOT)
        a, b = (booted(draw, boots_a_side, per_boot, ratio * WITHIN_BOOT)
                for _ in range(2))
        found = compare.cell(
            ("ns", "yield", [[[math.exp(x)]] for _, x, _, _ in a]),
            ("ns", "yield", [[[math.exp(x)]] for _, x, _, _ in b]),
            spread=noise.estimate([held], [a, b]),
            boots=([m[2] for m in a], [m[2] for m in b]))
        called += found["verdict"] in ("faster", "slower")
        kept = found["noise"]["boots"]
        how[kept] = how.get(kept, 0) + 1
    return called / trials, how


class BootsTest(unittest.TestCase):
    """Sessions within boots within a setup, the boots' spread 0, 1 and 2
    times the sessions' within a boot."""

    def test_one_boot_a_side_is_said_as_such(self):
        # Five sessions a side, each side one boot, the history's ten in
        # a boot of their own: nothing tells how far boots lie apart.
        # Where they lie as far apart as sessions, a fifth or more of
        # A/A comparisons call a change: why the verdict says so.
        for ratio, at_most, at_least in ((0, 0.02, 0.002), (1, 1, 0.15),
                                         (2, 1, 0.30)):
            with self.subTest(ratio=ratio):
                called, how = boots_called(ratio, 1, 5, 1, 10, trials=600)
                self.assertEqual(how, {"unknown": 600})
                self.assertLessEqual(called, at_most)
                self.assertGreaterEqual(called, at_least)

    def test_several_boots_a_side_hold_the_band(self):
        # Three boots of two sessions a side, the history four boots of
        # three: about 1% of A/A comparisons called at 99%, whatever the
        # boots' spread.
        for ratio in (0, 1, 2):
            with self.subTest(ratio=ratio):
                called, how = boots_called(ratio, 3, 2, 4, 3, trials=2000)
                self.assertEqual(how, {"known": 2000})
                self.assertGreaterEqual(called, 0.003)
                self.assertLessEqual(called, 0.02)

    def test_boots_far_apart_and_few_widen_the_interval(self):
        # The history two boots of six sessions (or three of four), the
        # boots' spread twice the sessions', each side a session of a boot
        # of its own: the sessions give degrees of freedom enough, the
        # boots one or two, so Satterthwaite's are few.  The interval is
        # the one they make, never the rounds', which know nothing of
        # boots (on whole sessions, a fifth or more of these A/A
        # comparisons were called so).  (With one degree of freedom, a
        # boots' mean square that falls below F's upper quarter by chance
        # is pooled with the sessions': some 4% called, against 2% from
        # three boots.)
        for held_boots, per_boot, at_most in ((2, 6, 0.06), (3, 4, 0.03)):
            with self.subTest(boots=held_boots):
                called, how = boots_called(2, 1, 1, held_boots, per_boot,
                                           trials=300, seed=8)
                self.assertEqual(how, {"known": 300})
                self.assertLessEqual(called, at_most)

    def test_sessions_that_agree_exactly_across_boots_are_not_judged(self):
        # A wait of whole ticks is the same in every session of two
        # boots: no spread within a boot or between, so no interval and
        # no verdict, as within one boot; where one side differs, the
        # boots' spread is still 0 and the comparison says so alike.
        for b_value in (4.0, 4.1):
            with self.subTest(b=b_value):
                held = ([(f"h{k}", math.log(4.0), "boot1", None)
                         for k in range(4)]
                        + [(f"g{k}", math.log(4.0), "boot2", None)
                           for k in range(6)])
                a = [("a", math.log(4.0), "boot1", None)]
                b = [("b", math.log(b_value), "boot2", None)]
                found = compare.cell(
                    ("ms", "waits", [[[4.0]]]),
                    ("ms", "waits", [[[b_value]]]),
                    spread=noise.estimate([held], [a, b]),
                    boots=(["boot1"], ["boot2"]))
                self.assertIsNone(found["low"])
                self.assertIsNone(found["p"])
                self.assertEqual(found["verdict"], stats.NOT_JUDGED)

    def test_sides_of_one_boot_alike_leave_the_boots_out(self):
        # Both sides taken in the same boots, as many sessions of each in
        # each: a boot's own level is on both sides and cancels.
        self.assertEqual(noise.boot_weight(["x", "x", "y"], ["x", "y", "x"]),
                         0)
        self.assertAlmostEqual(noise.boot_weight(["x", "y"], ["z", "w"]),
                               1 / 2 + 1 / 2)
        self.assertAlmostEqual(noise.boot_weight(["x"], ["x", "y"]),
                               0.5 ** 2 + 0.5 ** 2)


class SyntheticSessionsTest(unittest.TestCase):
    def test_no_change_is_rarely_called(self):
        for sessions in (1, 3):
            with self.subTest(sessions=sessions):
                called, _ = share_called(1.0, sessions, seed=sessions)
                self.assertLessEqual(called, 0.02)

    def test_a_change_of_the_size_claimed_is_found(self):
        # One session a side finds a yield 60% slower (or as much
        # faster); three sessions a side, 45% slower.
        for change, sessions in ((1.6, 1), (1 / 1.6, 1), (1.45, 3)):
            with self.subTest(change=change, sessions=sessions):
                called, wrong = share_called(change, sessions, seed=11)
                self.assertGreaterEqual(called, 0.80)
                self.assertEqual(wrong, 0.0)

    def test_uneven_sides_are_calibrated_with_a_history(self):
        # With twelve sessions of A's setup in the history, one against
        # one, three against one (either way), two against two and five
        # against five each call about 1% of A/A comparisons at 99%: no
        # fewer than 0.2% (a test that cannot fire is no test), no more
        # than 2%.
        for shape in ((1, 1), (3, 1), (1, 3), (2, 2), (5, 5)):
            with self.subTest(shape=shape):
                called = share_learned(1.0, *shape, seed=7)
                self.assertGreaterEqual(called, 0.002)
                self.assertLessEqual(called, 0.02)

    def test_the_history_finds_what_the_sessions_alone_cannot(self):
        # Three sessions a side find a yield a quarter slower in 70% or
        # more with the history's noise; with their own alone, in under
        # 45%.  One against one finds 30% slower in 30% or more.
        self.assertGreaterEqual(share_learned(1.25, 3, 3, seed=3), 0.70)
        self.assertLess(share_called(1.25, 3, seed=3)[0], 0.45)
        self.assertGreaterEqual(share_learned(1.3, 1, 1, seed=2), 0.30)

    def test_runs_taken_as_units_would_call_changes_that_are_not_there(self):
        # The same A/A sessions, each run a unit of its own and no band
        # for the sessions: what a comparison of runs as independent draws
        # would say.  It calls far more than 5%, which is why the rounds
        # and sessions are the units.
        draw = random.Random(5)
        called = 0
        for _ in range(200):
            a, b = session(draw, 1.0), session(draw, 1.0)
            verdict = compare.cell(
                ("ns", "yield", [[[v] for unit in a for v in unit]]),
                ("ns", "yield", [[[v] for unit in b for v in unit]]),
                bands={"yield": 0.0})["verdict"]
            called += verdict in ("faster", "slower")
        self.assertGreater(called / 200, 0.10)


# A steadier machine, as the 15-CPU one of docs/index.md: sessions
# 0.2% apart, rounds 0.3%, runs 0.2%; now and then one round of a session
# goes astray (another process on its CPU for a few seconds), 8% slower.
STEADY = {"session": 0.002, "round": 0.003, "run": 0.002}
ASTRAY_BY = 0.08


def steady_session(draw, level, astray=False):
    mood = draw.gauss(0, STEADY["session"])
    rounds = [draw.gauss(0, STEADY["round"]) for _ in range(6)]
    if astray:
        rounds[draw.randrange(6)] += math.log(1 + ASTRAY_BY)
    return [[1000.0 * level * math.exp(mood + r + draw.gauss(0, STEADY["run"]))
             for _ in range(2)] for r in rounds]


def steady_called(change, astray, rounds_known, seed, trials=TRIALS,
                  below=None, sessions=1):
    """The share of comparisons called, `sessions` a side, the noise
    learned from eight more sessions of A's setup: B `change` times A, B's
    first session astray in one round where `astray`; the history's rounds
    given to the noise where `rounds_known` (else as a runner that did not
    read them).  Where `below` is given, the share whose p is below it
    instead."""
    draw = random.Random(seed)
    called = 0
    for _ in range(trials):
        history = [steady_session(draw, 1.0) for _ in range(8)]
        a = [steady_session(draw, 1.0) for _ in range(sessions)]
        b = [steady_session(draw, change, astray and k == 0)
             for k in range(sessions)]

        def members(group):
            return [(k, math.log(stats.centre(s)), "boot", None)
                    for k, s in enumerate(group)]
        spread = noise.estimate(
            [members(history)], [members(a), members(b)],
            rounds=[noise.rounds_of(s) for s in history] if rounds_known
            else ())
        found = compare.cell(("ns", "yield", a), ("ns", "yield", b),
                             spread=spread)
        called += (found["p"] < below if below is not None
                   else found["verdict"] in ("faster", "slower"))
    return called / trials


class AstrayRoundTest(unittest.TestCase):
    """A session one of whose rounds went astray is known only as well as
    its rounds say, whatever the history's spread: an A/A that holds it
    calls at about the nominal rate, and a change of the whole session is
    found all the same."""

    def test_a_round_astray_is_no_change(self):
        # Held to the history's spread alone, such a session is called
        # nearly every time it is compared.
        self.assertGreater(steady_called(1.0, True, False, seed=1), 0.5)
        self.assertLess(steady_called(1.0, True, True, seed=1), 0.03)

    def test_an_a_a_of_steady_sessions_holds_its_rate(self):
        # A p below 0.01 about one time in a hundred: the test is
        # calibrated, not quiet.  (Its calls are fewer: such a machine's
        # 99% interval is some ±1.2%, and a change below 1% is never
        # called.)  A session astray in a round lies about one of its own
        # standard errors off, and is never below 0.01.
        share = steady_called(1.0, False, True, seed=2, trials=1000,
                              below=0.01)
        self.assertGreater(share, 0.002)
        self.assertLess(share, 0.025)
        self.assertLess(steady_called(1.0, True, True, seed=2, trials=1000,
                                      below=0.01), 0.025)

    def test_an_astray_session_weighs_as_one_of_its_side(self):
        # Three a side, one of them astray: its excess is a ninth of its
        # own variance in the side's mean, and a change of 2% is found.
        self.assertGreater(steady_called(1.02, True, True, seed=4,
                                         trials=400, sessions=3), 0.9)

    def test_a_change_of_a_tenth_is_still_found(self):
        self.assertGreater(steady_called(1.11, False, True, seed=3), 0.95)
        self.assertGreater(steady_called(1.11, True, True, seed=3), 0.8)


if __name__ == "__main__":
    unittest.main()
