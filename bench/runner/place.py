"""Where the runner is, and what it is.  It runs from a clone of the
sources, its programs in a CMake build beside them (python3 bench/run.py,
--build); or installed as quorvel-bench, its modules in the package's
private folder and its programs where the installed launcher
(bench/quorvel-bench.in) names them.  Its version is the project's, from
the top CMakeLists.txt of a clone, or from the install.  It imports
nothing of the runner's."""

import os
import re

# bench/ in a clone; the package's private folder (share/quorvel) when
# installed.
BENCH = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Set by the installed launcher: {"quorvel": the program, "libexec": the
# folder of the runner's own programs, "docs": the guide's folder,
# "version", "build_type", "commit"}; None in a clone.
INSTALLED = None


def install(**where):
    """The runner installed: what the launcher knows of where it is."""
    global INSTALLED
    INSTALLED = dict(where)


def source():
    """The folder of a clone's sources; None where the runner is
    installed."""
    return None if INSTALLED else os.path.dirname(BENCH)


def program():
    """The runner's name as a user types it."""
    return "quorvel-bench" if INSTALLED else "run.py"


def version():
    """The project's version: the install's, or the one the clone's top
    CMakeLists.txt gives its project; "unknown" where neither tells."""
    if INSTALLED:
        return INSTALLED.get("version") or "unknown"
    try:
        with open(os.path.join(source(), "CMakeLists.txt")) as f:
            found = re.search(r"project\(\s*Quorvel\s+VERSION\s+([\w.]+)",
                              f.read())
    except OSError:
        return "unknown"
    return found[1] if found else "unknown"


def docs():
    """The folder of the guide's pages: the clone's docs/, or where the
    package put them."""
    return INSTALLED["docs"] if INSTALLED else os.path.join(source(), "docs")


def guide():
    """The guide's index, as a user reads it."""
    return os.path.join(docs(), "index.md")
