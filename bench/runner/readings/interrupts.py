"""The interrupts each CPU took, from /proc/interrupts: a total a CPU, and
what took them, so that a CPU whose figure lies apart can be said to have
taken more of them while it was measured.  One read gives every CPU's
counts, whatever their number."""

import os


def parse(text):
    """{cpu: {source: count}} from /proc/interrupts' text: a column a CPU
    (by the header's CPU numbers, which skip offline ones), a row a source
    (an IRQ number, or NMI, LOC, RES, ...); a row that ends before the last
    column (ERR, MIS) counts on none.  {} for text that holds no header."""
    lines = (text or "").splitlines()
    if not lines:
        return {}
    cpus = [int(word[3:]) for word in lines[0].split()
            if word.startswith("CPU") and word[3:].isdigit()]
    found = {cpu: {} for cpu in cpus}
    for line in lines[1:]:
        source, colon, rest = line.partition(":")
        if not colon:
            continue
        counts = rest.split()[:len(cpus)]
        if len(counts) < len(cpus) or not all(c.isdigit() for c in counts):
            continue
        for cpu, count in zip(cpus, counts):
            found[cpu][source.strip()] = int(count)
    return found


def read(root="/"):
    """The interrupts under `root` (a made-up /proc in tests), as parse()
    gives them; {} where /proc does not show them."""
    try:
        with open(os.path.join(root, "proc", "interrupts")) as f:
            return parse(f.read())
    except OSError:
        return {}


def taken(before, after):
    """{cpu: (interrupts taken between two reads, {source: count} of the
    sources that gave any)}, for the CPUs both reads show."""
    found = {}
    for cpu in set(before) & set(after):
        sources = {s: after[cpu][s] - before[cpu].get(s, 0)
                   for s in after[cpu]}
        sources = {s: n for s, n in sources.items() if n > 0}
        found[cpu] = (sum(sources.values()), sources)
    return found
