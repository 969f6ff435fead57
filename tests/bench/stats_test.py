"""The runner's statistics, on fixed inputs: the edges where a figure, an
interval or a verdict could come out wrong."""

import math
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..",
                                "bench"))
from runner import stats  # noqa: E402

FASTER, SLOWER, SAME = "faster", "slower", "no difference beyond noise"
WITHIN = "within session noise"
NOT_JUDGED = "no interval: not judged"


class TQuantileTest(unittest.TestCase):
    def test_published_values(self):
        # From the tables of Student's t, to their three decimals.
        cases = [(0.975, 1, 12.706), (0.975, 2, 4.303), (0.975, 3, 3.182),
                 (0.975, 5, 2.571), (0.975, 10, 2.228), (0.975, 30, 2.042),
                 (0.95, 4, 2.132), (0.995, 8, 3.355), (0.975, 1e7, 1.960)]
        for p, df, value in cases:
            with self.subTest(p=p, df=df):
                self.assertAlmostEqual(stats.t_quantile(p, df), value,
                                       places=3)

    def test_only_an_upper_quantile_at_a_positive_df(self):
        for p, df in ((0.5, 3), (1.0, 3), (1.5, 3), (0.2, 3), (0.975, 0),
                      (0.975, -1)):
            with self.subTest(p=p, df=df):
                with self.assertRaises(ValueError):
                    stats.t_quantile(p, df)

    def test_a_fractional_df_lies_between_its_neighbours(self):
        self.assertLess(stats.t_quantile(0.975, 3),
                        stats.t_quantile(0.975, 2.5))
        self.assertLess(stats.t_quantile(0.975, 2.5),
                        stats.t_quantile(0.975, 2))


# Three rounds whose medians are 1/1.1, 1 and 1.1: their logarithms have a
# standard deviation of ln 1.1, so the 95% interval of the median, 1, is
# exp(±4.303 ln(1.1) / sqrt 3), with t at 2 degrees of freedom.
ROUNDS = [[1 / 1.1], [1.0], [1.1]]
HALF = 4.303 * math.log(1.1) / math.sqrt(3)


class TailTest(unittest.TestCase):
    def test_small_tails_are_kept_not_rounded_to_zero(self):
        # Student's t, two-sided, and F's upper tail, far out and near:
        # each truth by Simpson's rule on the density, out to infinity.
        cases = [
            (stats.p_value(100 * 0.01, 0.01, 30), 1.98461e-39),
            (stats.p_value(0.02, 0.01, 10), 0.0733880),  # t = 2
            (stats.p_value(0.5, 0.01, 5), 6.04776e-8),
            (stats.f_above(3.0, 4, 20), 0.0432010),
            (stats.f_above(200.0, 4, 20), 8.01339e-16),
        ]
        for found, truth in cases:
            with self.subTest(truth=truth):
                self.assertGreater(found, 0)
                self.assertAlmostEqual(found / truth, 1, delta=0.02)


class IntervalTest(unittest.TestCase):
    def test_from_the_rounds_medians(self):
        low, high = stats.interval(ROUNDS)
        self.assertAlmostEqual(low, math.exp(-HALF), places=3)
        self.assertAlmostEqual(high, math.exp(HALF), places=3)

    def test_a_round_counts_once_however_many_runs_it_holds(self):
        # Ten runs a round at one moment of the machine tell no more of
        # how it moves than one: the interval stays as wide.
        crowded = [[v * (1 + i * 1e-4) for i in range(-5, 5)]
                   for [v] in ROUNDS]
        low, high = stats.interval(crowded)
        self.assertAlmostEqual(math.log(high / low), 2 * HALF, places=2)

    def test_one_round_gives_none(self):
        self.assertIsNone(stats.interval([[1.0, 2.0, 3.0]]))

    def test_no_runs_or_a_run_not_above_zero_is_an_error(self):
        for units in ([], [[]], [[1.0], []], [[1.0, 0.0]], [[-1.0]]):
            with self.subTest(units=units):
                with self.assertRaises(ValueError):
                    stats.interval(units)


class DescribeTest(unittest.TestCase):
    def test_spread_over_runs_and_within_rounds(self):
        got = stats.describe([[4.0, 2.0], [1.0, 3.0]])
        self.assertEqual((got["min"], got["median"], got["max"]),
                         (1.0, 2.5, 4.0))
        self.assertAlmostEqual(got["cv"], 0.5163977795, places=9)
        # Each run 1 from its round's mean: 4 squares over 2 df, an sd of
        # sqrt 2, of a mean 2.5.
        self.assertAlmostEqual(got["within_cv"], math.sqrt(2) / 2.5)
        self.assertEqual((got["runs"], got["units"]), (4, 2))

    def test_rounds_that_differ_but_agree_within_spread_only_between(self):
        got = stats.describe([[1000.0, 1000.0], [1200.0, 1200.0]])
        self.assertEqual(got["within_cv"], 0.0)
        self.assertGreater(got["cv"], 0.09)

    def test_its_interval_is_the_rounds(self):
        got = stats.describe(ROUNDS)
        self.assertEqual((got["median_low"], got["median_high"]),
                         stats.interval(ROUNDS))

    def test_one_run_a_round_has_no_spread_within(self):
        self.assertIsNone(stats.describe(ROUNDS)["within_cv"])

    def test_one_round(self):
        got = stats.describe([[1234.0]])
        self.assertEqual((got["median"], got["cv"], got["median_low"],
                          got["median_high"]), (1234.0, 0.0, None, None))
        self.assertEqual(stats.unsteady(got), ["one round gives no interval"])


def summary(within=0.01, low=1000.0, high=1000.0):
    return {"median": 1000.0, "within_cv": within, "median_low": low,
            "median_high": high}


class DifferenceTest(unittest.TestCase):
    """A time less another (a run less its start, a yield less a null
    call) is never said below zero where it lies within what was taken
    off, nor is its interval."""

    def test_below_zero_within_the_spread_is_zero(self):
        above = [[5.0, 6.0], [4.0, 7.0], [5.5, 6.5]]
        near = [[-0.9, -0.8], [-1.0, 0.4], [-0.7, -1.1]]
        far = [[-9.0, -8.0], [-10.0, -7.0], [-9.5, -8.5]]
        cases = [
            # units, spread: median, at zero, interval's low end
            (above, 1.0, 5.75, False, True),
            (near, 2.0, 0.0, True, 0.0),
            (near, 0.5, -0.85, False, 0.0),
            (far, 2.0, -8.75, False, 0.0),
        ]
        for units, spread, median, at_zero, low in cases:
            with self.subTest(units=units, spread=spread):
                found = stats.describe_difference(units, spread)
                self.assertAlmostEqual(found["median"], median)
                self.assertEqual(found["at_zero"], at_zero)
                if low is True:  # above zero: describe()'s own
                    self.assertEqual(
                        found["median_low"],
                        stats.describe(units)["median_low"])
                else:
                    self.assertEqual(found["median_low"], low)
                self.assertGreaterEqual(found["median_high"], 0.0)
        # One unit gives no interval.
        one = stats.describe_difference([[-0.5, -0.4]], 1.0)
        self.assertEqual((one["median"], one["median_low"],
                          one["median_high"]), (0.0, None, None))


class UnsteadyTest(unittest.TestCase):
    def test_each_cause_past_its_threshold_not_at_it(self):
        cases = [
            (summary(), []),
            (summary(within=0.05), []),
            (summary(within=0.0501), ["its runs within a round spread by "
                                      "CV 5.01% > 5.0%"]),
            (summary(within=None), []),
            (summary(low=980.0), []),  # exactly 2% below
            (summary(high=1020.0), []),  # exactly 2% above
            (summary(low=979.9), ["median known to ±2.01% > ±2.0%"]),
            (summary(high=1020.1), ["median known to ±2.01% > ±2.0%"]),
            # Lopsided: the wider side decides.
            (summary(low=999.0, high=1021.0), ["median known to ±2.1% > "
                                               "±2.0%"]),
            (summary(low=979.0, high=1001.0), ["median known to ±2.1% > "
                                               "±2.0%"]),
            # Up to twice the median, a share; beyond, a factor.
            (summary(high=2000.0), ["median known to ±100.0% > ±2.0%"]),
            (summary(high=2010.0), ["median known to within a factor of 2 "
                                    "> ±2.0%"]),
            (summary(within=0.06, high=1030.0), [
                "its runs within a round spread by CV 6.0% > 5.0%",
                "median known to ±3.0% > ±2.0%"]),
        ]
        for given, expected in cases:
            with self.subTest(given=given):
                self.assertEqual(stats.unsteady(given), expected)


class PastTest(unittest.TestCase):
    def test_a_figure_never_prints_as_its_threshold(self):
        cases = [((1.30, 1.15), "1.30"), ((1.1501, 1.15), "1.1501"),
                 ((0.9799, 0.98, 3), "0.9799"), ((0.8695, 1 / 1.15), "0.8695"),
                 ((0.18, 0.10, 0, True), "18%"),
                 ((0.1001, 0.10, 0, True), "10.01%"),
                 ((0.0504, 0.05, 1, True), "5.04%")]
        for args, text in cases:
            with self.subTest(args=args):
                self.assertEqual(stats.past(*args), text)


class RatioTest(unittest.TestCase):
    def test_unpaired_units_with_a_pooled_variance(self):
        # Both sides spread as ROUNDS: the pooled sd is ln 1.1 over 4 df,
        # and the interval of B/A is exp(±2.776 ln(1.1) sqrt(2/3)).
        slower = [[1.2 * v for v in unit] for unit in ROUNDS]
        ratio, low, high = stats.ratio(ROUNDS, slower)
        half = 2.776 * math.log(1.1) * math.sqrt(2 / 3)
        self.assertAlmostEqual(ratio, 1.2)
        self.assertAlmostEqual(low, 1.2 * math.exp(-half), places=3)
        self.assertAlmostEqual(high, 1.2 * math.exp(half), places=3)

    def test_rounds_that_flip_between_two_kinds_move_the_ratio_with_its_width(
            self):
        # One yield's p50 where about half the yields wait a time slice:
        # each round either mostly returns at once (1.5 us) or mostly
        # waits (4 ms).  Two rounds of six wait on one side, four on the
        # other: the medians of all runs jump from 1.5 us to 4 ms, but the
        # figure itself tells nothing, and the verdict must say so.
        a = [[1.5e3], [4e6], [1.5e3], [1.5e3], [4e6], [1.5e3]]
        b = [[4e6], [1.5e3], [4e6], [4e6], [1.5e3], [4e6]]
        ratio, low, high = stats.ratio(a, b)
        self.assertAlmostEqual(ratio, (4e6 / 1.5e3) ** (1 / 3))
        self.assertEqual(stats.verdict(ratio, low, high, 0.25), SAME)

    def test_one_unit_a_side_gives_no_interval(self):
        ratio, low, high = stats.ratio([[1.0, 1.1]], [[2.0, 2.2]])
        self.assertAlmostEqual(ratio, 2.0)
        self.assertEqual((low, high), (None, None))

    def test_units_that_agree_exactly_give_no_interval(self):
        # A percentile that fell in the same bucket in every session says
        # nothing of how far it could move: no zero-width interval.
        cases = [([[184.0], [184.0]], [[185.0]], False),
                 ([[184.0], [184.0]], [[185.0], [185.0]], False),
                 ([[1.0], [1.0]], [[2.0], [2.0]], True)]
        for a, b, paired in cases:
            with self.subTest(a=a, b=b, paired=paired):
                ratio, low, high = stats.ratio(a, b, paired=paired)
                self.assertEqual((low, high), (None, None))

    def test_one_unit_against_several_takes_the_variance_of_those(self):
        ratio, low, high = stats.ratio([[1.0]], ROUNDS)
        half = 4.303 * math.log(1.1) * math.sqrt(1 + 1 / 3)
        self.assertEqual(ratio, 1.0)
        self.assertAlmostEqual(math.log(high / low), 2 * half, places=3)

    def test_pairs_cancel_what_moves_both_sides(self):
        # The machine moves by ±30% from pair to pair; B is 3% slower in
        # every pair, give or take 0.5%.
        moods = [1.0, 1.3, 0.8, 1.1, 0.9, 1.25, 0.85, 1.05]
        a = [[1000.0 * m] for m in moods]
        b = [[1030.0 * m * (1.005 if i % 2 else 0.995)]
             for i, m in enumerate(moods)]
        ratio, low, high = stats.ratio(a, b, paired=True)
        self.assertEqual(stats.verdict(ratio, low, high), SLOWER)
        self.assertLess(high / low, 1.02)
        # The same runs, unpaired, cannot tell.
        self.assertEqual(stats.verdict(*stats.ratio(a, b)), SAME)

    def test_pairs_need_as_many_units_a_side_and_two_pairs(self):
        with self.assertRaises(ValueError):
            stats.ratio([[1.0], [1.0]], [[1.0]], paired=True)
        self.assertEqual(stats.ratio([[1.0]], [[2.0]], paired=True),
                         (2.0, None, None))
        # Two pairs, one degree of freedom: an interval, if a wide one.
        ratio, low, high = stats.ratio([[1.0], [1.0]], [[2.0], [2.2]],
                                       paired=True)
        self.assertLess(low, ratio)
        self.assertGreater(high, ratio)

    def test_either_side_without_runs_above_zero_is_an_error(self):
        for a, b in (([[1.0]], [[0.0]]), ([[1.0]], []), ([[-1.0]], [[1.0]]),
                     ([], [[1.0]])):
            with self.subTest(a=a, b=b):
                with self.assertRaises(ValueError):
                    stats.ratio(a, b)


def verdict(low, high, noise=0.0, threshold=stats.THRESHOLD):
    """The verdict on an interval, its ratio its geometric middle."""
    ratio = None if low is None else math.sqrt(low * high)
    return stats.verdict(ratio, low, high, noise, threshold)


class VerdictTest(unittest.TestCase):
    def test_boundaries_without_a_band(self):
        # An interval that reaches 1 as printed, to three decimals, holds
        # 1: no difference; 0.9996 prints as 1.000, 0.9994 as 0.999.
        cases = [((0.90, 0.97), FASTER), ((0.90, 0.9994), FASTER),
                 ((0.90, 0.9996), SAME), ((0.95, 1.0), SAME),
                 ((1.0, 1.05), SAME), ((0.98, 1.02), SAME),
                 ((1.0006, 1.1), SLOWER), ((1.0004, 1.1), SAME),
                 ((1.0, 1.0), SAME), ((None, None), NOT_JUDGED)]
        for (low, high), expected in cases:
            with self.subTest(low=low, high=high):
                self.assertEqual(verdict(low, high), expected)

    def test_a_change_below_the_threshold_is_never_called(self):
        # However narrow its interval: 0.999 [0.999, 0.999] is no change
        # anybody acts on.  At 1% the ratio itself decides, either way.
        cases = [((0.9989, 0.9991), 0.01, "below 1%"),
                 ((1.0094, 1.0096), 0.01, "below 1%"),
                 ((1.0100, 1.0102), 0.01, SLOWER),
                 ((0.9899, 0.9901), 0.01, FASTER),
                 ((1.0094, 1.0096), 0.005, SLOWER),
                 ((1.003, 1.004), 0.005, "below 0.5%"),
                 ((1.2, 1.3), 0.25, "below 25%")]
        for (low, high), threshold, expected in cases:
            with self.subTest(low=low, high=high, threshold=threshold):
                self.assertEqual(verdict(low, high, threshold=threshold),
                                 expected)

    def test_a_change_must_clear_the_band(self):
        # A band of 25%: slower beyond 1.25, faster below 1 / 1.25 = 0.8.
        cases = [((1.26, 1.4), SLOWER), ((1.25, 1.4), WITHIN),
                 ((1.05, 1.3), WITHIN), ((0.95, 1.3), SAME),
                 ((0.7, 0.79), FASTER), ((0.7, 0.8), WITHIN),
                 ((0.7, 0.99), WITHIN), ((0.7, 1.01), SAME),
                 ((None, None), NOT_JUDGED)]
        for (low, high), expected in cases:
            with self.subTest(low=low, high=high):
                self.assertEqual(verdict(low, high, 0.25), expected)

    def test_the_centre_is_the_one_the_ratio_is_of(self):
        # Medians of all runs point one way, the geometric means of the
        # rounds' medians the other; the centres printed are the latter.
        a = [[100.0], [100.0], [400.0]]
        b = [[150.0], [150.0], [150.0]]
        ratio = stats.ratio(a, b)[0]
        self.assertAlmostEqual(ratio, stats.centre(b) / stats.centre(a))
        self.assertLess(ratio, 1.0)
        self.assertAlmostEqual(stats.centre(a),
                               400.0 ** (1 / 3) * 100 ** (2 / 3))


class PointsTest(unittest.TestCase):
    """A behaviour (a share, a count a yield) held in points: a difference,
    0 one of its values."""

    def test_its_verdict_by_the_difference_its_threshold_and_band(self):
        # (difference, low, high), band, verdict; the threshold two points.
        cases = [((0.157, 0.14, 0.17), 0.0, stats.HIGHER),
                 ((-0.70, -0.71, -0.69), 0.0, stats.LOWER),
                 ((0.03, -0.001, 0.06), 0.0, SAME),
                 # An interval printed as reaching 0 holds 0.
                 ((0.03, -0.0004, 0.06), 0.0, SAME),
                 ((0.03, 0.0006, 0.06), 0.0, stats.HIGHER),
                 # Sure, but under two points: nobody acts on it.
                 ((0.015, 0.012, 0.018), 0.0, "below 0.02"),
                 ((-0.019, -0.02, -0.018), 0.0, "below 0.02"),
                 # Beyond the interval's 0, not beyond the band.
                 ((0.05, 0.005, 0.09), 0.01, WITHIN),
                 ((0.05, 0.011, 0.09), 0.01, stats.HIGHER),
                 ((-0.05, -0.09, -0.011), 0.01, stats.LOWER),
                 # Sessions that agree exactly: 0 in every round of both.
                 ((0.0, None, None), 0.0, "below 0.02"),
                 ((0.3, None, None), 0.0, NOT_JUDGED)]
        for (difference, low, high), band, expected in cases:
            with self.subTest(difference=difference, low=low, band=band):
                self.assertEqual(stats.verdict_of_points(difference, low,
                                                         high, band),
                                 expected)

    def test_a_share_at_zero_is_compared_as_a_difference(self):
        # 6.1's slice: no yield waited; 6.12's: some tenth.
        none = [[0.0], [0.0], [0.0004], [0.0]]
        some = [[0.09], [0.12], [0.07], [0.10]]
        found, low, high = stats.change(none, some, points=True)
        self.assertAlmostEqual(found, 0.095 - 0.0001)
        self.assertAlmostEqual(stats.centre(some, points=True), 0.095)
        self.assertEqual(stats.centre(none, points=True), 0.0001)
        self.assertLess(low, found)
        self.assertGreater(high, found)
        self.assertAlmostEqual(found - low, high - found)
        with self.assertRaises(ValueError):
            stats.change(none, some)  # a time cannot be 0
        difference, se, df = stats.ratio_test(none, some, points=True)
        self.assertLess(stats.p_value(difference, se, df, points=True),
                        0.01)
        # A band in points is taken off the difference, not a log ratio.
        self.assertEqual(stats.p_value(0.01, 0.001, 10, band=0.02,
                                       points=True), 1.0)


if __name__ == "__main__":
    unittest.main()
