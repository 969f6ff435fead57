"""A session as the history's sessions table holds it: the columns that
are its setup, whether it is a whole plain run of this format, and its
warnings.  Nothing here opens a history."""

import json

from runner.results import result

SETUP = ("machine", "platform", "build", "kernel", "kernel_version", "label",
         "setup")


def whole(row):
    """Whether a session (its row of the sessions table) is a whole plain
    run of this runner's format: one whose figures compare and the series
    hold."""
    return (row["mode"] == "plain" and bool(row["complete"])
            and row["format"] == result.FORMAT)


def warnings_of(row):
    """A session's warnings, [[about, text]], from its row."""
    try:
        return json.loads(row.get("warnings") or "[]")
    except ValueError:
        return []
