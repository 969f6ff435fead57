"""The runner's statistics, on fixed inputs."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..",
                                "bench"))
import stats  # noqa: E402


class MedianIntervalTest(unittest.TestCase):
    def test_ranks_and_coverage_match_the_binomial_tables(self):
        # (n, ranks of the interval, its coverage), from published tables
        # of the sign test's order-statistic interval.
        cases = [(5, (1, 5), 0.9375), (6, (1, 6), 0.96875),
                 (10, (2, 9), 0.978515625), (11, (2, 10), 0.98828125),
                 (20, (6, 15), 0.958610535)]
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

    def test_warns_only_of_a_figure_too_unsteady_to_quote(self):
        steady = [1000.0 + i for i in range(11)]  # CV 0.3%, interval ±0.4%
        wide = [1000.0, 1010.0, 1020.0, 1030.0, 1040.0, 1050.0, 1060.0,
                1070.0, 1080.0, 1090.0, 1100.0]  # median 1050 in [1010, 1090]
        noisy = [1000.0, 1000.0, 1000.0, 1000.0, 1000.0, 1000.0, 1000.0,
                 1000.0, 1000.0, 1000.0, 2000.0]  # sd 301.5 of mean 1090.9
        cases = [(steady, None), (wide, "median known to ±3.8%"),
                 (noisy, "CV 27.6%"), (steady[:5], "5 runs give only 94%")]
        for values, expected in cases:
            with self.subTest(values=values):
                warning = stats.steadiness_warning(stats.describe(values))
                if expected is None:
                    self.assertIsNone(warning)
                else:
                    self.assertIn(expected, warning)
                    self.assertIn("pin it to one CPU", warning)


class CompareTest(unittest.TestCase):
    def test_verdicts(self):
        cases = [((0.90, 0.97), "faster"), ((1.01, 1.20), "slower"),
                 ((0.98, 1.02), "no difference beyond noise"),
                 ((1.00, 1.05), "no difference beyond noise")]
        for (low, high), expected in cases:
            with self.subTest(low=low, high=high):
                self.assertEqual(stats.verdict(low, high), expected)

    def test_bootstrap_interval(self):
        runs = [1000.0, 1012.0, 995.0, 1003.0, 1020.0, 990.0, 1007.0]
        same = stats.bootstrap_ratio(runs, runs)
        self.assertEqual(same[0], 1.0)
        self.assertLessEqual(same[1], 1.0)
        self.assertGreaterEqual(same[2], 1.0)
        self.assertEqual(stats.verdict(same[1], same[2]),
                         "no difference beyond noise")

        slower = stats.bootstrap_ratio(runs, [1.2 * v for v in runs])
        self.assertAlmostEqual(slower[0], 1.2)
        self.assertGreater(slower[1], 1.1)
        self.assertEqual(stats.verdict(slower[1], slower[2]), "slower")
        # Seeded: the same inputs give the same interval.
        self.assertEqual(slower, stats.bootstrap_ratio(
            runs, [1.2 * v for v in runs]))


if __name__ == "__main__":
    unittest.main()
