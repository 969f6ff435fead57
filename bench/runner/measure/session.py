"""A session: one measurement taken in rounds.  Each round takes a share of
every chosen scenario's runs, in an order rotated from round to round, so
that each scenario's runs span the whole session and whatever the machine
does meanwhile falls on all of them alike.  Every run keeps its round and
the seconds since the start when it began; the rounds, not the runs, are
the units of a figure's statistics (see stats.py).

Things measured side by side (Quorvel and the reference loop, Quorvel and
the null system call, side A and side B) are taken in turns, each going
first as often as the others.  A plain run takes its rounds in plain.py,
an A/B run in ab.py."""

import time
import uuid


def utc(seconds):
    """A time since the epoch as ISO 8601 in UTC, to the second:
    2026-12-16T05:30:00Z."""
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))


def rotated(names, k):
    """The names, starting from the k-th (modulo their number)."""
    k %= max(1, len(names))
    return names[k:] + names[:k]


class Session:
    """The rounds of one measurement and its clocks: the round being taken,
    each run stamped with it and with the seconds since the start (on the
    monotonic clock), and the session's start and end in UTC (on the
    wall clock), with an id of its own that no other session has."""

    def __init__(self, rounds, clock=time.monotonic, wall=time.time):
        self.rounds = rounds
        self.round = 0
        self.orders = []
        self.id = uuid.uuid4().hex
        self._clock = clock
        self._wall = wall
        self._start = clock()
        self._started = wall()

    def seconds(self):
        return round(self._clock() - self._start, 3)

    def each_round(self, names):
        """(round, the names in that round's order), every round."""
        for k in range(self.rounds):
            self.round = k
            order = rotated(list(names), k)
            self.orders.append(order)
            yield k, order

    def take(self, measure, *args):
        """measure(*args), a record or a list of them, each stamped with the
        round and the seconds at which the measurement began."""
        started = self.seconds()
        found = measure(*args)
        for record in found if isinstance(found, list) else [found]:
            record["round"] = self.round
            record["t"] = started
        return found

    def take_turns(self, k, sides, turn):
        """The k-th turn of things measured side by side: turn(side) for
        each side, in in_turn's order, as {"round", "t", "order": the sides
        in the order taken, side: what its turn gave}."""
        order = in_turn(k, sides)
        taken = {"round": self.round, "t": self.seconds(),
                 "order": list(order)}
        for side in order:
            taken[side] = turn(side)
        return taken

    def described(self):
        return {"id": self.id, "start": utc(self._started),
                "end": utc(self._wall()), "rounds": self.rounds,
                "seconds": self.seconds(), "orders": self.orders}


def in_turn(k, sides):
    """The sides of the k-th turn.  Each turn is the one before it
    reversed, so that over every two turns each pair of sides goes first
    once (of two sides, ABBA); with more sides, each pair of turns starts
    one side further on, so that each goes first as often as the
    others."""
    order = list(sides)
    if len(order) > 2:
        order = rotated(order, k // 2)
    return tuple(order if k % 2 == 0 else order[::-1])


def pair_of(turn, a, b):
    """The pair of sides a and b of a turn: {"round", "t", "first": which of
    the two went first, a: ..., b: ...}."""
    first = next(side for side in turn["order"] if side in (a, b))
    return {"round": turn["round"], "t": turn["t"], "first": first,
            a: turn[a], b: turn[b]}
