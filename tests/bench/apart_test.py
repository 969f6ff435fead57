"""Which CPUs lie apart: none on the 15-CPU machine's idle sessions, CPU 7
alone where a periodic load took a tenth of it, and on seeded synthetic
sweeps of 3 to 256 CPUs an idle machine named in at most one session of
twenty, a CPU 10% slower found."""

import os
import random
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
from runner.verdict import apart  # noqa: E402
import apart_study  # noqa: E402
import fifteen  # noqa: E402

def real(name):
    return apart.of_scenarios(fifteen.document(name)["scenarios"])


class RealSessionsTest(unittest.TestCase):
    def test_an_idle_machine_names_no_cpu(self):
        for name in ("idle-01", "idle-02", "idle-03", "idle-04",
                     "whole-cpus-0-14", "whole-cpus-0-7", "whole-cpus-0-3"):
            with self.subTest(session=name):
                self.assertEqual(apart.apart(real(name))[0], [])

    def test_a_cpu_a_periodic_load_took_a_tenth_of_is_named_alone(self):
        named, _ = apart.apart(real("cpu7-periodic-load"))
        self.assertEqual([n["cpu"] for n in named], [7])
        self.assertGreater(named[0]["ratio"], 1.10)


class SyntheticTest(unittest.TestCase):
    def test_calibrated_on_any_number_of_cpus(self):
        # Seeded: the same figures every run (apart_study.py draws more).
        for cpus, sessions in ((3, 200), (15, 200), (256, 40)):
            with self.subTest(cpus=cpus):
                idle, _ = apart_study.rates(cpus, sessions, 0.0)
                self.assertLessEqual(idle, 0.05)
                _, found = apart_study.rates(cpus, sessions, 0.10, seed=2)
                self.assertGreaterEqual(found, 0.95 if cpus >= 8 else 0.7)

    def test_a_faster_cpu_lies_apart_too(self):
        draw = random.Random(5)
        named, _ = apart.apart(apart_study.session(15, draw, slower=-0.12))
        self.assertEqual([n["cpu"] for n in named], [0])
        self.assertLess(named[0]["ratio"], 0.95)

    def test_a_sure_difference_below_the_size_bar_is_not_named(self):
        # Quiet CPUs: 4% is far beyond chance, but under MIN_APART.
        for slower, named in ((0.04, []), (0.06, [0])):
            with self.subTest(slower=slower):
                sweep = apart_study.session(
                    15, random.Random(6), slower=slower, cpu_sd=0.0,
                    moment_sd=0.001, run_sd=0.001, burst=0.0)
                self.assertEqual([n["cpu"] for n in apart.apart(sweep)[0]],
                                 named)

    def test_too_few_cpus_or_rounds_name_none(self):
        draw = random.Random(7)
        two = apart_study.session(2, draw, slower=0.5)
        self.assertEqual(apart.apart(two), ([], None))
        one_round = {c: {0: v[0]} for c, v in
                     apart_study.session(15, draw, slower=0.5).items()}
        self.assertEqual(apart.apart(one_round), ([], None))


if __name__ == "__main__":
    unittest.main()
