"""The null system call loop enters the kernel once a call: under strace,
N calls make N more of the system call than none do, and the loop says how
many it made.  Under Wine the Windows loop's call reaches Linux as getcpu.

Usage: null_call_test.py SYSCALL PROGRAM [WINE_RUN]
"""

import os
import re
import subprocess
import sys

COUNT = 1000


def traced(syscall, command):
    """(how many times `syscall` was made, the program's output)."""
    # A build with AddressSanitizer checks for leaks at exit, which cannot
    # be done under ptrace and fails the program; the calls are what is
    # counted here, and the other tests check its memory.
    done = subprocess.run(
        ["strace", "-f", "-qq", "-c", "-e", f"trace={syscall}", "-o",
         "/dev/stderr", *command], capture_output=True, text=True,
        check=True, env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
    for line in done.stderr.splitlines():
        fields = line.split()
        if fields and fields[-1] == syscall:
            return int(fields[3]), done.stdout
    return 0, done.stdout


def main():
    syscall, program, emulator = sys.argv[1], sys.argv[2], sys.argv[3:]
    if emulator:
        # Wine's server, started now and outside the trace: strace would
        # wait for it to end, a minute after its last program.
        subprocess.run([*emulator, "--setup"], check=True)
    none, _ = traced(syscall, [*emulator, program, "0"])
    made, out = traced(syscall, [*emulator, program, str(COUNT)])
    failures = []
    if not re.fullmatch(rf"{COUNT} calls in \d+ ns\r?\n", out):
        failures.append(f"unexpected output {out!r}")
    if made - none != COUNT:
        failures.append(f"{COUNT} calls made {made - none} more {syscall} "
                        f"than none ({made} against {none})")
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print(f"{COUNT} calls: {COUNT} more {syscall} than none")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
