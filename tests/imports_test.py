"""Checks what a Windows executable imports: only the system's own DLLs,
and the platform's functions from KERNEL32, so that it runs on a bare
Windows with nothing beside it.

Usage: imports_test.py OBJDUMP PROGRAM.exe
"""

import subprocess
import sys

# Part of every Windows installation.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}
FROM_KERNEL32 = {"QueryPerformanceFrequency", "QueryPerformanceCounter",
                 "Sleep"}


def imports(objdump, program):
    """{DLL name: set of function names} from the import table."""
    out = subprocess.run([objdump, "-p", program], check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    table, dll = {}, None
    for line in out.splitlines():
        line = line.strip()
        if line.startswith("DLL Name:"):
            dll = line.split(":", 1)[1].strip()
            table[dll] = set()
        elif not line:
            dll = None  # a blank line ends the DLL's rows
        elif dll:
            # "<vma> <hint> <name>" rows, under a heading row
            fields = line.split()
            if len(fields) == 3 and fields[1].isdigit():
                table[dll].add(fields[2])
    return table


def main():
    table = imports(sys.argv[1], sys.argv[2])
    failures = []
    others = sorted(d for d in table if d.lower() not in SYSTEM_DLLS)
    if others:
        failures.append(f"imports from DLLs outside the system: {others}")
    kernel32 = next((f for d, f in table.items()
                     if d.lower() == "kernel32.dll"), set())
    missing = sorted(FROM_KERNEL32 - kernel32)
    if missing:
        failures.append(f"not imported from KERNEL32.dll: {missing}")
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print("imports:", ", ".join(sorted(table)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
