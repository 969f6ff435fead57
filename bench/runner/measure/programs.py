"""A build's programs, found before anything is measured: Quorvel, the
reference loop, the yield probe and the null system call, as the commands
that run them (under Wine, the Windows build's through cmake/wine-run), and
the helpers of a whole run's clock and process checks."""

import os

from runner.errors import RunnerError

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))
WINE_RUN = os.path.join(SOURCE, "cmake", "wine-run")

# Where each program is in a build folder, without Windows' .exe.
MEASURED = {"quorvel": "Quorvel", "reference": "bench/reference_yield",
            "probe": "bench/yield_probe", "null_call": "bench/null_call"}
HELPERS = {"clock_benchmark": "bench/clock_benchmark", "spawn": "bench/spawn",
           "print_line": "bench/print_line"}


def default_build(windows):
    return "build-windows" if windows else "build"


def find(build, windows=False, names=tuple(MEASURED), helpers=False,
         option="--build"):
    """({name: command} of the programs named, {name: path} of the helpers
    when asked for).  A folder that is not there is an error of the
    command line (`option` names where it came from); a program it lacks,
    a build to finish."""
    if not os.path.isdir(build):
        raise RunnerError(f"there is no build folder {build}: build first "
                          f"(see the README), or name the folder with "
                          f"{option}", status=2)
    exe, runner = (".exe", [WINE_RUN]) if windows else ("", [])
    paths = {name: os.path.join(build, MEASURED[name] + exe)
             for name in names}
    found = {name: os.path.join(build, path)
             for name, path in HELPERS.items()} if helpers else {}
    for path in list(paths.values()) + list(found.values()):
        if not os.path.isfile(path):
            raise RunnerError(f"{path} not found: build first")
    return {name: [*runner, path] for name, path in paths.items()}, found
