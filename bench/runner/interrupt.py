"""The signals that end a run: Ctrl-C (SIGINT), SIGTERM (a cancelled job,
kill) and SIGHUP (a closed terminal), whether sent to the runner alone or
to its whole process group.

The first of them ends the measuring where it stands, by raising Ended
there; whatever started a process ends it on the way out, the A/B run's
restore command runs, and what was measured is written.  While that
happens the signals are held: a second one is noted, on standard error,
and cuts nothing short.  SIGKILL cannot be caught: the busy processes
then end with the runner (launch.busy), the rest within seconds."""

import contextlib
import os
import signal

from runner import place

ENDING = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Ended(BaseException):
    """The run was ended by a signal.  A BaseException, as
    KeyboardInterrupt is, so that no handler of errors on the way keeps
    it."""

    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum
        self.name = signal.Signals(signum).name
        self.status = 128 + signum


class Signals:
    """Installed once by the command line.  Outside `held()`, the first
    ending signal raises Ended; inside, it is kept and raised when the
    block ends.  After the first, every signal is only noted."""

    def __init__(self):
        self.first = None
        self._held = 0
        self._pending = False
        self._runner = None

    def install(self):
        self._runner = os.getpid()
        for signum in ENDING:
            signal.signal(signum, self._arrived)

    def _arrived(self, signum, frame):
        if os.getpid() != self._runner:
            # A child between its fork and its exec (a signal to the whole
            # group reaches it there) ends as the signal's default would,
            # without Python's words on an exception in a fork.
            os._exit(128 + signum)
        if self.first is not None:
            # os.write, not print: a handler that wrote to sys.stderr while
            # the runner was writing there would fail as a reentrant call.
            os.write(2, f"{place.program()}: {signal.Signals(signum).name} again: "
                        "ignored until what was measured is written and the "
                        "machine restored\n".encode())
            return
        self.first = signum
        if self._held:
            self._pending = True
            return
        raise Ended(signum)

    def again(self):
        """Raises Ended where a first signal arrived outside a held block
        and its Ended was lost (Python drops what a callback around a fork
        raises), so that the run ends at its next turn all the same."""
        if self.first is not None and not self._held:
            raise Ended(self.first)

    @contextlib.contextmanager
    def held(self):
        """A block that no signal cuts short: the restore, the writing of
        what was measured.  A first signal that arrived in it is raised at
        its end."""
        self._held += 1
        try:
            yield
        finally:
            self._held -= 1
        if self._pending and not self._held:
            self._pending = False
            raise Ended(self.first)
