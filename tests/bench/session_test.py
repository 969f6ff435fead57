"""A session's rounds: the order rotated, each run stamped with its round
and time, things measured side by side taking turns to go first, and the
units a figure's statistics are of."""

import itertools
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..",
                                "bench"))
from runner import rounds
from runner.measure import session  # noqa: E402


class FakeClock:
    """A clock that moves one second at each reading."""

    def __init__(self):
        self.now = 100.0

    def __call__(self):
        self.now += 1.0
        return self.now


class RotationTest(unittest.TestCase):
    def test_each_round_starts_one_further(self):
        names = ["a", "b", "c"]
        cases = [(0, ["a", "b", "c"]), (1, ["b", "c", "a"]),
                 (2, ["c", "a", "b"]), (3, ["a", "b", "c"]),
                 (7, ["b", "c", "a"])]
        for k, order in cases:
            with self.subTest(k=k):
                self.assertEqual(session.rotated(names, k), order)
        self.assertEqual(session.rotated([], 2), [])

    def test_rounds_and_stamps(self):
        taken = session.Session(3, clock=FakeClock())
        seen = []
        for k, order in taken.each_round(["x", "y"]):
            for name in order:
                seen.append(taken.take(lambda n=name: {"name": n}))
        self.assertEqual([(r["round"], r["name"]) for r in seen], [
            (0, "x"), (0, "y"), (1, "y"), (1, "x"), (2, "x"), (2, "y")])
        # The time a run began, a second later each reading.
        self.assertEqual([r["t"] for r in seen], [1, 2, 3, 4, 5, 6])
        self.assertEqual(taken.orders, [["x", "y"], ["y", "x"], ["x", "y"]])
        pair = taken.take(lambda: [{}, {}])
        self.assertEqual(pair, [{"round": 2, "t": 7}, {"round": 2, "t": 7}])

    def test_units_group_by_round_in_round_order(self):
        records = [{"round": 1, "value": 3.0}, {"round": 0, "value": 1.0},
                   {"round": 1, "value": 4.0}, {"round": 0, "value": 2.0},
                   # A figure a record cannot give is left out, and a round
                   # left without one.
                   {"round": 1, "value": None}, {"round": 2, "value": None}]
        self.assertEqual(rounds.units(records), [[1.0, 2.0], [3.0, 4.0]])
        self.assertEqual(rounds.round_medians(records), {0: 1.5, 1: 3.5})


class TurnsTest(unittest.TestCase):
    def test_every_pair_of_sides_goes_first_as_often_over_two_turns(self):
        cases = [("AB", 4, ["AB", "BA", "AB", "BA"]),
                 ("qrc", 6, ["qrc", "crq", "rcq", "qcr", "cqr", "rqc"])]
        for sides, turns, orders in cases:
            with self.subTest(sides=sides):
                found = ["".join(session.in_turn(k, sides))
                         for k in range(turns)]
                self.assertEqual(found, orders)
                for a, b in itertools.combinations(sides, 2):
                    for k in range(0, turns, 2):
                        firsts = [o.index(a) < o.index(b)
                                  for o in found[k:k + 2]]
                        self.assertEqual(sorted(firsts), [False, True])
                self.assertEqual(sorted(o[0] for o in found),
                                 sorted(sides * (turns // len(sides))))

    def test_a_turn_taken_and_a_pair_of_it(self):
        taken = session.Session(1, clock=FakeClock())
        seen = []
        turn = taken.take_turns(1, ("quorvel", "reference", "call"),
                                lambda side: seen.append(side) or len(seen))
        self.assertEqual(seen, ["call", "reference", "quorvel"])
        self.assertEqual(turn, {"round": 0, "t": 1, "order": seen,
                                "call": 1, "reference": 2, "quorvel": 3})
        self.assertEqual(session.pair_of(turn, "quorvel", "reference"),
                         {"round": 0, "t": 1, "first": "reference",
                          "quorvel": 3, "reference": 2})


if __name__ == "__main__":
    unittest.main()
