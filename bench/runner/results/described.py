"""A machine as a result describes it: its headline, what differs between
two descriptions, and the words of a busy machine's warning."""

from runner import cpulist

BUSY = "other runnable threads"
# What an emulated CPU's warning says: its times are not the kernel's.
EMULATED = ("an emulated CPU (QEMU without KVM): every time here is the "
            "emulator's, not the kernel's cost; what a yield does (its rows "
            "of behaviour: the times scheduled in, the waits) is the "
            "kernel's own")


def emulated(virtual_machine, cpu_model):
    """Whether the CPU is emulated, not virtualised: the system names QEMU
    (systemd-detect-virt's "qemu" is QEMU without KVM; with KVM it says
    "kvm"), or the CPU is QEMU's own software one (its model holds "TCG")."""
    return virtual_machine == "qemu" or "TCG" in (cpu_model or "")


def headline(description):
    """One line: the clock source, kernel and CPU, on which first-read and
    read costs depend, and the CPUs' topology where it was recorded."""
    line = (f"clock source {description.get('clock_source', 'unknown')}, "
            f"Linux {description.get('kernel', 'unknown')}, "
            f"{description.get('cpu_model', 'unknown CPU')}, CPUs "
            f"{description.get('online_cpus', 'unknown')}"
            + _virtual(description.get("virtual_machine"),
                       description.get("emulated")))
    topology = description.get("topology")
    return f"{line}; {topology_line(topology)}" if topology else line


def _count(n, word):
    return f"{n} {word}" if n == 1 else f"{n} {word}s"


def topology_line(topology):
    """The topology in words: 15 CPUs: 1 node, 15 cores, no SMT, 1 L3."""
    parts = []
    if len(topology["packages"]) > 1:
        parts.append(_count(len(topology["packages"]), "package"))
    parts.append(_count(max(1, len(topology["nodes"])), "node"))
    parts.append(_count(topology["cores"], "core"))
    threads = topology["threads_per_core"]
    parts.append("no SMT" if threads == 1
                 else f"SMT, {threads} threads a core")
    llc = topology.get("llc")
    if llc:
        parts.append(f"{len(llc['groups'])} L{llc['level']}")
    types = topology.get("core_types") or {}
    if len(types) > 1:
        parts.append(f"{len(types)} core types ("
                     + ", ".join(f"{k} {v}" for k, v in types.items()) + ")")
    for name in ("isolated", "nohz_full"):
        if cpulist.cpus_of(topology.get(name)):
            parts.append(f"{name} {topology[name]}")
    return f"{_count(topology['cpus'], 'CPU')}: " + ", ".join(parts)


def _virtual(found, emulated_=False):
    said = "; emulated: its times are the emulator's" if emulated_ else ""
    if isinstance(found, str):
        return f" (virtual machine: {found}{said})"
    return f" (virtual machine{said})" if found or emulated_ else ""


def differences(old, new, prefix=""):
    """Lines "key: old -> new" for every value that differs between two
    descriptions, nested keys joined by dots."""
    lines = []
    for key in sorted(set(old) | set(new)):
        name = prefix + key
        a, b = old.get(key), new.get(key)
        # A part one side lacks is compared key by key all the same:
        # "environment.LD_PRELOAD: ... -> (none)", never a whole dict.
        if isinstance(a, dict) and b is None:
            b = {}
        elif isinstance(b, dict) and a is None:
            a = {}
        if isinstance(a, dict) and isinstance(b, dict):
            lines += differences(a, b, name + ".")
        elif a != b:
            lines.append(f"{name}: {_show(a)} -> {_show(b)}")
    return lines


def _show(value):
    if value is None:
        return "(none)"
    if isinstance(value, list) and all(isinstance(v, str) for v in value):
        return "[" + ", ".join(cpulist.numbered(value)) + "]"
    return str(value)
