"""Sets of CPUs in the kernel's list syntax ("0-3,8", as /sys and taskset
write them), read and written."""

import re


def parse(text):
    """The CPUs of a list ("2-5,8": [2, 3, 4, 5, 8]), sorted; [] for an
    empty one.  ValueError for text that is no list."""
    found = set()
    for part in (text or "").strip().split(","):
        part = part.strip()
        if not part:
            continue
        low, dash, high = part.partition("-")
        if not low.isdigit() or (dash and not high.isdigit()):
            raise ValueError(f"{text!r} is not a list of CPUs (as 2-5,8)")
        low, high = int(low), int(high) if dash else int(low)
        if high < low:
            raise ValueError(f"{part!r}: a range runs upwards (as 2-5)")
        found.update(range(low, high + 1))
    return sorted(found)


def cpus_of(text):
    """The CPUs of a list the kernel or a result wrote, [] where it names
    none or is no list: 6.1 writes "(null)" in nohz_full where no CPU is
    one, and results of then recorded it."""
    try:
        return parse(text)
    except ValueError:
        return []


def write(cpus):
    """A set of CPU numbers as the kernel writes one ("0-3,6")."""
    ranges = []
    for cpu in sorted(cpus):
        if ranges and cpu == ranges[-1][1] + 1:
            ranges[-1][1] = cpu
        else:
            ranges.append([cpu, cpu])
    return ",".join(str(a) if a == b else f"{a}-{b}" for a, b in ranges)


def numbered(names):
    """Names, those that differ only in a closing number said once with
    their numbers in the kernel's list syntax: offer.cpu{0-14}, and the
    others as they are; in order of the first of each."""
    stems = {}
    for name in names:
        match = re.fullmatch(r"(.*?)(\d+)", name)
        stem, number = (match.group(1), int(match.group(2))) if match \
            else (name, None)
        stems.setdefault(stem, []).append(number)
    shown = []
    for stem, numbers in stems.items():
        if None in numbers or len(numbers) < 3:
            shown += [stem + ("" if n is None else str(n)) for n in numbers]
        else:
            shown.append(f"{stem}{{{write(numbers)}}}")
    return shown
