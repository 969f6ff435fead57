"""The CPUs' topology as the kernel shows it under /sys: the online CPUs,
packages, NUMA nodes, cores and their SMT siblings, the CPUs that share
a last-level cache, other core types, and the isolated and nohz_full
CPUs.  It reads a few files a CPU and keeps lists, not a record a CPU."""

import glob
import os

from runner import cpulist

CPU = "sys/devices/system/cpu"
NODE = "sys/devices/system/node"


def read_file(path):
    """A file's text, stripped; None where it cannot be read."""
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return None


def _last_cache(cpu_dir):
    """(level, the CPUs that share it) of a CPU's last-level cache, or
    None where /sys shows no cache."""
    found = None
    for index in glob.glob(os.path.join(cpu_dir, "cache", "index*")):
        level = read_file(os.path.join(index, "level"))
        kind = read_file(os.path.join(index, "type"))
        shared = read_file(os.path.join(index, "shared_cpu_list"))
        if not (level and level.isdigit() and shared) or kind == "Instruction":
            continue
        if found is None or int(level) > found[0]:
            found = (int(level), cpulist.write(cpulist.parse(shared)))
    return found


def read(root="/"):
    """The topology under `root` (a made-up /sys in tests): {"cpus": how
    many are online, "online", "packages": [each package's CPUs],
    "nodes": [each node's CPUs], "cores", "threads_per_core",
    "llc": {"level", "groups": [each cache's CPUs]}, "isolated",
    "nohz_full", "core_types": {type: its CPUs}}, lists in the kernel's
    syntax; None where /sys does not show the online CPUs."""
    base = os.path.join(root, CPU)
    try:
        online = cpulist.parse(read_file(os.path.join(base, "online")))
    except ValueError:
        online = []
    if not online:
        return None
    packages, cores, llc = {}, {}, {}
    for cpu in online:
        cpu_dir = os.path.join(base, f"cpu{cpu}")
        topology = os.path.join(cpu_dir, "topology")
        package = read_file(os.path.join(topology,
                                          "physical_package_id")) or "0"
        core = read_file(os.path.join(topology, "core_id")) or str(cpu)
        die = read_file(os.path.join(topology, "die_id")) or "0"
        packages.setdefault(package, []).append(cpu)
        cores.setdefault((package, die, core), []).append(cpu)
        cache = _last_cache(cpu_dir)
        if cache:
            llc.setdefault(cache[0], set()).add(cache[1])
    nodes = []
    for node in sorted(glob.glob(os.path.join(root, NODE, "node[0-9]*")),
                       key=lambda p: int(os.path.basename(p)[4:])):
        try:
            listed = cpulist.parse(read_file(os.path.join(node, "cpulist")))
        except ValueError:
            listed = []
        if listed:
            nodes.append(cpulist.write(listed))
    level = max(llc) if llc else None
    found = {
        "cpus": len(online),
        "online": cpulist.write(online),
        "packages": [cpulist.write(c) for c in sorted(
            packages.values(), key=lambda c: c[0])],
        "nodes": nodes,
        "cores": len(cores),
        "threads_per_core": max(len(c) for c in cores.values()),
        "llc": ({"level": level, "groups": sorted(
            llc[level], key=lambda g: cpulist.parse(g)[0])}
            if level else None),
        "isolated": cpulist.write(cpulist.cpus_of(
            read_file(os.path.join(base, "isolated")))),
        "nohz_full": cpulist.write(cpulist.cpus_of(
            read_file(os.path.join(base, "nohz_full")))),
        "core_types": {
            os.path.basename(os.path.dirname(path))[4:]: read_file(path)
            for path in sorted(glob.glob(os.path.join(
                root, "sys/devices/cpu_*/cpus"))) if read_file(path)},
    }
    return found


def key(topology):
    """What of a topology makes the machine the machine it is, in one
    line: the CPUs, packages, nodes, cores, threads and last-level caches.
    Not the isolated or nohz_full CPUs, which a boot option sets."""
    if not topology:
        return None
    llc = topology.get("llc") or {}
    return (f"{topology['online']} packages {'/'.join(topology['packages'])}"
            f" nodes {'/'.join(topology['nodes'])} cores {topology['cores']}"
            f" threads {topology['threads_per_core']} llc {llc.get('level')}:"
            f"{'/'.join(llc.get('groups') or [])}")
