"""A kind's setting (its SETTING: scenarios/setting.py) made for a run:
a class and priority, a nice value, a cgroup each, a wrapper.  The entry
point that starts every measured program (launch.start) applies it to
the children that wait, pinned, for all to be there, and reads it back
once their run is done (launch.read_back), so that what they ran in is
known, not assumed.

Each is first tried, once, so that a scenario the runner may not set is
skipped with one line that says why and how to allow it.  The groups are
made at the start and removed on every end, a signal's too; a group a
runner killed outright left behind is removed by the next one."""

import collections
import contextlib
import errno
import os
import time

from runner import scenarios
from runner.measure import launch
from runner.scenarios import setting as declared_setting

# apply(pids) before any runs; check(pids) after: {"as_asked": bool, and
# what was found}; wrap: a command put in front of the program's.
Setting = collections.namedtuple("Setting", "apply check wrap",
                                 defaults=((),))

RT_RUNTIME = "/proc/sys/kernel/sched_rt_runtime_us"
RT_PERIOD = "/proc/sys/kernel/sched_rt_period_us"

POLICIES = {"other": os.SCHED_OTHER, "batch": os.SCHED_BATCH,
            "idle": os.SCHED_IDLE, "fifo": os.SCHED_FIFO,
            "rr": os.SCHED_RR}
_NAMES = {number: f"SCHED_{name.upper()}"
          for name, number in POLICIES.items()}

REAL_TIME_HOW = ("run it as root, give its Python CAP_SYS_NICE (setcap "
                 "cap_sys_nice+ep), or give the user a real-time priority "
                 "limit of {priority} or more (ulimit -r {priority}; rtprio "
                 "in /etc/security/limits.conf)")
NICE_HOW = ("run it as root, give its Python CAP_SYS_NICE (setcap "
            "cap_sys_nice+ep), or give the user a nice limit of {nice} "
            "(nice in /etc/security/limits.conf)")


def _priority(declared):
    return (declared.get("priority", 1)
            if declared.get("policy") in declared_setting.REAL_TIME else 0)


def _set(pid, declared):
    """Puts process `pid` in the class and at the nice value `declared`."""
    if declared.get("policy"):
        os.sched_setscheduler(pid, POLICIES[declared["policy"]],
                              os.sched_param(_priority(declared)))
    if "nice" in declared:
        os.setpriority(os.PRIO_PROCESS, pid, declared["nice"])


def _tried(declared):
    """Why the runner may not put a process in the class or at the nice
    value `declared` asks, in words, or None where it may: a child of its
    own tries it, and only that, then ends."""
    with launch.unbroken():
        pid = os.fork()
        if pid == 0:
            try:
                _set(0, declared)
                os._exit(0)
            except OSError as error:
                os._exit(error.errno or 1)
            finally:
                os._exit(1)
    code = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
    if code == 0:
        return None
    words = os.strerror(code) if code > 0 else "ended by a signal"
    policy = declared.get("policy")
    if policy and policy != "other":
        return (f"the runner may not put a process in "
                f"SCHED_{policy.upper()} ({words}): "
                + REAL_TIME_HOW.format(priority=_priority(declared)))
    return (f"the runner may not set a process's nice value to "
            f"{declared['nice']} ({words}): "
            + NICE_HOW.format(nice=declared["nice"]))


def _read_int(path):
    try:
        with open(path) as f:
            return int(f.read())
    except (OSError, ValueError):
        return None


def rt_budget(root="/"):
    """{"runtime_us", "period_us"}: how long real-time processes may run
    in each period before the kernel throttles them; None where it does
    not (a runtime of -1) or does not say."""
    runtime = _read_int(os.path.join(root, RT_RUNTIME.lstrip("/")))
    period = _read_int(os.path.join(root, RT_PERIOD.lstrip("/")))
    if runtime is None or period is None or runtime < 0:
        return None
    return {"runtime_us": runtime, "period_us": period}


def scheduled(declared):
    """The setting of a class and priority and a nice value, each process
    put in them, checked after its run, with the kernel's throttling
    budget beside a real-time class."""
    def apply(pids):
        for pid in pids:
            _set(pid, declared)

    def check(pids):
        found = {"as_asked": True}
        if declared.get("policy"):
            policies = [_policy(pid) for pid in pids]
            found["as_asked"] = all(
                p == POLICIES[declared["policy"]] for p in policies)
            found["policy"] = [_NAMES.get(p, "gone" if p is None else str(p))
                               for p in policies]
            if declared["policy"] in declared_setting.REAL_TIME:
                found["throttling"] = rt_budget()
        if "nice" in declared:
            nices = [_nice(pid) for pid in pids]
            found["as_asked"] = found["as_asked"] and all(
                n == declared["nice"] for n in nices)
            found["nice"] = nices
        return found
    return Setting(apply, check)


def _policy(pid):
    try:
        return os.sched_getscheduler(pid)
    except OSError:
        return None


def _nice(pid):
    try:
        return os.getpriority(os.PRIO_PROCESS, pid)
    except OSError:
        return None


# The cgroups the runner makes are named so, with its process id.
PREFIX = "quorvel-"


def cpu_controller(root="/"):
    """(version, mount point) of the cpu controller: cgroup v2's where its
    hierarchy offers it, else v1's mount of it; None where there is
    none.  `root` stands for / in the tests."""
    try:
        with open(os.path.join(root, "proc/mounts")) as f:
            mounts = [line.split() for line in f]
    except OSError:
        return None
    v1 = None
    for fields in mounts:
        if len(fields) < 4:
            continue
        kind, where, options = fields[2], fields[1], fields[3].split(",")
        inside = os.path.join(root, where.lstrip("/"))
        if kind == "cgroup2":
            try:
                with open(os.path.join(inside, "cgroup.controllers")) as f:
                    if "cpu" in f.read().split():
                        return 2, inside
            except OSError:
                continue
        elif kind == "cgroup" and "cpu" in options and v1 is None:
            v1 = (1, inside)
    return v1


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def _remove(path, tries=50):
    """Removes a group, the groups in it first, each given back its
    real-time budget first (a group removed would hold it for long after);
    a group whose last process is still leaving is tried again for up to
    half a second."""
    for name in os.listdir(path):
        inside = os.path.join(path, name)
        if os.path.isdir(inside):
            _remove(inside, tries)
    budget = os.path.join(path, RT_RUNTIME_FILE)
    if os.path.exists(budget):
        try:
            with open(budget, "w") as f:
                f.write("0")
        except OSError:
            pass
    for attempt in range(tries):
        try:
            os.rmdir(path)
            return
        except FileNotFoundError:
            return
        except OSError as error:
            if error.errno != errno.EBUSY or attempt == tries - 1:
                raise
            time.sleep(0.01)


def remove_left(mount):
    """Removes the groups that runners no longer alive left in `mount`
    (a runner killed outright cannot remove its own); the names of those
    removed."""
    removed = []
    try:
        names = os.listdir(mount)
    except OSError:
        return removed
    for name in names:
        if not name.startswith(PREFIX) or not name[len(PREFIX):].isdigit():
            continue
        if _alive(int(name[len(PREFIX):])):
            continue
        try:
            _remove(os.path.join(mount, name))
            removed.append(name)
        except OSError:
            pass
    return removed


def _controls(group):
    """The controllers a cgroup v2 group enables for its children (its
    cgroup.subtree_control), or None where it cannot be read."""
    try:
        with open(os.path.join(group, "cgroup.subtree_control")) as f:
            return f.read().split()
    except OSError:
        return None


def _control(group, change):
    """Writes `change` ("+cpu", "-cpu") to a group's subtree_control."""
    with open(os.path.join(group, "cgroup.subtree_control"), "w") as f:
        f.write(change)


def _is_root():
    return hasattr(os, "geteuid") and os.geteuid() == 0


@contextlib.contextmanager
def _cpu_for_children(version, mount):
    """The cpu controller enabled for the children of cgroup v2's `mount`
    for as long as the block runs: where it is not and the runner is root,
    enabled now and disabled again on the way out (a disable that another
    runner's groups still need is left to it).  A user's runner, or v1,
    leaves it as it is."""
    controls = _controls(mount) if version == 2 else None
    if controls is None or "cpu" in controls or not _is_root():
        yield
        return
    _control(mount, "+cpu")
    try:
        yield
    finally:
        with launch.unbroken():
            try:
                _control(mount, "-cpu")
            except OSError:
                pass


@contextlib.contextmanager
def cgroup_pair(found=None, budget=True):
    """Two sibling cgroups, a and b, under a parent made for this runner
    in the cpu controller's hierarchy (found: cpu_controller()'s), for as
    long as the block runs: {"version", "parent", "groups": [a, b],
    "rt_runtime_us": their real-time budget, where `budget` and v1 has
    one}.  All three are removed on the way out, however it ends, and the
    cpu controller, where the runner enabled it for the hierarchy's
    children, disabled again; an OSError where they cannot be made."""
    version, mount = found or cpu_controller() or (None, None)
    if mount is None:
        raise OSError(errno.ENOENT, "no cpu controller of cgroup v1 or v2 "
                                    "is mounted")
    remove_left(mount)
    with _cpu_for_children(version, mount):
        parent = os.path.join(mount, f"{PREFIX}{os.getpid()}")
        os.mkdir(parent)
        try:
            if version == 2:
                _control(parent, "+cpu")
            groups = []
            for name in ("a", "b"):
                os.mkdir(os.path.join(parent, name))
                groups.append(os.path.join(parent, name))
            rt = (_rt_runtime(mount, parent, groups)
                  if version == 1 and budget else None)
            yield {"version": version, "parent": parent, "groups": groups,
                   "rt_runtime_us": rt}
        finally:
            # Whole, whatever signal comes: a group left behind stays.
            with launch.unbroken():
                _remove(parent)


RT_RUNTIME_FILE = "cpu.rt_runtime_us"


# The most the parent asks of the root's real-time budget, in µs a period:
# a run's real-time processes need no more than a run's length (a few tens
# of ms) in a period.  It asks for half of what is free, so that runners
# at once share what is left, and no less than RT_LEAST.
RT_MOST, RT_LEAST = 50000, 100


def _read_budget(path):
    return _read_int(os.path.join(path, RT_RUNTIME_FILE))


def _rt_runtime(mount, parent, groups):
    """Where v1 schedules the real-time class by group, a new group may
    hold no real-time process (its budget is 0), so a wrapper such as
    `chrt -f 1` would fail inside it.  The parent is given half of what
    the root's budget has free, RT_MOST at most, each group half of it.
    The budget each group got, in µs a period, or None (no such budget,
    or none to be had)."""
    root = _read_budget(mount)
    if not root or root < 0:
        return None
    taken = sum(_read_budget(os.path.join(mount, name)) or 0
                for name in os.listdir(mount)
                if os.path.isdir(os.path.join(mount, name)))
    asked = min(RT_MOST, (root - taken) // 2)
    while asked >= RT_LEAST:
        try:
            with open(os.path.join(parent, RT_RUNTIME_FILE), "w") as f:
                f.write(str(asked))
            for group in groups:
                with open(os.path.join(group, RT_RUNTIME_FILE), "w") as f:
                    f.write(str(asked // 2))
            return asked // 2
        except OSError:
            asked //= 2
    return None


def cgroup_refused(found=None):
    """Why the runner may not make the pair of groups, in words, or None
    where it may: it makes them and removes them again."""
    found = found or cpu_controller()
    if found is None:
        return ("no cpu controller of cgroup v1 or v2 is mounted: mount "
                "one (cgroup v2 at /sys/fs/cgroup, its cgroup.controllers "
                "holding cpu)")
    version, mount = found
    controls = _controls(mount) if version == 2 else None
    if controls is not None and "cpu" not in controls and not _is_root():
        return (f"the cpu controller is not enabled for the children of "
                f"{mount} (its cgroup.subtree_control): enable it as root "
                f"(echo +cpu > {os.path.join(mount, 'cgroup.subtree_control')}"
                "), or run the runner as root, which enables it for the run "
                "and restores it after")
    try:
        # No real-time budget: a group removed holds its budget for a while
        # yet, which the run's own groups would then not get.
        with cgroup_pair(found, budget=False):
            pass
    except OSError as error:
        how = ("something outside the runner keeps it from them, though it "
               "runs as root (a read-only hierarchy, a controller bound "
               "elsewhere)" if _is_root()
               else "run it as root, or delegate a cgroup v2 tree with the "
               "cpu controller to the user")
        return (f"the runner may not make cgroups under {mount} "
                f"({error.strerror}): {how}")
    return None


def _cgroup_of(pid, version):
    """The path of a process's cgroup in the cpu controller's hierarchy,
    from /proc/PID/cgroup; None where it is gone."""
    try:
        with open(f"/proc/{pid}/cgroup") as f:
            lines = [line.rstrip("\n").split(":", 2) for line in f]
    except OSError:
        return None
    for number, controllers, path in lines:
        if version == 2 and number == "0":
            return path
        if version == 1 and "cpu" in controllers.split(","):
            return path
    return None


def in_groups(pair):
    """The setting of a cgroup each: the i-th process in the i-th group
    of `pair` (cgroup_pair()'s), checked after its run."""
    mount = os.path.dirname(pair["parent"])

    def apply(pids):
        for pid, group in zip(pids, pair["groups"]):
            with open(os.path.join(group, "cgroup.procs"), "w") as f:
                f.write(str(pid))

    def check(pids):
        # A process that has ended (a probe's, a null call's, read before
        # it is reaped) has left its group: its group is not known.
        found = [None if _exited(pid) else _cgroup_of(pid, pair["version"])
                 for pid in pids]
        asked = ["/" + os.path.relpath(group, mount)
                 for group in pair["groups"][:len(pids)]]
        return {"as_asked": all(f is None or f == a
                                for f, a in zip(found, asked)),
                "groups": found, "version": pair["version"]}
    return Setting(apply, check)


def _exited(pid):
    """Whether process `pid` has ended and waits to be reaped."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[-1].split()[:1] == ["Z"]
    except OSError:
        return True


def joined(parts, wrap=()):
    """One setting of several: each applied in turn, each checked, as
    asked where all are, with `wrap` in front of the program."""
    def apply(pids):
        for one in parts:
            one.apply(pids)

    def check(pids):
        found = {"as_asked": True}
        for one in parts:
            part = one.check(pids)
            found.update({k: v for k, v in part.items() if k != "as_asked"})
            found["as_asked"] = found["as_asked"] and part["as_asked"]
        return found
    return Setting(apply, check, tuple(wrap))


@contextlib.contextmanager
def made(declared):
    """A kind's SETTING made for a session: its groups made, and removed
    on every end; None for a kind that has none."""
    if not declared:
        yield None
        return
    with contextlib.ExitStack() as stack:
        parts = []
        if declared.get("policy") or "nice" in declared:
            parts.append(scheduled(declared))
        if declared.get("cgroups"):
            parts.append(in_groups(stack.enter_context(cgroup_pair())))
        yield joined(parts, declared.get("wrap") or ())


def refused(declared):
    """Why the runner may not make a kind's SETTING here, or None."""
    if not declared:
        return None
    if declared.get("policy") or "nice" in declared:
        why = _tried(declared)
        if why:
            return why
    if declared.get("cgroups"):
        return cgroup_refused()
    return None


def entered(chosen, stack):
    """The chosen scenarios, each with its kind's SETTING made for the run
    (None for most), entered into `stack` (a contextlib.ExitStack) that
    undoes them on every end."""
    return {name: scenario._replace(setting=stack.enter_context(
        made(scenarios.of(name).SETTING)))
        for name, scenario in chosen.items()}


def refusals(chosen):
    """{name: why the runner may not take it here} of the chosen
    scenarios whose kinds need a setting it may not make."""
    found = {}
    for name in chosen:
        why = refused(scenarios.of(name).SETTING)
        if why:
            found[name] = why
    return found
