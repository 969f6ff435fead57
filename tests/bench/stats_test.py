"""The runner's statistics, on fixed inputs: the edges where a figure or
a verdict could come out wrong."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..",
                                "bench"))
import stats  # noqa: E402

FASTER, SLOWER, SAME = "faster", "slower", "no difference beyond noise"


class MedianIntervalTest(unittest.TestCase):
    def test_ranks_and_coverage_match_the_binomial_tables(self):
        # (n, ranks of the interval, its coverage), from published tables
        # of the sign test's order-statistic interval.  Below 6 runs none
        # reaches 95%, and the interval is (min, max) with what it gives.
        cases = [(1, (1, 1), 0.0), (2, (1, 2), 0.5), (5, (1, 5), 0.9375),
                 (6, (1, 6), 0.96875), (10, (2, 9), 0.978515625),
                 (11, (2, 10), 0.98828125), (20, (6, 15), 0.958610535),
                 (100, (40, 61), 0.964799800)]
        for n, (j, k), coverage in cases:
            with self.subTest(n=n):
                values = [10.0 * i for i in range(n, 0, -1)]  # unsorted
                low, high, got = stats.median_interval(values)
                self.assertEqual((low, high), (10.0 * j, 10.0 * k))
                self.assertAlmostEqual(got, coverage, places=8)

    def test_no_runs_is_an_error(self):
        with self.assertRaises(ValueError):
            stats.describe([])


class DescribeTest(unittest.TestCase):
    def test_spread(self):
        got = stats.describe([4.0, 1.0, 3.0, 2.0])
        self.assertEqual((got["min"], got["median"], got["max"]),
                         (1.0, 2.5, 4.0))
        self.assertAlmostEqual(got["cv"], 0.5163977795, places=9)
        self.assertEqual(got["runs"], 4)

    def test_few_runs(self):
        one = stats.describe([1234.0])
        self.assertEqual(one, {"runs": 1, "min": 1234.0, "median": 1234.0,
                               "max": 1234.0, "cv": 0.0,
                               "median_low": 1234.0, "median_high": 1234.0,
                               "coverage": 0.0})
        self.assertIn("(one run gives no confidence)",
                      stats.steadiness_warning(one))

        two = stats.describe([1100.0, 1000.0])
        self.assertEqual((two["median_low"], two["median"],
                          two["median_high"], two["coverage"]),
                         (1000.0, 1050.0, 1100.0, 0.5))
        self.assertAlmostEqual(two["cv"], 0.0673435, places=7)
        self.assertIn("2 runs give only 50% confidence",
                      stats.steadiness_warning(two))


def summary(cv=0.01, low=1000.0, high=1000.0, runs=11, coverage=0.99):
    return {"runs": runs, "median": 1000.0, "cv": cv, "median_low": low,
            "median_high": high, "coverage": coverage}


class SteadinessTest(unittest.TestCase):
    def test_warns_past_each_threshold_not_at_it(self):
        cases = [
            (summary(), None),
            (summary(cv=0.05), None),
            (summary(cv=0.0501), "CV 5.0% > 5%"),
            (summary(cv=0.0499), None),
            (summary(low=980.0), None),  # exactly 2% below
            (summary(high=1020.0), None),  # exactly 2% above
            (summary(low=979.9), "median known to ±2.0% > ±2%"),
            (summary(high=1020.1), "median known to ±2.0% > ±2%"),
            # Lopsided: the wider side decides.
            (summary(low=999.0, high=1021.0), "median known to ±2.1%"),
            (summary(low=979.0, high=1001.0), "median known to ±2.1%"),
            (summary(low=995.0, high=1019.0), None),
            (summary(coverage=0.95), None),
            (summary(runs=5, coverage=0.9375), "5 runs give only 94%"),
        ]
        for given, expected in cases:
            with self.subTest(given=given):
                warning = stats.steadiness_warning(given)
                if expected is None:
                    self.assertIsNone(warning)
                else:
                    self.assertIn(expected, warning)
                    self.assertIn("pin it to one CPU", warning)

    def test_from_real_runs(self):
        steady = [1000.0 + i for i in range(11)]  # CV 0.3%, interval ±0.4%
        wide = [1000.0 + 10 * i for i in range(11)]  # 1050 in [1010, 1090]
        noisy = [1000.0] * 10 + [2000.0]  # sd 301.5 of mean 1090.9
        cases = [(steady, None), (wide, "median known to ±3.8%"),
                 (noisy, "CV 27.6%")]
        for values, expected in cases:
            with self.subTest(values=values):
                warning = stats.steadiness_warning(stats.describe(values))
                if expected is None:
                    self.assertIsNone(warning)
                else:
                    self.assertIn(expected, warning)


# Eleven runs spread ±1.5% about 1000 ns.  With this spread the verdict
# depends on the interval's width: a 95% interval gives the verdicts
# below, one at 80% calls a true ratio of 1.01 slower, and one that runs
# from the lowest resample to the highest finds no difference at 0.98 or
# 1.015.
OLD = [985.0, 988.0, 991.0, 994.0, 997.0, 1000.0, 1003.0, 1006.0, 1009.0,
       1012.0, 1015.0]


class CompareTest(unittest.TestCase):
    def test_verdict_boundaries(self):
        # An interval that ends exactly at 1 holds 1: no difference.
        cases = [((0.90, 0.97), FASTER), ((0.90, 0.9999), FASTER),
                 ((0.95, 1.0), SAME), ((1.0, 1.05), SAME),
                 ((0.98, 1.02), SAME), ((1.0001, 1.1), SLOWER),
                 ((1.01, 1.20), SLOWER), ((1.0, 1.0), SAME)]
        for (low, high), expected in cases:
            with self.subTest(low=low, high=high):
                self.assertEqual(stats.verdict(low, high), expected)

    def test_the_interval_is_a_95_percent_one(self):
        cases = [(0.98, FASTER), (1.01, SAME), (1.015, SLOWER)]
        for ratio, expected in cases:
            with self.subTest(ratio=ratio):
                new = [ratio * v for v in reversed(OLD)]
                got, low, high = stats.bootstrap_ratio(OLD, new)
                self.assertAlmostEqual(got, ratio)
                self.assertLess(low, got)
                self.assertGreater(high, got)
                self.assertEqual(stats.verdict(low, high), expected)

    def test_interval_properties(self):
        runs = [1000.0, 1012.0, 995.0, 1003.0, 1020.0, 990.0, 1007.0]
        same = stats.bootstrap_ratio(runs, runs)
        self.assertEqual(same[0], 1.0)
        self.assertLessEqual(same[1], 1.0)
        self.assertGreaterEqual(same[2], 1.0)
        self.assertEqual(stats.verdict(same[1], same[2]), SAME)

        # Twice as slow with no spread: an interval of one point.
        self.assertEqual(stats.bootstrap_ratio([1.0] * 3, [2.0] * 3),
                         (2.0, 2.0, 2.0))
        # Seeded: the same inputs give the same interval.
        slower = [1.2 * v for v in runs]
        self.assertEqual(stats.bootstrap_ratio(runs, slower),
                         stats.bootstrap_ratio(runs, slower))

    def test_no_runs_on_a_side_is_an_error(self):
        for old, new in (([], [1.0]), ([1.0], [])):
            with self.subTest(old=old, new=new):
                with self.assertRaisesRegex(ValueError, "^no runs$"):
                    stats.bootstrap_ratio(old, new)


if __name__ == "__main__":
    unittest.main()
