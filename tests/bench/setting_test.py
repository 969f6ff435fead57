"""What the runner sets on the processes of switch.fifo and switch.cgroup:
the cpu controller found in the mounts, v2 before v1; the pair of groups
made and removed however the block ends, and those a runner killed
outright left removed by the next; the real-time class and the groups
set for real on a process and read back; a run whose setting was not as
asked or that throttling may have cut into never judged; a run as a user
without the right to either, two lines and the rest measured; and
Ctrl-C, SIGTERM or SIGHUP in the middle, no group and no real-time
process left behind."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.join(HERE, "..", "..", "bench")
sys.path.insert(0, BENCH)
from runner.measure import setting  # noqa: E402
from runner.scenarios import switch_cgroup, switch_fifo  # noqa: E402
from runner.present import headlines  # noqa: E402
from runner.verdict import compare  # noqa: E402
import signals_test  # noqa: E402
import standins  # noqa: E402


def mounts(root, lines, v2_controllers=None):
    """A made-up /proc/mounts under `root`, and the cgroup v2 hierarchy's
    list of controllers where given."""
    os.makedirs(os.path.join(root, "proc"))
    with open(os.path.join(root, "proc", "mounts"), "w") as f:
        f.write("".join(line + "\n" for line in lines))
    for line in lines:
        where = os.path.join(root, line.split()[1].lstrip("/"))
        os.makedirs(where, exist_ok=True)
        if line.split()[2] == "cgroup2" and v2_controllers is not None:
            with open(os.path.join(where, "cgroup.controllers"), "w") as f:
                f.write(v2_controllers + "\n")


V2 = "cgroup2 /sys/fs/cgroup cgroup2 rw,nosuid,nodev,noexec,relatime 0 0"
UNIFIED = "cgroup2 /sys/fs/cgroup/unified cgroup2 rw,relatime 0 0"
V1_CPU = ("cgroup /sys/fs/cgroup/cpu,cpuacct cgroup "
          "rw,nosuid,nodev,noexec,relatime,cpu,cpuacct 0 0")
V1_CPUSET = "cgroup /sys/fs/cgroup/cpuset cgroup rw,relatime,cpuset 0 0"


class ControllerTest(unittest.TestCase):
    def test_v2_where_it_holds_cpu_else_v1(self):
        cases = [
            ([V2], "cpuset cpu io memory pids", (2, "sys/fs/cgroup")),
            # This machine's: an empty v2 beside v1's controllers.
            ([UNIFIED, V1_CPUSET, V1_CPU], "",
             (1, "sys/fs/cgroup/cpu,cpuacct")),
            ([V2], "memory pids", None),
            ([V1_CPUSET], None, None),
            ([], None, None),
        ]
        for lines, controllers, found in cases:
            with self.subTest(lines=lines, controllers=controllers):
                with tempfile.TemporaryDirectory() as root:
                    mounts(root, lines, controllers)
                    got = setting.cpu_controller(root)
                    self.assertEqual(
                        got and (got[0], os.path.relpath(got[1], root)),
                        found)


class PairTest(unittest.TestCase):
    """The pair of groups on a made-up v1 hierarchy (a folder)."""

    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.mount = folder.name

    def test_made_for_the_block_and_removed_however_it_ends(self):
        for ending in (None, RuntimeError, KeyboardInterrupt):
            with self.subTest(ending=ending):
                try:
                    with setting.cgroup_pair((1, self.mount)) as pair:
                        self.assertEqual(
                            [os.path.basename(g) for g in pair["groups"]],
                            ["a", "b"])
                        for group in pair["groups"]:
                            self.assertTrue(os.path.isdir(group))
                        self.assertEqual(os.path.basename(pair["parent"]),
                                         f"quorvel-{os.getpid()}")
                        if ending:
                            raise ending()
                except (RuntimeError, KeyboardInterrupt):
                    pass
                self.assertEqual(os.listdir(self.mount), [])

    def test_a_real_time_budget_where_v1_schedules_it_by_group(self):
        # A new v1 group holds no real-time process: a wrapper's
        # `chrt -f 1` would fail in it.  The pair gets a budget, and none
        # when asked for none.
        with open(os.path.join(self.mount, "cpu.rt_runtime_us"), "w") as f:
            f.write("950000\n")
        for budget, given in ((True, 25000), (False, None)):
            with self.subTest(budget=budget):
                with setting.cgroup_pair((1, self.mount), budget) as pair:
                    self.assertEqual(pair["rt_runtime_us"], given)
                    files = [os.path.join(d, "cpu.rt_runtime_us")
                             for d in [pair["parent"]] + pair["groups"]]
                    found = []
                    for path in files:
                        if os.path.exists(path):
                            with open(path) as f:
                                found.append(int(f.read()))
                            os.unlink(path)  # cgroupfs's vanish with it
                    self.assertEqual(found, [50000, 25000, 25000]
                                     if budget else [])

    def test_what_a_runner_killed_outright_left_is_removed(self):
        dead = _dead_pid()
        for name in (f"quorvel-{dead}", f"quorvel-{os.getppid()}",
                     "quorvel-x", "other"):
            os.makedirs(os.path.join(self.mount, name, "a"))
        self.assertEqual(setting.remove_left(self.mount),
                         [f"quorvel-{dead}"])
        self.assertEqual(sorted(os.listdir(self.mount)),
                         sorted([f"quorvel-{os.getppid()}", "quorvel-x",
                                 "other"]))

    def test_refused_in_one_line_that_says_how(self):
        missing = (1, os.path.join(self.mount, "none"))
        with mock.patch.object(setting, "_is_root", lambda: False):
            why = setting.cgroup_refused(missing)
        self.assertRegex(why, r"^the runner may not make cgroups under "
                              r"\S+ \(No such file or directory\): run it as "
                              r"root, or delegate")
        # Root is never told to be root.
        with mock.patch.object(setting, "_is_root", lambda: True):
            why = setting.cgroup_refused(missing)
        self.assertRegex(why, r"\(No such file or directory\): something "
                              r"outside the runner keeps it from them, though "
                              r"it runs as root")
        os.chmod(self.mount, 0o500)
        self.addCleanup(os.chmod, self.mount, 0o700)
        if os.geteuid() == 0:
            self.skipTest("root may write where the mode says not")
        why = setting.cgroup_refused((1, self.mount))
        self.assertIn("may not make cgroups", why)
        self.assertIn("Permission denied", why)


class SubtreeTest(unittest.TestCase):
    """A cgroup v2 hierarchy whose root holds the cpu controller but does
    not enable it for its children (a kernel booted with cgroup v2 and no
    init that enables it), made up in a folder."""

    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.mount = folder.name
        for name, text in (("cgroup.controllers", "cpuset cpu io memory\n"),
                           ("cgroup.subtree_control", "\n")):
            with open(os.path.join(self.mount, name), "w") as f:
                f.write(text)

    def control(self):
        with open(os.path.join(self.mount, "cgroup.subtree_control")) as f:
            return f.read()

    def test_a_user_is_told_how_to_enable_it(self):
        with mock.patch.object(setting, "_is_root", lambda: False):
            why = setting.cgroup_refused((2, self.mount))
        self.assertEqual(why, "the cpu controller is not enabled for the "
                         f"children of {self.mount} (its "
                         "cgroup.subtree_control): enable it as root (echo "
                         f"+cpu > {self.mount}/cgroup.subtree_control), or "
                         "run the runner as root, which enables it for the "
                         "run and restores it after")
        self.assertEqual(self.control(), "\n")

    def written(self):
        """setting._control in place: what is written where, the mount's
        own file written (a plain folder takes no group's file as
        cgroupfs does)."""
        calls = []

        def control(group, change):
            calls.append((os.path.relpath(group, self.mount), change))
            if group == self.mount:
                with open(os.path.join(group, "cgroup.subtree_control"),
                          "w") as f:
                    f.write(change)
        return calls, mock.patch.object(setting, "_control", control)

    def test_root_enables_it_for_the_run_and_restores_it(self):
        for ending in (None, KeyboardInterrupt):
            with self.subTest(ending=ending):
                calls, control = self.written()
                with open(os.path.join(self.mount, "cgroup.subtree_control"),
                          "w") as f:
                    f.write("\n")
                try:
                    with mock.patch.object(setting, "_is_root",
                                           lambda: True), control, \
                            setting.cgroup_pair((2, self.mount)):
                        self.assertEqual(self.control(), "+cpu")
                        if ending:
                            raise ending()
                except KeyboardInterrupt:
                    pass
                # A cgroupfs takes "-cpu" as the controller disabled.
                self.assertEqual(calls, [
                    (".", "+cpu"), (f"quorvel-{os.getpid()}", "+cpu"),
                    (".", "-cpu")])
                self.assertEqual(sorted(os.listdir(self.mount)),
                                 ["cgroup.controllers",
                                  "cgroup.subtree_control"])

    def test_where_it_is_enabled_nothing_is_changed(self):
        with open(os.path.join(self.mount, "cgroup.subtree_control"),
                  "w") as f:
            f.write("cpu memory\n")
        calls, control = self.written()
        with mock.patch.object(setting, "_is_root", lambda: True), control:
            with setting.cgroup_pair((2, self.mount)):
                pass
        self.assertEqual(calls, [(f"quorvel-{os.getpid()}", "+cpu")])


def _dead_pid():
    """The id of a process that has ended."""
    child = subprocess.Popen(["true"])
    child.wait()
    return child.pid


# The real-time switch's setting.
FIFO = {"policy": "fifo", "priority": 1}


def _may(refused):
    why = refused()
    if why:
        raise unittest.SkipTest(why)


class RealSettingTest(unittest.TestCase):
    """The settings on real processes, where the runner may make them."""

    def sleeper(self):
        child = subprocess.Popen(["sleep", "30"])
        self.addCleanup(child.wait)
        self.addCleanup(child.kill)
        return child.pid

    def test_the_real_time_class_set_and_read_back(self):
        _may(lambda: setting.refused(FIFO))
        pids = [self.sleeper(), self.sleeper()]
        made = setting.scheduled(FIFO)
        made.apply(pids)
        found = made.check(pids)
        self.assertTrue(found["as_asked"], found)
        self.assertEqual(found["policy"], ["SCHED_FIFO", "SCHED_FIFO"])
        os.sched_setscheduler(pids[1], os.SCHED_OTHER, os.sched_param(0))
        found = made.check(pids)
        self.assertFalse(found["as_asked"])
        self.assertEqual(found["policy"], ["SCHED_FIFO", "SCHED_OTHER"])

    def test_the_groups_set_and_read_back_and_removed(self):
        _may(setting.cgroup_refused)
        with setting.cgroup_pair() as pair:
            pids = [self.sleeper(), self.sleeper()]
            made = setting.in_groups(pair)
            made.apply(pids)
            found = made.check(pids)
            self.assertTrue(found["as_asked"], found)
            self.assertEqual([os.path.basename(g) for g in found["groups"]],
                             ["a", "b"])
            for pid in pids:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
        self.assertFalse(os.path.exists(pair["parent"]))


def fifo_record(runs, count=50000):
    return {"count": count, "runs": runs,
            "kernel_account": {"switches_per_yield": 1.0},
            "solo_fraction": [0.001] * len(runs)}


def fifo_run(value=1850.0, as_asked=True, runtime_us=950000):
    return {"value": value, "round": 0, "setting": {
        "as_asked": as_asked,
        "policy": ["SCHED_FIFO", "SCHED_FIFO" if as_asked else "SCHED_OTHER"],
        "throttling": runtime_us and {"runtime_us": runtime_us,
                                      "period_us": 1000000}}}


class PremiseTest(unittest.TestCase):
    def test_a_run_not_as_asked_or_throttled_is_never_judged(self):
        # 2 x 50,000 hand-overs of 1850 ns: 0.185 s a run.
        cases = [
            ([fifo_run(), fifo_run()], None, False),
            ([fifo_run(), fifo_run(runtime_us=None)], None, False),
            ([fifo_run(), fifo_run(as_asked=False)],
             "1 of its 2 runs did not run their processes in SCHED_FIFO "
             "(found: SCHED_FIFO, SCHED_OTHER)", True),
            # A budget of 0.3 s a period: a run of 0.185 s is past half.
            ([fifo_run(runtime_us=300000)] * 2,
             "2 of its runs took 50% or more of the real-time budget of a "
             "period (kernel.sched_rt_runtime_us = 300000 of 1000000)", True),
            ([fifo_run(runtime_us=400000)] * 2, None, False),
        ]
        for runs, warned, broken in cases:
            with self.subTest(warned=warned):
                record = fifo_record(runs)
                text = switch_fifo.mix_warning(record)
                if warned is None:
                    self.assertIsNone(text)
                else:
                    self.assertIn(warned, text)
                self.assertEqual(switch_fifo.broken(record), broken)

    def test_processes_not_in_their_groups_are_never_judged(self):
        here = {"as_asked": True, "groups": ["/quorvel-9/a", "/quorvel-9/b"]}
        moved = {"as_asked": False, "groups": ["/quorvel-9/a", "/"]}
        record = fifo_record([{"value": 2200.0, "setting": here},
                              {"value": 2100.0, "setting": moved}])
        self.assertIn("1 of its 2 runs did not run its processes in their "
                      "groups (found: /quorvel-9/a, /)",
                      switch_cgroup.mix_warning(record))
        self.assertTrue(switch_cgroup.broken(record))
        record["runs"][1]["setting"] = here
        self.assertFalse(switch_cgroup.broken(record))

    def test_compare_judges_no_scenario_a_side_broke(self):
        with open(os.path.join(HERE, "fixtures", "fifteen.json")) as f:
            good = json.load(f)
        bad = json.loads(json.dumps(good))
        bad["scenarios"]["switch"]["kernel_account"][
            "switches_per_yield"] = 0.5
        found = compare.comparison([[("good.json", good)],
                                    [("bad.json", bad)]])
        cells = {row["row"]: row["cells"][0] for row in found["rows"]}
        self.assertEqual(cells["switch"],
                         "not compared: NEW's switch did not hand over once "
                         "a yield (0.500 times a yield)")
        self.assertEqual(cells["switch/p99"], cells["switch"])
        self.assertIsInstance(cells["offer.cpu14"], dict)
        # What its yields did is what shows the premise: it is compared.
        self.assertIsInstance(cells["switch/alone"], dict)
        [finding] = found["findings"]
        self.assertEqual((finding["scenario"], finding["held"],
                          finding["broke"], finding["figures"]["NEW"]),
                         ("switch", "OLD", "NEW", 0.5))
        again = compare.comparison([[("bad.json", bad)],
                                    [("bad.json", bad)]])
        self.assertEqual({row["row"]: row["cells"][0]
                          for row in again["rows"]}["switch"],
                         "not compared: OLD and NEW's switch did not hand "
                         "over once a yield (OLD: 0.500 times a yield; NEW: "
                         "0.500 times a yield)")
        self.assertEqual(again["findings"], [])

    def test_a_setting_not_as_asked_on_one_side_leads_the_first_line(self):
        with open(os.path.join(HERE, "fixtures",
                               "fifteen_switches.json")) as f:
            good = json.load(f)
        moved = json.loads(json.dumps(good))
        moved["scenarios"]["switch.fifo"]["runs"][3]["setting"][
            "as_asked"] = False
        found = compare.comparison([[("good.json", good)],
                                    [("moved.json", moved)]])
        self.assertEqual(found["unmet"], [{
            "scenario": "switch.fifo", "side": "NEW",
            "did": "did not run in SCHED_FIFO at priority 1",
            "shown": "1 of its runs outside its setting", "column": "NEW"}])
        self.assertTrue(headlines.gist(found).startswith(
            "NEW's switch.fifo did not run in SCHED_FIFO at priority 1: not "
             "compared; "),
            headlines.gist(found))
        self.assertEqual(found["findings"], [])
        cells = {row["row"]: row["cells"][0] for row in found["rows"]}
        for row in ("switch.fifo", "switch.fifo/switches",
                    "switch.fifo/switch"):
            self.assertTrue(cells[row].startswith(
                "not compared: NEW's switch.fifo did not run in SCHED_FIFO"),
                row)


def _groups_left(runner):
    """The groups of this runner's (other tests' runners make their own)."""
    found = setting.cpu_controller()
    if not found:
        return []
    return [name for name in os.listdir(found[1])
            if name == f"{setting.PREFIX}{runner.pid}"]


def _fifo_processes(pids):
    """Those of the processes that live in the real-time class: an ended
    one its parent has not yet reaped (a zombie) runs nothing."""
    left = []
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            if state != "Z" and os.sched_getscheduler(pid) == os.SCHED_FIFO:
                left.append(pid)
        except OSError:
            pass
    return left


class RunnerTest(unittest.TestCase):
    """The runner on stand-in programs (its Quorvel prints its report and
    sleeps): the settings made, checked and undone."""

    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        self.build = standins.build(self.folder)

    def run_py(self, *arguments, user=None, **options):
        command = [sys.executable, os.path.join(BENCH, "run.py"),
                   "--build", self.build, "--no-history", *arguments]
        if user:
            command = ["setpriv", f"--reuid={user}", "--regid=nogroup",
                       "--clear-groups", "--"] + command
        return subprocess.Popen(command, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True,
                                cwd=self.folder, start_new_session=True,
                                stdin=subprocess.DEVNULL, **options)

    def test_a_run_sets_both_and_leaves_nothing(self):
        _may(lambda: setting.refused(FIFO))
        _may(setting.cgroup_refused)
        out = os.path.join(self.folder, "out.json")
        runner = self.run_py("--quick", "--scenario", "switch",
                             "--scenario", "switch.fifo", "--scenario",
                             "switch.cgroup", "--json", out)
        stdout, stderr = runner.communicate(timeout=120)
        self.assertEqual(runner.returncode, 0, stderr)
        with open(out) as f:
            document = json.load(f)
        fifo = document["scenarios"]["switch.fifo"]["runs"][0]["setting"]
        self.assertEqual(fifo["policy"], ["SCHED_FIFO", "SCHED_FIFO"])
        groups = document["scenarios"]["switch.cgroup"]["runs"][0]["setting"]
        self.assertTrue(groups["as_asked"], groups)
        self.assertIn("switch.cgroup: ", stdout)
        self.assertIn("times the switch", stdout)
        self.assertEqual(_groups_left(runner), [])

    def test_a_user_without_the_right_to_either(self):
        if os.geteuid() != 0 or not shutil.which("setpriv"):
            self.skipTest("needs root to run the runner as another user")
        for path, _, files in os.walk(self.folder):
            os.chmod(path, 0o755)
            for name in files:
                os.chmod(os.path.join(path, name), 0o755)
        os.chmod(self.folder, 0o777)
        tried = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup",
                                "--clear-groups", "--", sys.executable, "-c",
                                f"import os; os.stat({BENCH!r})"],
                               capture_output=True)
        if tried.returncode != 0:
            self.skipTest("user nobody may not run this Python or read the "
                          "runner")
        out = os.path.join(self.folder, "out.json")
        runner = self.run_py("--quick", "--scenario", "switch",
                             "--scenario", "switch.fifo", "--scenario",
                             "switch.cgroup", "--json", out, user="nobody",
                             env=dict(os.environ, HOME=self.folder))
        stdout, stderr = runner.communicate(timeout=120)
        self.assertEqual(runner.returncode, 0, stderr)
        skipped = [line for line in stdout.splitlines()
                   if line.startswith("skipped: ")]
        self.assertEqual(len(skipped), 2, stdout)
        self.assertRegex(skipped[0], r"^skipped: switch\.fifo: the runner "
                                     r"may not put a process in SCHED_FIFO "
                                     r"\(.+\): run it as root")
        self.assertRegex(skipped[1], r"^skipped: switch\.cgroup: the runner "
                                     r"may not make cgroups under .+ \(.+\)")
        with open(out) as f:
            document = json.load(f)
        self.assertEqual(list(document["scenarios"]), ["switch"])
        self.assertEqual(
            [w["about"] for w in document["warnings"]
             if w["text"].startswith("skipped: ")],
            ["switch.fifo", "switch.cgroup"])

    def test_a_signal_in_the_middle_leaves_no_group_and_no_fifo(self):
        _may(lambda: setting.refused(FIFO))
        _may(setting.cgroup_refused)
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=signum.name):
                runner = self.run_py("--scenario", "switch.fifo",
                                     "--scenario", "switch.cgroup",
                                     "--rounds", "500", "--json",
                                     os.path.join(self.folder, "out.json"))
                seen = set()
                deadline = time.monotonic() + 30
                while time.monotonic() < deadline and not (
                        _fifo_processes(seen) and _groups_left(runner)):
                    seen |= set(signals_test.descendants(runner.pid))
                    time.sleep(0.002)
                self.assertTrue(_groups_left(runner), "no group was made")
                os.killpg(runner.pid, signum)
                _, stderr = runner.communicate(timeout=60)
                self.assertEqual(runner.returncode, 128 + signum, stderr)
                self.assertNotIn("Traceback", stderr)
                self.assertEqual(_groups_left(runner), [])
                self.assertEqual(_fifo_processes(seen), [], [
                    (pid, signals_test.SignalsTest.command_of(pid),
                     open(f"/proc/{pid}/stat").read())
                    for pid in _fifo_processes(seen)])
                self.assertEqual([p for p in seen if signals_test.alive(p)],
                                 [])


if __name__ == "__main__":
    unittest.main()
