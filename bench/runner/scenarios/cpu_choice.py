"""Which CPUs the runs that need one CPU take (the switch, the slice, the
offers that the probe and the kernel's account follow): those the user
names with --cpus, in the kernel's list syntax, or by default the last
CPU the runner may run on and one that differs from it most."""

from runner import cpulist
from runner.errors import RunnerError


def _group_of(cpu, groups):
    return next((k for k, members in enumerate(groups) if cpu in members),
                None)


def default(allowed, topology=None):
    """(the CPUs, why, in words) of the default choice among `allowed`:
    the last, and the first that lies on another node, else under another
    last-level cache, else the first of all; the last alone where it is
    the only one."""
    allowed = sorted(allowed)
    last = allowed[-1]
    if len(allowed) == 1:
        return [last], "the only CPU"
    topology = topology or {}
    for what, groups in (
            ("node", topology.get("nodes") or []),
            (f"L{(topology.get('llc') or {}).get('level', '')}",
             (topology.get("llc") or {}).get("groups") or [])):
        members = [set(cpulist.parse(g)) for g in groups]
        home = _group_of(last, members)
        other = next((c for c in allowed if home is not None
                      and _group_of(c, members) not in (home, None)), None)
        if other is not None:
            return [other, last], ("the last CPU, and the first on another "
                                   + what)
    return [allowed[0], last], "the last CPU, and the first"


def chosen(text, allowed, topology=None, option="--cpus"):
    """(the CPUs, why) for --cpus `text` (None: the default) among the
    CPUs the runner may run on; an error of the command line for a list
    that names none, or a CPU it may not run on."""
    if text is None:
        return default(allowed, topology)
    try:
        cpus = cpulist.parse(text)
    except ValueError as error:
        raise RunnerError(f"{option} {text}: {error}", status=2) from None
    if not cpus:
        raise RunnerError(f"{option} {text!r}: names no CPU", status=2)
    outside = [c for c in cpus if c not in set(allowed)]
    if outside:
        raise RunnerError(
            f"{option} {text}: CPU {outside[0]} is not one the runner may "
            f"run on ({cpulist.write(allowed)}; taskset sets those)",
            status=2)
    return cpus, "as --cpus names them"
