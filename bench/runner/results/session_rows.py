"""A session as the history's sessions table holds it: the columns that
are its setup, a row's setup within it, whether it is a whole plain run,
and its warnings.  Nothing here opens a history."""

import json

SETUP = ("machine", "platform", "build", "kernel", "kernel_version", "label",
         "setup")


def setup(row):
    """A session's setup: its row's values of SETUP."""
    return tuple(row[c] for c in SETUP)


def whole(row):
    """Whether a session (its row of the sessions table) is a whole plain
    run, of any format: one whose figures compare and the series hold (an
    earlier format's read as what it measured)."""
    return row["mode"] == "plain" and bool(row["complete"])


def scenario_setups(row):
    """{scenario: its key} of a session's row (setups.scenario_keys)."""
    try:
        found = json.loads(row.get("scenario_setups") or "{}")
    except ValueError:
        return {}
    return found if isinstance(found, dict) else {}


def row_setup(row, name):
    """The setup of one of a session's rows (`name`, as result.series()
    names it): the session's (SETUP), and the scenario's own that the row
    is of; a row held against another scenario ("offer.cpu0/sweep") is of
    both."""
    keys = scenario_setups(row)
    head, _, tail = name.partition("/")
    own = [keys.get(head, "")] + ([keys[tail]] if tail in keys else [])
    return setup(row) + ("+".join(own),)


def warnings_of(row):
    """A session's warnings, [[about, text]], from its row."""
    try:
        return json.loads(row.get("warnings") or "[]")
    except ValueError:
        return []
