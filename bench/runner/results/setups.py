"""A session's setup: everything its result records that changes its
figures, so that sessions of one setup differ only by the machine's moods
and sessions of two setups are never counted as one setup's noise.

A setup is the sessions table's columns (session_rows.SETUP: machine,
platform, build, kernel release and version, label) and what parts()
gathers from the result itself, kept in the table as one key (key()):

    cmdline       the kernel's command line (a boot option)
    tick, preemption
                  the kernel's tick and preemption model where it shows
                  them
    clock_source, online_cpus, vulnerabilities (the mitigations in
                  force), scheduler (the kernel's sched_* settings),
                  governors (the CPUs' frequency governors)
    environment   the variables put in front of the runner that change
                  what its programs run (LD_PRELOAD, LD_LIBRARY_PATH,
                  SLOW_YIELD_NS), from the command line it recorded
    scheduling    how the runner itself was started, where a wrapper
                  changed it (chrt, nice, taskset): its policy and
                  priority, its nice value and the CPUs it may run on;
                  absent where it is the default (the normal policy, nice
                  0, every online CPU), as in results that predate it
    sides         in an A/B run, each side's wrapper and setup command

A row's setup is its session's and its own scenario's (scenario_keys()):
the scenario, its kind's sizes (a quick run's or a whole run's; not how
many rounds, which make a figure more or less sure, not another figure)
and the CPUs it ran on.  So what else a session took, and the kinds a
runner gained since, never part two sessions that measured a row the
same way.

The boot and how long after it a session ran are not the setup: sessions
of one setup lie apart between boots too, and that spread is the noise
(noise.py)."""

import hashlib
import json
import shlex

from runner import scenarios

# The machine's description's parts that change a figure.
MACHINE_PARTS = ("cmdline", "tick", "preemption", "clock_source",
                 "online_cpus", "vulnerabilities", "scheduler", "governors")
# The variables that change what the measured programs run, kept with the
# command line that took a session.
KEPT_VARIABLES = ("LD_PRELOAD", "LD_LIBRARY_PATH", "SLOW_YIELD_NS")
# A runner started as nothing changed it: the normal policy, nice 0.
DEFAULT_SCHEDULING = {"policy": "other", "priority": 0, "nice": 0}


def environment(command):
    """{variable: value} of the variables of KEPT_VARIABLES in front of a
    recorded command line (run.py's "command"); {} where it holds none or
    there is no command."""
    try:
        words = shlex.split(command or "")
    except ValueError:
        return {}
    found = {}
    for word in words:
        name, equals, value = word.partition("=")
        if not equals or not name.isidentifier():
            break
        if name in KEPT_VARIABLES:
            found[name] = value
    return found


def wrapped(scheduling, online_cpus):
    """What a wrapper changed of the runner's own scheduling, {} where
    nothing did: the policy, priority and nice where not the default,
    and the CPUs where not every online one."""
    if not scheduling:
        return {}
    found = {k: scheduling[k] for k in DEFAULT_SCHEDULING
             if k in scheduling and scheduling[k] != DEFAULT_SCHEDULING[k]}
    if scheduling.get("cpus") and scheduling["cpus"] != online_cpus:
        found["cpus"] = scheduling["cpus"]
    return found


def parts(document):
    """The setup's parts that the sessions table has no column of, from a
    result: {part: value}, parts with no value left out."""
    described = document.get("machine") or {}
    found = {name: described.get(name) for name in MACHINE_PARTS}
    preemption = found["preemption"]
    if isinstance(preemption, dict):
        # Where it was read from (debugfs for root, else the
        # configuration) says nothing of the model itself.
        found["preemption"] = {k: v for k, v in preemption.items()
                               if k != "from"}
    found["environment"] = environment(document.get("command"))
    found["scheduling"] = wrapped(document.get("scheduling"),
                                  described.get("online_cpus"))
    if (document.get("runner") or {}).get("mode") == "ab":
        found["sides"] = {
            side: {k: (given or {}).get(k) for k in ("wrap", "setup")}
            for side, given in (document.get("sides") or {}).items()}
    return {k: v for k, v in found.items() if v not in (None, {}, [], "")}


def _hashed(found):
    text = json.dumps(found, sort_keys=True, separators=(",", ":"))
    return hashlib.sha256(text.encode()).hexdigest()[:16]


def key(document):
    """The key of the session's setup's parts (parts()): equal for
    sessions whose recorded setups are equal."""
    return _hashed(parts(document))


def scenario_parts(document, name):
    """A scenario's own part of its rows' setup: its name, its kind's
    sizes, the CPU it was pinned to, and for a sweep the CPUs it took."""
    kind = scenarios.of(name)
    record = document["scenarios"][name]
    sizes = (document.get("sizes") or {}).get(
        kind.NAME if kind else name.split(".")[0])
    found = {"name": name, "sizes": sizes, "cpu": record.get("cpu")}
    if kind and kind.SWEEP:
        found["cpus"] = (document.get("cpus") or {}).get("swept")
    return found


def scenario_keys(document):
    """{scenario: the key of its rows' setup beyond the session's}, for
    each scenario of a plain run (of this format: earlier.as_current)."""
    return {name: _hashed(scenario_parts(document, name))
            for name in document.get("scenarios") or {}}


def recorded(document):
    """What a session recorded of its setup, and of its machine beyond it
    (the boot, the host), for saying what differs between two sessions:
    the machine less how long it had been up, the build, the platform,
    the label, and the setup's parts that are not the machine's."""
    machine = {k: v for k, v in (document.get("machine") or {}).items()
               if k != "uptime_s"}
    found = {"machine": machine, "build": document.get("build") or {},
             "platform": document.get("platform"),
             "label": document.get("label")}
    given = parts(document)
    for name in ("environment", "scheduling", "sides"):
        found[name] = given.get(name)
    found["cpus"] = (document.get("cpus") or {}).get("detail")
    found["scenarios"] = sorted(document.get("scenarios") or {}) or None
    found["sizes"] = {k: v for k, v in (document.get("sizes") or {}).items()
                      if k != "rounds"} or None
    return found
