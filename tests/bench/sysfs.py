"""Made-up /sys trees of machines the tests cannot run on: packages,
NUMA nodes, cores, SMT siblings, last-level caches and isolated CPUs, laid
out as the kernel lays them out, numbered as Linux numbers them (every
core's first thread, then every core's second)."""

import os

from runner import cpulist


def _write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(f"{text}\n")


def machine(root, packages=1, cores=2, threads=1, nodes_per_package=1,
            llc_cores=None, isolated=(), nohz_full=(), offline=()):
    """A /sys under `root` of `packages` packages of `cores` cores each,
    `threads` threads a core, each package's cores split evenly into
    `nodes_per_package` nodes, and an L3 shared by each `llc_cores` cores
    of a package (all of them by default).  Returns the CPUs' numbers."""
    base = os.path.join(root, "sys", "devices", "system", "cpu")
    total = packages * cores
    llc_cores = llc_cores or cores
    per_node = cores // nodes_per_package
    cpus = {}
    for thread in range(threads):
        for index in range(total):
            cpus[thread * total + index] = (index // cores, index % cores,
                                            thread)

    def siblings(package, core):
        return [c for c, (p, k, _) in cpus.items() if (p, k) == (package,
                                                                   core)]

    online = sorted(set(cpus) - set(offline))
    for cpu, (package, core, _) in cpus.items():
        topology = os.path.join(base, f"cpu{cpu}", "topology")
        _write(os.path.join(topology, "physical_package_id"), package)
        _write(os.path.join(topology, "die_id"), 0)
        _write(os.path.join(topology, "core_id"), core)
        _write(os.path.join(topology, "thread_siblings_list"),
               cpulist.write(siblings(package, core)))
        first = core - core % llc_cores
        shared = [c for k in range(first, first + llc_cores)
                  for c in siblings(package, k)]
        for index, (level, kind, group) in enumerate((
                (1, "Data", siblings(package, core)),
                (1, "Instruction", siblings(package, core)),
                (2, "Unified", siblings(package, core)),
                (3, "Unified", shared))):
            cache = os.path.join(base, f"cpu{cpu}", "cache", f"index{index}")
            _write(os.path.join(cache, "level"), level)
            _write(os.path.join(cache, "type"), kind)
            _write(os.path.join(cache, "shared_cpu_list"),
                   cpulist.write(group))
    _write(os.path.join(base, "online"), cpulist.write(online))
    _write(os.path.join(base, "possible"), cpulist.write(cpus))
    _write(os.path.join(base, "isolated"), cpulist.write(isolated))
    if nohz_full:
        _write(os.path.join(base, "nohz_full"), cpulist.write(nohz_full))
    node = 0
    for package in range(packages):
        for k in range(nodes_per_package):
            members = [c for c, (p, core, _) in cpus.items() if p == package
                       and k * per_node <= core < (k + 1) * per_node]
            _write(os.path.join(root, "sys", "devices", "system", "node",
                                f"node{node}", "cpulist"),
                   cpulist.write(members))
            node += 1
    return online
