"""The Debian packages the runner uses where they are there, and does
without where they are not: psycopg for a history on a server, numpy for
the change points of long series.  The running Python may not be
Debian's (pyenv's, a virtual environment's); a pure-Python package, or a
compiled one of the same Python version, from Debian's python3-* serves
it all the same."""

import importlib
import os
import sys

DEBIAN = "/usr/lib/python3/dist-packages"


def module(name):
    """The module `name` from the running Python, else from Debian's
    python3-* packages; None where neither has it."""
    try:
        return importlib.import_module(name)
    except ImportError:
        pass
    if os.path.isdir(os.path.join(DEBIAN, name)) and DEBIAN not in sys.path:
        sys.path.append(DEBIAN)
        try:
            return importlib.import_module(name)
        except ImportError:
            pass
    return None
