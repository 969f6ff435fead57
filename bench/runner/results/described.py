"""A machine as a result describes it: its headline, what differs between
two descriptions, and the words of a busy machine's warning."""

BUSY = "other runnable threads"


def headline(description):
    """One line: the clock source, kernel and CPU, on which first-read and
    read costs depend."""
    return (f"clock source {description.get('clock_source', 'unknown')}, "
            f"Linux {description.get('kernel', 'unknown')}, "
            f"{description.get('cpu_model', 'unknown CPU')}, CPUs "
            f"{description.get('online_cpus', 'unknown')}"
            + _virtual(description.get("virtual_machine")))


def _virtual(found):
    if isinstance(found, str):
        return f" (virtual machine: {found})"
    return " (virtual machine)" if found else ""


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
    return "(none)" if value is None else str(value)
