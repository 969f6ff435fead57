"""The runs themselves, on stand-in programs whose figures are known: how
Quorvel's report, the reference's line and the launcher's become
figures."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..",
                                "bench"))
from runner.measure import launch  # noqa: E402
from runner.measure import setting  # noqa: E402
from runner import scenarios  # noqa: E402
import standins  # noqa: E402


class NsPerYieldTest(unittest.TestCase):
    def test_from_the_rate_or_else_the_seconds(self):
        cases = [((2000, 0.0025, 800000), 1250.0),
                 ((3, 0.000001, 2999999), 1e9 / 2999999),
                 # No rate: the time over the count, and over 1 for none.
                 ((5, 0.000010, 0), 2000.0),
                 ((0, 0.000001, 0), 1000.0)]
        for report, ns in cases:
            with self.subTest(report=report):
                self.assertAlmostEqual(launch.ns_per_yield(report), ns)


class SoloShareTest(unittest.TestCase):
    def test_the_time_when_only_one_of_the_two_ran(self):
        cases = [
            (([10.0, 10.0], [4.0, 4.0]), 0.0),  # together throughout
            (([10.0, 11.0], [4.0, 4.0]), 0.4),  # 6 to 11: 1 + 1 alone
            (([10.0, 10.0], [4.0, 2.0]), 0.5),  # 6 to 10: 2 alone
            (([10.0, 20.0], [4.0, 4.0]), 1.0),  # never together
            (([10.0, 10.0], [0.0, 0.0]), 1.0),  # no time at all
        ]
        for (ends, seconds), share in cases:
            with self.subTest(ends=ends, seconds=seconds):
                self.assertAlmostEqual(launch.solo_share(ends, seconds),
                                       share)


class TimedTest(unittest.TestCase):
    def test_the_real_time_pair_from_its_later_loop(self):
        # Loops of 1,000 yields each.  In the real-time class the first
        # waits, not yielding, while its partner starts (here 0.5 ms): its
        # loop holds that start, the later loop does not.
        cases = [
            # ends, seconds, later: ns per hand-over, share alone
            (([10.0, 10.0], [0.004, 0.004]), False, (2000.0, 0.0)),
            (([10.0, 10.0], [0.0045, 0.004]), False, (2125.0, 0.5 / 4.5)),
            (([10.0, 10.0], [0.0045, 0.004]), True, (2000.0, 0.0)),
            (([10.0, 10.0001], [0.0045, 0.004]), True, (2000.0, 0.025)),
        ]
        for (ends, seconds), later, (ns, share) in cases:
            with self.subTest(seconds=seconds, later=later):
                found = launch.timed(ends, seconds, 1000, later)
                self.assertAlmostEqual(found[0], ns, places=6)
                self.assertAlmostEqual(found[1], share, places=6)


def program(folder, name, text):
    return standins.program(os.path.join(folder, name), text)


class ChecksOfFidelityTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name

    def test_cold_start(self):
        # `Quorvel 0` reads 0.000001 s in its 2nd run of 3 (the stand-in
        # counts its runs), `Quorvel 10` 15 us, the reference's ten 30 us.
        count = os.path.join(self.folder, "runs")
        quorvel = program(self.folder, "quorvel", f"""
echo x >> {count}; n=$(wc -l < {count})
case "$1,$n" in
  0,3) s=0.000001 r=0 ;; 0,*) s=0.000000 r=0 ;;
  10,*) s=0.000015 r=666666 ;; *) exit 9 ;;
esac
printf 'This program did %s reschedules in %s seconds or \\n    %s iterations/second\\n' "$1" $s $r
exec sleep 10""")
        reference = program(self.folder, "reference",
                            'echo "$1 yields in 30000 ns"')
        found = [launch.cold_start([quorvel], [reference]) for _ in range(3)]
        self.assertEqual([f["zero_s"] for f in found],
                         [0.0, 0.000001, 0.0])
        for f in found:
            self.assertAlmostEqual(f["ten_ns"], 1e10 / 666666)
            self.assertAlmostEqual(f["reference_ten_ns"], 30000.0)

    def test_clock_cost_from_the_benchmarks_json(self):
        entries = ", ".join(
            f'{{"run_name": "{name}", "run_type": "{kind}", '
            f'"real_time": {t}}}'
            for name, kind, t in [
                ("BM_ClockGettime", "iteration", 25.0),
                ("BM_ClockGettime", "iteration", 27.0),
                ("BM_ClockGettime", "iteration", 26.0),
                ("BM_ClockGettime", "aggregate", 99.0),
                ("BM_GetTimeSeconds", "iteration", 39.0),
                ("BM_GetTimeSeconds", "aggregate", 1.0)])
        benchmark = program(self.folder, "benchmark",
                            f"echo '{{\"benchmarks\": [{entries}]}}'")
        self.assertEqual(launch.clock_cost(benchmark, 3), {
            "clock_gettime_ns": 26.0, "GetTimeSeconds_ns": 39.0,
            "ratio": 1.5})

    def test_process_cost_from_the_launchers_lines(self):
        # index, wall ns, peak KiB a run; with -l, Quorvel 0 to its report.
        spawn = program(self.folder, "spawn", """
if [ "$1" = -l ]; then printf '0 2200000 1300\n0 2400000 1300\n'; exit; fi
printf '0 2000000 1332\n1 2100000 1300\n1 1900000 1280\n0 2200000 1330\n'""")
        self.assertEqual(launch.process_cost(spawn, "q", "p", 2), {
            "quorvel": {"wall_us": 2100.0, "peak_rss_kib": 1332},
            "print_line": {"wall_us": 2000.0, "peak_rss_kib": 1300},
            "runs": 2, "wall_ratio": 1.05, "report_us": 2300.0,
            "report_ratio": 2300.0 / 2100.0, "rss_ratio": 1332 / 1300})


class ReadTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name

    def test_quorvel_and_the_reference_read(self):
        # Quorvel reports, then pauses: the runner ends it after its report.
        quorvel = program(self.folder, "quorvel", (
            "printf 'This program did %s reschedules in 0.002500 seconds or "
            "\\n    800000 iterations/second\\n' \"$1\"; exec sleep 10"))
        reference = program(self.folder, "reference",
                            'echo "$1 yields in 2000000 ns"')
        self.assertEqual(launch.run_quorvel([quorvel], 2000)[0],
                         (2000, 0.0025, 800000))
        self.assertEqual(launch.reference(launch.NOWHERE, [reference], 2000)[0],
                         1000.0)


# A stand-in's own nice value and CPUs, as it sees them, put in a file of
# the folder named by its first word (its stand-in's name).
SEEN = ("n=$(cut -d' ' -f19 /proc/self/stat); "
        "c=$(grep Cpus_allowed_list /proc/self/status | cut -f2); "
        "echo \"$n $c\" >> \"$SEEN.$(basename $0)\"")


class EntryPointTest(unittest.TestCase):
    """A setting reaches every program the entry point starts, as it is
    read back and as the program itself sees it: a lone run, a pair and a
    probe alike.  The setting here is a nice value, which any user may
    raise, on the runner's last CPU."""

    NICE = 7

    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        os.environ["SEEN"] = os.path.join(self.folder, "seen")
        self.addCleanup(os.environ.pop, "SEEN", None)
        self.cpu = max(os.sched_getaffinity(0))
        self.quorvel = [program(self.folder, "quorvel", SEEN + (
            "; printf 'This program did %s reschedules in 0.002500 seconds "
            "or \\n    800000 iterations/second\\n' \"$1\"; exec sleep 10"))]
        self.probe = [program(self.folder, "probe", SEEN + "\n"
                              + standins.probe_loop(100)
                              + "\nloop yield 1300\nloop floor 20")]

    def place(self, declared):
        made = setting.made(declared)
        found = made.__enter__()
        self.addCleanup(made.__exit__, None, None, None)
        return launch.Place(self.cpu, found)

    def seen(self, name):
        with open(os.path.join(self.folder, f"seen.{name}")) as f:
            return [tuple(line.split()) for line in f]

    def test_each_program_runs_in_its_setting_and_reads_it_back(self):
        if os.getpriority(os.PRIO_PROCESS, 0) > self.NICE:
            self.skipTest("the runner's own nice value is above the test's")
        place = self.place({"nice": self.NICE})
        wanted = (str(self.NICE), str(self.cpu))
        _, lone = launch.accounted(place, self.quorvel, 2000)
        _, _, pair = launch.pair(place, self.quorvel, 2000)
        probes = launch.probe(place, self.probe, 100, 0.1, copies=2)
        cases = [("a lone run", lone["setting"], 1),
                 ("a pair", pair["setting"], 2),
                 ("a probe", probes[0]["setting"], 2)]
        for what, found, copies in cases:
            with self.subTest(what):
                self.assertTrue(found["as_asked"], found)
                self.assertEqual(found["nice"], [self.NICE] * copies)
        # As the programs saw themselves: each start of `Quorvel 0` and of
        # the run, alone and in pairs, and both probes.
        self.assertEqual(self.seen("quorvel"), [wanted] * 6)
        self.assertEqual(self.seen("probe"), [wanted] * 2)

    def test_a_program_moved_out_of_its_setting_is_said_so(self):
        # A wrapper that puts its program at another nice value: each run
        # read back not as asked, and its kind's premise broken.
        place = self.place({"nice": self.NICE, "wrap": ["nice", "-n", "3"]})
        _, lone = launch.accounted(place, self.quorvel, 2000)
        _, _, pair = launch.pair(place, self.quorvel, 2000)
        probes = launch.probe(place, self.probe, 100, 0.1)
        for what, found in (("a lone run", lone["setting"]),
                            ("a pair", pair["setting"]),
                            ("a probe", probes[0]["setting"])):
            with self.subTest(what):
                self.assertFalse(found["as_asked"], found)
        record = {"runs": [dict(lone, value=1250.0, round=0)],
                  "probe": {"runs": probes}}
        offer = scenarios.of("offer.cpu0")
        failed = [c for c in offer.checked(record) if not c["holds"]]
        self.assertEqual([c["check"] for c in failed], ["setting"])
        self.assertEqual(failed[0]["figure"], 2)

    def test_a_pinned_run_as_asked_records_nothing(self):
        # The sweep's runs, pinned and in no setting, do not grow.
        report, checked = launch.run_quorvel(self.quorvel, 2000,
                                             launch.Place(self.cpu, None))
        self.assertIsNone(checked)


if __name__ == "__main__":
    unittest.main()
