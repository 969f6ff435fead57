"""Change points in a series of sessions: where a row's figure stepped,
and where a step was undone a few sessions later.  search.py finds them,
each split tested by bootstrap.py against draws of the series' own slow
moods, on the figures of splits.py.  docs/series-and-fleet.md gives the
method, its parameters and why, and docs/evidence-change-points.md what it
finds."""

from runner.verdict.changepoints.bootstrap import (  # noqa: F401
    DRAWS, P_FLOOR, SIGNIFICANCE)
from runner.verdict.changepoints.search import (  # noqa: F401
    MIN_SEGMENT, WINDOW, find, seed_of, unknown_tail, windows)
from runner.verdict.changepoints.splits import (  # noqa: F401
    NUMPY, SMALLEST, drift, smallest_change, spread)
