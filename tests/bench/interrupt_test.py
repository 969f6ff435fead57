"""The signals that end a run, in the runner's own process: the first
raises where the run stands, or at the end of a block that must not be
cut short; every later one is only said."""

import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..",
                                "bench"))
from runner import interrupt  # noqa: E402


def arrive(signum):
    """Sends the signal to this process and gives its handler a moment."""
    os.kill(os.getpid(), signum)
    time.sleep(0.01)


class SignalsTest(unittest.TestCase):
    def setUp(self):
        kept = {s: signal.getsignal(s) for s in interrupt.ENDING}
        self.addCleanup(lambda: [signal.signal(s, h) for s, h in
                                 kept.items()])
        self.signals = interrupt.Signals()
        self.signals.install()

    def test_the_first_ends_the_run_where_it_stands(self):
        with self.assertRaises(interrupt.Ended) as raised:
            arrive(signal.SIGTERM)
        self.assertEqual((raised.exception.name, raised.exception.status),
                         ("SIGTERM", 143))

    def test_a_held_block_runs_to_its_end_and_then_the_first_ends_it(self):
        done = []
        with self.assertRaises(interrupt.Ended) as raised:
            with self.signals.held():
                arrive(signal.SIGHUP)
                done.append("written")
        self.assertEqual(done, ["written"])
        self.assertEqual(raised.exception.status, 129)

    def test_a_child_between_fork_and_exec_ends_as_the_signal_would(self):
        # A signal to the group reaches a child before it runs its own
        # program, where the runner's handler is still in place: the
        # child ends, status 128 + the signal, with no word.
        pid = os.fork()
        if pid == 0:
            try:
                arrive(signal.SIGTERM)
                os._exit(0)
            except BaseException:
                os._exit(1)
        _, status = os.waitpid(pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 143)

    def test_after_the_first_every_signal_is_only_said(self):
        with self.assertRaises(interrupt.Ended):
            arrive(signal.SIGINT)
        read, write = os.pipe()
        kept = os.dup(2)
        os.dup2(write, 2)
        try:
            with self.signals.held():
                arrive(signal.SIGTERM)
                arrive(signal.SIGINT)
        finally:
            os.dup2(kept, 2)
            os.close(kept)
            os.close(write)
        with os.fdopen(read) as said:
            self.assertEqual(said.read().splitlines(), [
                "run.py: SIGTERM again: ignored until what was measured is "
                "written and the machine restored",
                "run.py: SIGINT again: ignored until what was measured is "
                "written and the machine restored"])
        self.assertEqual(self.signals.first, signal.SIGINT)


if __name__ == "__main__":
    unittest.main()
