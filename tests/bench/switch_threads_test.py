"""The switch between threads: its turn read from a stand-in whose loops
are known, and its real program, compiled here, whose two threads the
kernel schedules in once a yield each, as the switch's two processes."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
from runner import scenarios  # noqa: E402
from runner.measure import launch  # noqa: E402
from runner.readings import account  # noqa: E402
from runner.results import result  # noqa: E402
import standins  # noqa: E402

SOURCE = os.path.join(HERE, "..", "..", "bench", "native", "kinds",
                      "thread_switch.cc")
KIND = scenarios.of("switch.threads")
CPU = max(os.sched_getaffinity(0))


class TurnTest(unittest.TestCase):
    def test_a_turn_of_two_loops_of_4_ms(self):
        # Loops of 1,000 yields each, 4 ms, the second started 0.4 ms
        # later: 2000 ns a hand-over (the loops' mean over 2,000 yields),
        # alone for 0.8 ms of 4.4.
        with tempfile.TemporaryDirectory() as folder:
            program = standins.program(os.path.join(folder, "threads"), (
                "printf 'thread 0 from 1000000000 to 1004000000 ns\\n"
                "thread 1 from 1000400000 to 1004400000 ns\\n'; "
                "exec sleep 10"))
            run = KIND.quorvel_turn(launch.Place(CPU, None), launch,
                                    [program], {"count": 1000})
        self.assertAlmostEqual(run["value"], 2000.0)
        self.assertAlmostEqual(run["solo"], 0.8 / 4.4)
        self.assertIn("account", run)

    def test_its_row_against_the_switch_of_the_same_rounds(self):
        def runs(values):
            return [{"value": v, "round": k, "t": k}
                    for k, v in enumerate(values)]
        rows = result.series({"scenarios": {
            "switch": {"unit": KIND.UNIT, "runs": runs([1000.0, 1100.0])},
            "switch.threads": {"unit": KIND.UNIT,
                               "runs": runs([900.0, 1045.0])}}})
        self.assertEqual(rows["switch.threads/switch"],
                         ("× the switch", result.YIELD, [[0.9], [0.95]]))


@unittest.skipUnless(account.shown(), "this kernel shows no "
                     "/proc/PID/schedstat")
class RealProgramTest(unittest.TestCase):
    def test_its_threads_hand_the_cpu_over_once_a_yield(self):
        # On a shared machine another process may hold the CPU a while: a
        # run is taken up to three times, as the switch's pair is.
        with tempfile.TemporaryDirectory() as folder:
            program = os.path.join(folder, "thread_switch")
            built = subprocess.run(["c++", "-std=c++17", "-O2", "-pthread",
                                    "-o", program, SOURCE],
                                   capture_output=True, text=True)
            if built.returncode != 0:
                self.skipTest(f"no C++ compiler here: {built.stderr}")
            tries = []
            for _ in range(3):
                run = KIND.quorvel_turn(launch.Place(CPU, None), launch,
                                        [program], {"count": 20000})
                switches = account.per_yield(
                    run, KIND.yields(20000))["switches"]
                tries.append((switches, run["solo"], run["value"]))
                if 0.95 - run["solo"] < switches < 1.05:
                    break
            else:
                self.fail(f"switches a yield, the share alone, ns: {tries}")
        self.assertGreater(run["value"], 0)


if __name__ == "__main__":
    unittest.main()
