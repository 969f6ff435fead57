"""What a kind's setting is, as it declares it (its SETTING), and how a
record says whether its programs ran in it.  The measuring layer applies
a setting to every program a scenario starts and reads it back after the
run (measure/setting.py, measure/launch.py); this module is pure, so that
reading a result never loads code that starts processes.

A setting is a dict of any of:

    policy     the scheduling class: "other", "batch", "idle", "fifo",
               "rr"
    priority   the real-time priority, for "fifo" and "rr"
    nice       the nice value
    cgroups    True: each of the programs started together in a sibling
               cgroup of its own, under a parent the runner makes
    wrap       a command put in front of each program (a list)

Each program the scenario starts runs in it, Quorvel's, the probe's and
the null call's alike.  A run's "setting" is what the kernel said it ran
in: {"as_asked": bool, and what was found}."""

from runner.scenarios.scenario import check

POLICIES = ("other", "batch", "idle", "fifo", "rr")
# The classes whose processes have a real-time priority.
REAL_TIME = ("fifo", "rr")


def said(declared):
    """A setting in words: "in SCHED_FIFO at priority 1", "at nice 19",
    "in its two groups"."""
    words = []
    policy = declared.get("policy")
    if policy:
        words.append(f"in SCHED_{policy.upper()}" + (
            f" at priority {declared.get('priority', 1)}"
            if policy in REAL_TIME else ""))
    if "nice" in declared:
        words.append(f"at nice {declared['nice']}")
    if declared.get("cgroups"):
        words.append("in its groups")
    if declared.get("wrap"):
        words.append("under " + " ".join(declared["wrap"]))
    return " and ".join(words) or "as the runner is"


def taken(record):
    """Every run of a record that reads its setting back: Quorvel's runs
    and its probe's."""
    return list(record.get("runs") or []) + list(
        (record.get("probe") or {}).get("runs") or [])


def not_as_asked(record):
    """The runs whose setting the kernel did not say was as asked: another
    class, another nice value, another group, another CPU."""
    return [run for run in taken(record)
            if isinstance(run, dict) and run.get("setting")
            and not run["setting"].get("as_asked")]


def premise(record, declared):
    """That every program of the record ran in its setting, `declared`
    (the kind's SETTING): a run outside it is not the scenario, and is
    never judged.  Of the scenario's setting, not of what a yield does.
    No check where the kind has no setting and no run read one back (a
    pinned run as asked records none)."""
    if not declared and not any(isinstance(run, dict) and "setting" in run
                                for run in taken(record)):
        return []
    outside = not_as_asked(record)
    words = said(declared) if declared else "on its CPU"
    return [check("setting", not outside, len(outside),
                  "{} of its runs outside its setting", f"ran {words}",
                  f"did not run {words}", of_yield=False)]
