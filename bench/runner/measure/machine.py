"""What a result was measured on: the machine as far as it bears on the
time of a yield, which machine and which boot it was, and the Quorvel
build.  Everything is read without privileges; what cannot be read is left
out."""

import glob
import gzip
import hashlib
import os
import re
import subprocess
import time

from runner import cpulist, place
from runner.measure import topology
from runner.measure.topology import read_file
from runner.results import described

# On average over the look before measuring, more runnable threads than
# this besides the runner itself make the machine too busy to measure.
MAX_OTHER_RUNNABLE = 0.25


def _at(root, path):
    """`path` under `root`, which stands for / (a copy in tests)."""
    return os.path.join(root, path.lstrip("/"))


def _cpu_model(cpuinfo):
    for line in (cpuinfo or "").splitlines():
        key, _, value = line.partition(":")
        if key.strip() in ("model name", "Processor", "cpu model"):
            return value.strip()
    return None


def _virtual_machine(root, cpuinfo):
    """The hypervisor's name where the system tells it, True where the
    processor only says it runs under one, False otherwise."""
    if root == "/":
        try:
            found = subprocess.run(["systemd-detect-virt", "--vm"],
                                   capture_output=True, text=True, timeout=5)
            if found.returncode == 0 and found.stdout.strip():
                return found.stdout.strip()
        except (OSError, subprocess.SubprocessError):
            pass
    flags = re.search(r"^flags\s*:(.*)$", cpuinfo or "", re.M)
    return bool(flags and "hypervisor" in flags[1].split())


def _kernel_config(root, release):
    """The kernel's build configuration, {CONFIG_NAME: value}, from
    /proc/config.gz or /boot/config-RELEASE; empty where neither can be
    read."""
    text = None
    try:
        with gzip.open(_at(root, "/proc/config.gz"), "rt") as f:
            text = f.read()
    except (OSError, EOFError):
        text = (read_file(_at(root, f"/boot/config-{release}"))
                if release else None)
    found = {}
    for line in (text or "").splitlines():
        name, equals, value = line.partition("=")
        if equals and name.startswith("CONFIG_"):
            found[name] = value
    return found


# The preemption models, as the kernel names them, and the option of its
# configuration that makes each the default.
PREEMPT_MODELS = (("rt", "CONFIG_PREEMPT_RT"), ("lazy", "CONFIG_PREEMPT_LAZY"),
                  ("full", "CONFIG_PREEMPT"),
                  ("voluntary", "CONFIG_PREEMPT_VOLUNTARY"),
                  ("none", "CONFIG_PREEMPT_NONE"))


def _preemption(root, config, cmdline, version=None):
    """{"model", "from", "dynamic"}: the model in force where the kernel
    shows it (debugfs, readable by root where mounted), else the one the
    command line chose (preempt=), else the configured default, else what
    the kernel's version (uname -v) says it was built with: PREEMPT_RT,
    PREEMPT, or PREEMPT_DYNAMIC, whose model in force it does not say
    ({"dynamic", "from"} alone); None where nothing tells."""
    built = (version or "").split()
    dynamic = (config.get("CONFIG_PREEMPT_DYNAMIC") == "y"
               or "PREEMPT_DYNAMIC" in built)
    shown = read_file(_at(root, "/sys/kernel/debug/sched/preempt"))
    current = re.search(r"\((\w+)\)", shown or "")
    if current:
        return {"model": current[1], "from": "debugfs", "dynamic": dynamic}
    chosen = re.search(r"(?:^|\s)preempt=(\w+)", cmdline or "")
    if chosen and dynamic:
        return {"model": chosen[1], "from": "command line", "dynamic": True}
    for model, option in PREEMPT_MODELS:
        if config.get(option) == "y":
            return {"model": model, "from": "configuration",
                    "dynamic": dynamic}
    for word, model in (("PREEMPT_RT", "rt"), ("PREEMPT", "full")):
        if word in built:
            return {"model": model, "from": "uname -v", "dynamic": False}
    if dynamic:
        return {"from": "uname -v", "dynamic": True}
    return None


# The tick's rates a kernel is built with, one of which the jiffies'
# pace must be.
TICK_RATES = (100, 250, 300, 1000)
# How far apart the jiffies are read, in seconds: a quarter tick's
# error at 100 Hz is 25% of what passes, so nearest rate is the one.
JIFFIES_APART = 0.1
# How much of /proc/timer_list is read: its head, which holds the clock
# and the first CPU's jiffies, whatever the CPUs.
TIMER_LIST_HEAD = 1 << 16


def _jiffies(root):
    """(the clock in ns, the jiffies) from the head of /proc/timer_list
    (root's alone), or None."""
    try:
        with open(_at(root, "/proc/timer_list")) as f:
            text = f.read(TIMER_LIST_HEAD)
    except OSError:
        return None
    now = re.search(r"^now at (\d+) nsecs", text, re.M)
    jiffies = re.search(r"^\s*jiffies: (\d+)", text, re.M)
    return (int(now[1]), int(jiffies[1])) if now and jiffies else None


def _hz(root, sleep=time.sleep):
    """The tick's rate from the jiffies' pace over JIFFIES_APART, the
    nearest of TICK_RATES where it lies within 15% of one; None where the
    jiffies cannot be read."""
    first = _jiffies(root)
    if first is None:
        return None
    sleep(JIFFIES_APART)
    second = _jiffies(root)
    if second is None or second[0] <= first[0]:
        return None
    rate = (second[1] - first[1]) / ((second[0] - first[0]) / 1e9)
    nearest = min(TICK_RATES, key=lambda hz: abs(hz - rate))
    return nearest if abs(nearest - rate) <= 0.15 * nearest else None


def _tick(config, root="/", nohz_full="", sleep=time.sleep):
    """{"hz", "nohz"}: the tick's rate and when it stops (idle, full, or
    never: periodic), from the configuration; else {"hz", "from":
    "jiffies"} from the jiffies' pace (root's), with "nohz": "full" where
    a CPU is nohz_full; None where neither tells."""
    if "CONFIG_HZ" in config:
        nohz = ("full" if config.get("CONFIG_NO_HZ_FULL") == "y" else
                "idle" if config.get("CONFIG_NO_HZ_IDLE") == "y"
                else "periodic")
        return {"hz": int(config["CONFIG_HZ"]), "nohz": nohz}
    hz = _hz(root, sleep)
    if hz is None:
        return None
    found = {"hz": hz, "from": "jiffies"}
    if nohz_full:
        found["nohz"] = "full"
    return found


def _machine_key(root, hostname, cpu_model, cpus=None):
    """A key for this machine that a reboot keeps and that two machines
    made from one disk image do not share: a hash of the system's machine
    id (which a cloned image keeps), the host name, the hardware addresses
    of the network devices that have hardware behind them (a virtual
    device's may change at every boot), the firmware's UUID where it can
    be read (root only), the CPU model, and the CPUs and their topology
    (topology.key), so that a virtual machine resized is another machine.
    Returns (key, the names of what it was made of)."""
    parts = [("machine-id", read_file(_at(root, "/etc/machine-id"))),
             ("hostname", hostname)]
    for device in sorted(glob.glob(_at(root, "/sys/class/net/*"))):
        address = read_file(os.path.join(device, "address"))
        if os.path.exists(os.path.join(device, "device")) and address and \
                address.strip("0:"):
            parts.append((f"mac {os.path.basename(device)}", address))
    parts += [("product_uuid", read_file(_at(root,
                                         "/sys/class/dmi/id/product_uuid"))),
              ("cpu", cpu_model), ("cpus", cpus)]
    parts = [(name, value) for name, value in parts if value]
    if not parts:
        return None, []
    digest = hashlib.sha256("\n".join(f"{name}={value}" for name, value
                                       in parts).encode()).hexdigest()
    return digest[:16], [name for name, _ in parts]


def _uptime(text):
    """The seconds since the boot, from /proc/uptime; None without it."""
    try:
        return round(float((text or "").split()[0]), 1)
    except (IndexError, ValueError):
        return None


def describe(root="/"):
    """The machine under `root` (a copy of /proc and /sys in tests)."""
    def at(path):
        return _at(root, path)

    cpuinfo = read_file(at("/proc/cpuinfo"))
    release = read_file(at("/proc/sys/kernel/osrelease"))
    version = read_file(at("/proc/sys/kernel/version"))
    hostname = read_file(at("/proc/sys/kernel/hostname"))
    cmdline = read_file(at("/proc/cmdline"))
    config = _kernel_config(root, release)
    cpus = topology.read(root)
    virtual = _virtual_machine(root, cpuinfo)
    key, key_from = _machine_key(root, hostname, _cpu_model(cpuinfo),
                                 topology.key(cpus))
    machine = {
        "key": key,
        "key_from": key_from,
        "hostname": hostname,
        "boot_id": read_file(at("/proc/sys/kernel/random/boot_id")),
        "uptime_s": _uptime(read_file(at("/proc/uptime"))),
        "kernel": release,
        "kernel_version": version,
        "cmdline": cmdline,
        "tick": _tick(config, root, (cpus or {}).get("nohz_full")),
        "preemption": _preemption(root, config, cmdline, version),
        "cpu_model": _cpu_model(cpuinfo),
        "online_cpus": read_file(at("/sys/devices/system/cpu/online")),
        "topology": cpus,
        "clock_source": read_file(at("/sys/devices/system/clocksource/"
                                 "clocksource0/current_clocksource")),
        "virtual_machine": virtual,
        "emulated": described.emulated(virtual, _cpu_model(cpuinfo)) or None,
        "vulnerabilities": {
            os.path.basename(path): read_file(path)
            for path in sorted(glob.glob(
                at("/sys/devices/system/cpu/vulnerabilities/*")))},
        "scheduler": {
            name: value for name, value in (
                (os.path.basename(path), read_file(path)) for path in sorted(
                    glob.glob(at("/proc/sys/kernel/sched_*"))))
            if value is not None},
        "governors": sorted({read_file(path) for path in glob.glob(
            at("/sys/devices/system/cpu/cpu*/cpufreq/scaling_governor"))}),
    }
    return {key: value for key, value in machine.items()
            if value is not None and value != {} and value != []}


# The names of the scheduling policies a wrapper (chrt) can give.
POLICIES = {getattr(os, f"SCHED_{name.upper()}"): name for name in (
    "other", "batch", "idle", "fifo", "rr", "deadline")
    if hasattr(os, f"SCHED_{name.upper()}")}


def scheduling():
    """How this process is scheduled, which a wrapper in front of the
    runner (chrt, nice, taskset) changes: {"policy", "priority", "nice",
    "cpus"}, each where the system tells it."""
    found = {}
    try:
        policy = os.sched_getscheduler(0)
        found["policy"] = POLICIES.get(policy, str(policy))
        found["priority"] = os.sched_getparam(0).sched_priority
    except (AttributeError, OSError):
        pass
    try:
        found["nice"] = os.getpriority(os.PRIO_PROCESS, 0)
        found["cpus"] = cpulist.write(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        pass
    return found


def activity(root="/", samples=20, pause=0.025, sleep=time.sleep):
    """How busy the machine is, from `samples` readings of the number of
    runnable threads (/proc/stat's procs_running, which counts the reader
    too) `pause` seconds apart, and the load average.  Empty where
    /proc/stat cannot be read."""
    others = []
    for i in range(samples):
        if i:
            sleep(pause)
        stat = read_file(_at(root, "/proc/stat")) or ""
        running = re.search(r"^procs_running\s+(\d+)$", stat, re.M)
        if not running:
            return {}
        others.append(max(0, int(running[1]) - 1))
    found = {"other_runnable_mean": sum(others) / len(others),
             "other_runnable_max": max(others),
             "samples": len(others), "seconds": (samples - 1) * pause}
    loadavg = (read_file(_at(root, "/proc/loadavg")) or "").split()
    if len(loadavg) >= 3:
        found["load_average"] = [float(v) for v in loadavg[:3]]
    return found


# The words of the warning of a busy machine, which a history's noise
# looks for in a session's warnings (noise.busy).
def warnings(description, busy):
    """What the user can act on before measuring, one line each: other
    runnable threads, a frequency governor other than performance, and
    an emulated CPU, whose times are the emulator's."""
    found = [described.EMULATED] if description.get("emulated") else []
    mean = busy.get("other_runnable_mean", 0.0)
    if mean > MAX_OTHER_RUNNABLE:
        found.append(
            f"{mean:.2f} {described.BUSY} on average over "
            f"{busy['seconds']:.1f} s (over {MAX_OTHER_RUNNABLE}), at most "
            f"{busy['other_runnable_max']}: a busy machine, whose work "
            "shows in every figure; quiet it and measure again")
    slow = [g for g in description.get("governors", []) if g != "performance"]
    if slow:
        found.append(
            f"frequency governor {', '.join(slow)}, not performance: the "
            "processor's clock may change during the run; set the "
            "performance governor (cpupower frequency-set -g performance)")
    return found


def build(build_dir, source_dir, programs=()):
    """The Quorvel build measured: its version and build type from the
    CMake cache, the commit of its sources, "unknown" where git does not
    know them (a release tarball, unpacked anywhere, even inside some
    other checkout), and a hash of the programs it measures with (paths),
    which tells two builds apart where the commit cannot: a rebuild with
    other flags, changes not committed.  Where `build_dir` is None, the
    installed runner's programs: what its launcher says it was built of,
    and "installed"."""
    found = {}
    if build_dir is None:
        # Installed: what the package was built of, as its launcher says.
        found = {k: place.INSTALLED[k] for k in ("version", "build_type",
                                                   "commit")
                 if place.INSTALLED.get(k)}
        found.setdefault("commit", "unknown")
        found["installed"] = True
    else:
        cache = read_file(os.path.join(build_dir, "CMakeCache.txt")) or ""
        for key, name in (("CMAKE_PROJECT_VERSION", "version"),
                          ("CMAKE_BUILD_TYPE", "build_type")):
            match = re.search(rf"^{key}:\w+=(.*)$", cache, re.M)
            if match and match[1]:
                found[name] = match[1]
        found["commit"] = _commit(source_dir) if source_dir else "unknown"
    digest = _programs_digest(programs)
    if digest:
        found["programs"] = digest
    return found


def _programs_digest(paths):
    """The first 16 hex digits of a hash of the programs' contents, each
    with its file name; None where one cannot be read."""
    digest = hashlib.sha256()
    try:
        for path in paths:
            digest.update(os.path.basename(path).encode() + b"\0")
            with open(path, "rb") as f:
                digest.update(hashlib.sha256(f.read()).digest())
    except OSError:
        return None
    return digest.hexdigest()[:16] if paths else None


def _commit(source_dir):
    # In a session of its own, as it runs while what was measured is
    # written: a Ctrl-C to the runner's group would make the commit unknown.
    def git(*args):
        return subprocess.run(["git", "-C", source_dir, *args],
                              capture_output=True, text=True, timeout=10,
                              check=True, start_new_session=True
                              ).stdout.strip()
    try:
        top = git("rev-parse", "--show-toplevel")
        if os.path.realpath(top) != os.path.realpath(source_dir):
            return "unknown"
        commit = git("rev-parse", "HEAD")
        if git("status", "--porcelain", "--untracked-files=no"):
            commit += " (with changes)"
        return commit
    except (OSError, subprocess.SubprocessError):
        return "unknown"
