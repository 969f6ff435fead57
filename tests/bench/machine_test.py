"""The runner's description of a machine and a build, read from a made-up
/proc and /sys."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..",
                                "bench"))
from runner.measure import machine  # noqa: E402
import standins  # noqa: E402
from runner.results import described

FILES = {
    "proc/cpuinfo": "processor\t: 0\nmodel name\t: Example CPU 9000\n"
                    "flags\t\t: fpu sse2 hypervisor avx2\n\n"
                    "processor\t: 1\nmodel name\t: Example CPU 9000\n",
    "proc/sys/kernel/osrelease": "6.1.0-test\n",
    "proc/sys/kernel/sched_autogroup_enabled": "1\n",
    "proc/sys/kernel/sched_rr_timeslice_ms": "100\n",
    "sys/devices/system/cpu/online": "0-1\n",
    "sys/devices/system/clocksource/clocksource0/current_clocksource":
        "kvm-clock\n",
    "sys/devices/system/cpu/vulnerabilities/meltdown": "Not affected\n",
    "sys/devices/system/cpu/vulnerabilities/spectre_v2":
        "Mitigation: Retpolines\n",
    "sys/devices/system/cpu/cpu0/cpufreq/scaling_governor": "performance\n",
    "sys/devices/system/cpu/cpu1/cpufreq/scaling_governor": "performance\n",
}


def make_tree(root, files):
    for path, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), "w") as f:
            f.write(text)


class DescribeTest(unittest.TestCase):
    def test_reads_what_bears_on_a_yield(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, FILES)
            found = machine.describe(root)
            self.assertRegex(found.pop("key"), r"^[0-9a-f]{16}$")
            self.assertEqual(found, {
                "key_from": ["cpu", "cpus"],
                "kernel": "6.1.0-test",
                "cpu_model": "Example CPU 9000",
                "online_cpus": "0-1",
                # No topology files: each CPU a core of its own.
                "topology": {"cpus": 2, "online": "0-1", "packages": ["0-1"],
                             "nodes": [], "cores": 2, "threads_per_core": 1,
                             "llc": None, "isolated": "", "nohz_full": "",
                             "core_types": {}},
                "clock_source": "kvm-clock",
                "virtual_machine": True,
                "vulnerabilities": {"meltdown": "Not affected",
                                    "spectre_v2": "Mitigation: Retpolines"},
                "scheduler": {"sched_autogroup_enabled": "1",
                              "sched_rr_timeslice_ms": "100"},
                "governors": ["performance"],
            })

    def test_which_machine_boot_and_kernel(self):
        config = ("CONFIG_HZ=250\nCONFIG_NO_HZ_IDLE=y\n"
                  "CONFIG_PREEMPT_NONE=y\nCONFIG_PREEMPT_DYNAMIC=y\n")
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, dict(FILES, **{
                "proc/sys/kernel/hostname": "bench1\n",
                "proc/sys/kernel/random/boot_id": "b00t\n",
                "proc/sys/kernel/version": "#1 SMP PREEMPT_DYNAMIC\n",
                "proc/cmdline": "quiet preempt=full\n",
                "etc/machine-id": "0123\n",
                "sys/class/net/eth0/address": "02:fc:00:00:00:01\n",
                "sys/class/net/eth0/device/vendor": "0x1af4\n",
                # A virtual device's address may change at every boot.
                "sys/class/net/ifb0/address": "62:58:23:1f:3d:b3\n",
                "boot/config-6.1.0-test": config}))
            found = machine.describe(root)
            self.assertEqual(
                {k: found[k] for k in ("hostname", "boot_id",
                                       "kernel_version", "cmdline", "tick",
                                       "preemption", "key_from")},
                {"hostname": "bench1", "boot_id": "b00t",
                 "kernel_version": "#1 SMP PREEMPT_DYNAMIC",
                 "cmdline": "quiet preempt=full",
                 "tick": {"hz": 250, "nohz": "idle"},
                 "preemption": {"model": "full", "from": "command line",
                                "dynamic": True},
                 "key_from": ["machine-id", "hostname", "mac eth0",
                              "cpu", "cpus"]})
            key = found["key"]
            # Another boot keeps the key; a clone of the disk on another
            # machine (another address, another name) does not.
            cases = [({"proc/sys/kernel/random/boot_id": "other\n",
                       "sys/class/net/ifb0/address": "aa:aa:aa:aa:aa:aa\n"},
                      True),
                     ({"sys/class/net/eth0/address": "02:fc:00:00:00:02\n"},
                      False),
                     ({"proc/sys/kernel/hostname": "bench2\n"}, False)]
            for change, same in cases:
                with self.subTest(change=change):
                    make_tree(root, change)
                    self.assertEqual(machine.describe(root)["key"] == key,
                                     same)

    def test_preemption_where_the_kernel_tells_it(self):
        cases = [
            # What debugfs shows is what is in force.
            ("none voluntary (full) lazy", "", {"CONFIG_PREEMPT_DYNAMIC": "y"},
             {"model": "full", "from": "debugfs", "dynamic": True}),
            # preempt= chooses only in a kernel that can change.
            (None, "preempt=voluntary", {"CONFIG_PREEMPT_NONE": "y"},
             {"model": "none", "from": "configuration", "dynamic": False}),
            (None, "", {"CONFIG_PREEMPT_RT": "y", "CONFIG_PREEMPT": "y"},
             {"model": "rt", "from": "configuration", "dynamic": False}),
            (None, "", {}, None),
        ]
        for shown, cmdline, config, expected in cases:
            with self.subTest(shown=shown, cmdline=cmdline, config=config), \
                    tempfile.TemporaryDirectory() as root:
                if shown:
                    make_tree(root, {"sys/kernel/debug/sched/preempt":
                                     shown + "\n"})
                self.assertEqual(machine._preemption(root, config, cmdline),
                                 expected)

    def test_preemption_from_uname_where_nothing_else_tells(self):
        # Debian's kernels in a guest with no /boot and no debugfs: what
        # `uname -v` says they were built with (6.1, 6.12 and 6.12-rt).
        cases = [
            ("#1 SMP PREEMPT_DYNAMIC Debian 6.1.197-1 (2026-12-30)", "",
             {"from": "uname -v", "dynamic": True}),
            ("#1 SMP PREEMPT_DYNAMIC Debian 6.12.122-1", "quiet preempt=full",
             {"model": "full", "from": "command line", "dynamic": True}),
            ("#1 SMP PREEMPT_RT Debian 6.12.122-1~deb12u1 (2026-12-17)", "",
             {"model": "rt", "from": "uname -v", "dynamic": False}),
            ("#1 SMP PREEMPT Tue Jan  1 00:00:00 UTC 1980", "",
             {"model": "full", "from": "uname -v", "dynamic": False}),
            ("#1 SMP Tue Jan  1 00:00:00 UTC 1980", "", None),
        ]
        for version, cmdline, expected in cases:
            with self.subTest(version=version), \
                    tempfile.TemporaryDirectory() as root:
                self.assertEqual(machine._preemption(root, {}, cmdline,
                                                     version), expected)

    def test_the_tick_from_the_jiffies_pace(self):
        # Without the configuration, root reads the tick's rate from how
        # fast the jiffies move in /proc/timer_list; a user cannot.
        def timer_list(now_ns, jiffies):
            return ("Timer List Version: v0.9\nHRTIMER_MAX_CLOCK_BASES: 8\n"
                    f"now at {now_ns} nsecs\n\ncpu: 0\n clock 0:\n"
                    "  .resolution: 1 nsecs\n  .nohz_mode      : 2\n"
                    f"  .idle_jiffies   : {jiffies - 3}\n"
                    f"jiffies: {jiffies}\n")
        for hz, nohz_full, expected in (
                (250, "", {"hz": 250, "from": "jiffies"}),
                (1000, "2-3", {"hz": 1000, "from": "jiffies",
                               "nohz": "full"}),
                (100, "", {"hz": 100, "from": "jiffies"}),
                (170, "", None)):
            with self.subTest(hz=hz), tempfile.TemporaryDirectory() as root:
                make_tree(root, {"proc/timer_list":
                                 timer_list(5_000_000_000, 4294892818)})

                def later(seconds):
                    # The clock moves 0.1 s and a bit; the jiffies, so
                    # many ticks of it.
                    make_tree(root, {"proc/timer_list": timer_list(
                        5_103_000_000, 4294892818 + round(hz * 0.103))})
                self.assertEqual(machine._tick({}, root, nohz_full, later),
                                 expected)
        with tempfile.TemporaryDirectory() as root:
            self.assertIsNone(machine._tick({}, root, "", lambda s: None))

    def test_leaves_out_what_it_cannot_read(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {"proc/cpuinfo": "processor\t: 0\nflags\t: fpu\n"})
            self.assertEqual(machine.describe(root),
                             {"virtual_machine": False})

    def test_build_from_the_cmake_cache(self):
        with tempfile.TemporaryDirectory() as build:
            make_tree(build, {"CMakeCache.txt":
                              "CMAKE_BUILD_TYPE:STRING=Release\n"
                              "CMAKE_PROJECT_VERSION:STATIC=1.0.0\n"})
            self.assertEqual(machine.build(build, build),
                             {"version": "1.0.0", "build_type": "Release",
                              "commit": "unknown"})
            # A build type left empty, as CMake leaves it by default, is
            # none.
            make_tree(build, {"CMakeCache.txt": "CMAKE_BUILD_TYPE:STRING=\n"})
            self.assertEqual(machine.build(build, build),
                             {"commit": "unknown"})

    def test_commit_of_the_sources_own_checkout_only(self):
        def git(*args, cwd):
            subprocess.run(["git", *args], cwd=cwd, check=True,
                           capture_output=True)

        with tempfile.TemporaryDirectory() as top:
            git("init", "-q", cwd=top)
            make_tree(top, {"CMakeLists.txt": "", "tarball/CMakeLists.txt": ""})
            git("add", ".", cwd=top)
            git("-c", "user.name=T", "-c", "user.email=t@example.org",
                "commit", "-qm", "sources", cwd=top)
            head = subprocess.run(["git", "rev-parse", "HEAD"], cwd=top,
                                  capture_output=True, text=True,
                                  check=True).stdout.strip()
            # Sources unpacked inside somebody else's checkout are not it.
            cases = [(top, head), (os.path.join(top, "tarball"), "unknown")]
            for source, commit in cases:
                with self.subTest(source=source):
                    self.assertEqual(machine.build(top, source)["commit"],
                                     commit)
            make_tree(top, {"CMakeLists.txt": "changed"})
            self.assertEqual(machine.build(top, top)["commit"],
                             head + " (with changes)")


class VirtualMachineTest(unittest.TestCase):
    def test_the_systems_word_else_the_processors_flag(self):
        # systemd-detect-virt names the hypervisor, or says "none" with
        # status 1 on a machine of its own.
        cases = [(0, "kvm", "", "kvm"),
                 (1, "none", "", False),
                 (1, "none", "hypervisor", True),
                 (0, "", "hypervisor", True)]
        for status, said, flags, expected in cases:
            with self.subTest(status=status, said=said, flags=flags), \
                    tempfile.TemporaryDirectory() as folder:
                standins.program(os.path.join(folder, "systemd-detect-virt"),
                                 f"echo {said}\nexit {status}")
                path = os.environ["PATH"]
                os.environ["PATH"] = folder + os.pathsep + path
                try:
                    found = machine._virtual_machine(
                        "/", f"flags\t\t: fpu sse2 {flags}\n")
                finally:
                    os.environ["PATH"] = path
                self.assertEqual(found, expected)


class ActivityTest(unittest.TestCase):
    def sampled(self, running, loadavg="0.50 0.40 0.30 1/100 999\n"):
        """activity() over a /proc whose procs_running reads `running` in
        turn, one value a sample."""
        with tempfile.TemporaryDirectory() as root:
            values = iter(running)

            def next_sample(_seconds):
                make_tree(root, {"proc/stat": "cpu 1 2 3\nprocs_running "
                                 f"{next(values)}\nprocs_blocked 0\n"})
            next_sample(0)
            make_tree(root, {"proc/loadavg": loadavg})
            return machine.activity(root, samples=len(running), pause=0.25,
                                    sleep=next_sample)

    def test_counts_the_threads_runnable_besides_the_runner(self):
        self.assertEqual(self.sampled([1, 2, 3, 1]), {
            "other_runnable_mean": 0.75, "other_runnable_max": 2,
            "samples": 4, "seconds": 0.75,
            "load_average": [0.5, 0.4, 0.3]})

    def test_nothing_where_proc_cannot_be_read(self):
        with tempfile.TemporaryDirectory() as root:
            self.assertEqual(machine.activity(root, sleep=lambda _: None), {})


class WarningsTest(unittest.TestCase):
    def test_warns_of_what_the_user_can_act_on(self):
        idle = {"other_runnable_mean": 0.25, "other_runnable_max": 1,
                "seconds": 0.5}
        busy = dict(idle, other_runnable_mean=0.3)
        cases = [
            ({"governors": ["performance"]}, idle, []),
            ({}, {}, []),
            ({}, busy, ["0.30 other runnable threads on average over 0.5 s "
                        "(over 0.25), at most 1: a busy machine"]),
            ({"governors": ["performance", "powersave"]}, idle,
             ["frequency governor powersave, not performance"]),
            # The clock source is the machine's, no warning.
            ({"clock_source": "hpet"}, idle, []),
        ]
        for description, activity, expected in cases:
            with self.subTest(description=description, activity=activity):
                found = machine.warnings(description, activity)
                self.assertEqual(len(found), len(expected), found)
                for line, start in zip(found, expected):
                    self.assertTrue(line.startswith(start), line)

    def test_an_emulated_cpu_says_its_times_are_the_emulators(self):
        # QEMU without KVM: systemd-detect-virt says "qemu" (with KVM,
        # "kvm"), and the CPU may be QEMU's own (its model says TCG).
        cases = [("qemu", "Intel(R) Xeon(R) CPU", True),
                 (True, "QEMU TCG CPU version 2.5+", True),
                 ("kvm", "QEMU Virtual CPU version 2.5+", False),
                 ("kvm", "AMD EPYC 9B45", False), (False, None, False)]
        for virtual, model, emulated in cases:
            with self.subTest(virtual=virtual, model=model):
                self.assertEqual(described.emulated(virtual, model), emulated)
        found = {"clock_source": "tsc", "kernel": "6.1.0-61-amd64",
                 "cpu_model": "QEMU TCG CPU version 2.5+",
                 "online_cpus": "0-1", "virtual_machine": "qemu",
                 "emulated": True}
        self.assertEqual(machine.warnings(found, {}), [described.EMULATED])
        self.assertIn("(virtual machine: qemu; emulated: its times are the "
                      "emulator's)", described.headline(found))
        self.assertEqual(machine.warnings(dict(found, emulated=None), {}),
                         [])

    def test_headline_names_the_clock_source_kernel_and_cpu(self):
        self.assertEqual(
            described.headline({"clock_source": "kvm-clock",
                              "kernel": "6.1.0-test",
                              "cpu_model": "Example CPU 9000",
                              "online_cpus": "0-1",
                              "virtual_machine": "kvm"}),
            "clock source kvm-clock, Linux 6.1.0-test, Example CPU 9000, "
            "CPUs 0-1 (virtual machine: kvm)")
        self.assertEqual(described.headline({}),
                         "clock source unknown, Linux unknown, unknown CPU, "
                         "CPUs unknown")


class DifferencesTest(unittest.TestCase):
    def test_lists_each_value_that_differs(self):
        old = {"kernel": "6.1", "scheduler": {"a": "1", "b": "2"},
               "cpu_model": "X"}
        new = {"kernel": "6.18", "scheduler": {"a": "1", "b": "3"},
               "cpu_model": "X", "clock_source": "tsc"}
        self.assertEqual(described.differences(old, new), [
            "clock_source: (none) -> tsc",
            "kernel: 6.1 -> 6.18",
            "scheduler.b: 2 -> 3",
        ])
        self.assertEqual(described.differences(old, old), [])
        # A section one side lacks (no cpufreq, no environment in front
        # of the runner) is said key by key, never as a whole dict.
        self.assertEqual(described.differences(old, {}), [
            "cpu_model: X -> (none)", "kernel: 6.1 -> (none)",
            "scheduler.a: 1 -> (none)", "scheduler.b: 2 -> (none)"])
        self.assertEqual(described.differences({"environment": None}, {
            "environment": {"SLOW_YIELD_NS": "130"}}),
            ["environment.SLOW_YIELD_NS: (none) -> 130"])


if __name__ == "__main__":
    unittest.main()
