"""The runner's own errors: one kind, each with a message of one line that
names what failed, and the status the runner ends with.  Only the command
line (run.py's main) turns one into a message and a status; below it,
nothing ends the process."""


class RunnerError(Exception):
    """What the runner cannot do, in one line.  `status` is 2 for what the
    command line asked wrongly (said before anything is measured), and 1
    for what failed on the way."""

    def __init__(self, message, status=1):
        super().__init__(message)
        self.status = status
