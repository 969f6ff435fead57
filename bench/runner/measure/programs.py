"""A build's programs, found before anything is measured: Quorvel, the
reference loop, the yield probe, the null system call and the kinds' own
programs (a kind's PROGRAM, from bench/native/kinds/), as the commands
that run them (under Wine, the Windows build's through cmake/wine-run),
and the helpers of a whole run's clock and process checks."""

import os

from runner import place, scenarios
from runner.errors import RunnerError

# Where each program is in a build folder, without Windows' .exe.
MEASURED = {"quorvel": "Quorvel", "reference": "bench/reference_yield",
            "probe": "bench/yield_probe", "null_call": "bench/null_call"}
# The kinds' own programs, each in the build's bench folder, found where
# the build has them: a kind whose program is not there is skipped
# (kinds_missing()).
OWN = {kind.PROGRAM: f"bench/{kind.PROGRAM}" for kind in scenarios.kinds()
       if kind.PROGRAM not in MEASURED}
HELPERS = {"clock_benchmark": "bench/clock_benchmark", "spawn": "bench/spawn",
           "print_line": "bench/print_line"}


def default_build(windows):
    """The build folder a run takes where none is named: a clone's build
    (or build-windows); None for an installed runner's own programs."""
    if place.INSTALLED and not windows:
        return None
    return "build-windows" if windows else "build"


def wine_run():
    """The command that runs a Windows build's program under Wine."""
    folder = (place.INSTALLED["libexec"] if place.INSTALLED
              else os.path.join(place.source(), "cmake"))
    return os.path.join(folder, "wine-run")


def installed(name):
    """Where an installed runner's program of MEASURED or HELPERS is: the
    package's Quorvel, and the runner's own programs in its libexec
    folder."""
    if name == "quorvel":
        return place.INSTALLED["quorvel"]
    return os.path.join(place.INSTALLED["libexec"], os.path.basename(
        {**MEASURED, **OWN, **HELPERS}[name]))


def find(build, windows=False, names=tuple(MEASURED), helpers=False,
         option="--build"):
    """({name: command} of the programs named, {name: path} of the helpers
    when asked for), from a build folder, or installed where `build` is
    None; with the kinds' own programs (OWN) that are there.  A folder
    that is not there is an error of the command line (`option` names
    where it came from); a program it lacks, a build to finish or an
    install to mend."""
    if build is None:
        paths = {name: installed(name) for name in names}
        found = ({name: installed(name) for name in HELPERS} if helpers
                 else {})
        for path in list(paths.values()) + list(found.values()):
            if not os.path.isfile(path):
                raise RunnerError(f"{path} not found: the install is not "
                                  "whole; install it again")
        own = {name: [installed(name)] for name in OWN
               if os.path.isfile(installed(name))}
        return dict({name: [path] for name, path in paths.items()},
                    **own), found
    if not os.path.isdir(build):
        raise RunnerError(f"there is no build folder {build}: build first "
                          f"(see the README), or name the folder with "
                          f"{option}", status=2)
    exe, runner = (".exe", [wine_run()]) if windows else ("", [])
    paths = {name: os.path.join(build, MEASURED[name] + exe)
             for name in names}
    found = {name: os.path.join(build, path)
             for name, path in HELPERS.items()} if helpers else {}
    for path in list(paths.values()) + list(found.values()):
        if not os.path.isfile(path):
            raise RunnerError(f"{path} not found: build first")
    paths.update((name, os.path.join(build, path + exe))
                 for name, path in OWN.items()
                 if os.path.isfile(os.path.join(build, path + exe)))
    return {name: [*runner, path] for name, path in paths.items()}, found


def kinds_missing(chosen, commands):
    """{name: why} of the chosen scenarios whose kind's own program the
    build has not (a Windows build has none of them)."""
    found = {}
    for name in chosen:
        program = scenarios.of(name).PROGRAM
        if program not in commands:
            found[name] = (f"this build has no {OWN.get(program, program)} "
                           "(its kind's own program): build it, on Linux")
    return found
