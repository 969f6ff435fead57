"""Where the runner writes: every output path checked before the first
measurement, then each format written by a small function of its own:
the JSON document, the Markdown tables, the plot.  Each says in one line
where it wrote or why it could not, and whether that is a failure (say()
says them all); the JSON survives a write that fails anyway."""

import glob
import json
import os
import re
import sys
import tempfile
import time

from runner import place
from runner import formatting
from runner.present import plot
from runner.errors import RunnerError

# What matplotlib writes, by the file's extension (not pgf: it needs TeX).
PLOT_FORMATS = ("eps", "jpeg", "jpg", "pdf", "png", "ps", "raw", "rgba",
                "svg", "svgz", "tif", "tiff", "webp")


def problem(path, plot_file=False):
    """Why `path` cannot be written, in words that name it, or None.  The
    folder is tried by making a file in it and removing it again, so that
    a folder that only looks writable (/proc, a read-only mount, where
    even root cannot write) is found too; a file already there is opened
    to append, which changes nothing in it."""
    folder = os.path.dirname(path) or "."
    if plot_file:
        extension = os.path.splitext(path)[1].lower().lstrip(".")
        if extension not in PLOT_FORMATS:
            return (f"{path}: a plot's name must end in one of "
                    + ", ".join("." + f for f in PLOT_FORMATS))
    if not os.path.isdir(folder):
        return f"{path}: there is no folder {folder}"
    if os.path.isdir(path):
        return f"{path}: is a folder"
    try:
        if os.path.exists(path):
            with open(path, "a"):
                pass
        else:
            fd, trial = tempfile.mkstemp(dir=folder, prefix=".quorvel-")
            os.close(fd)
            os.unlink(trial)
    except OSError as error:
        where = path if os.path.exists(path) else f"in {folder}"
        return f"{path}: cannot write {where}: {error.strerror}"
    return None


def refuse(targets):
    """An error of the command line for the first output path that cannot
    be written, of [(path, is a plot)], None for one not asked for: called
    before anything is measured, so that a bad one costs nothing."""
    for path, plot_file in targets:
        if path and path != "-":
            bad = problem(path, plot_file=plot_file)
            if bad:
                raise RunnerError(bad, status=2)


def write_json(document, path):
    """Writes the document to `path`.  If that fails, writes it to a file
    in the working folder, or else to standard output, so that nothing
    measured is lost.  Returns (the line to say, whether it failed)."""
    text = json_text(document)
    try:
        with open(path, "w") as f:
            f.write(text)
        return f"json: {path}", False
    except OSError as error:
        why = f"cannot write {path}: {error.strerror}"
    return f"{place.program()}: {why}; {rescue(text)}", True


def json_text(document):
    """A result document as its JSON file holds it."""
    return json.dumps(document, indent=2) + "\n"


def rescue(text):
    """Writes a result's JSON text to a file of its own in the working
    folder, or else to standard output; returns the words that say
    where."""
    name = time.strftime("quorvel-bench-%Y%m%d-%H%M%S.json")
    try:
        with open(name, "x") as f:
            f.write(text)
        return f"the results are in {os.path.abspath(name)}"
    except OSError as error:
        if reader_gone():
            return (f"the results cannot be kept: {os.path.abspath(name)}: "
                    f"{error.strerror}")
        print(text, end="", flush=True)
        return "the results are on standard output"


class Reader:
    """Standard output for a run.  Where its reader has gone (a `| head`
    that has read enough), what is written after is dropped and `gone`
    says so: the run goes on to write and record what it measured, which
    a broken pipe must not cost."""

    def __init__(self, stream):
        self.stream = stream
        self.gone = False

    def write(self, text):
        if not self.gone:
            try:
                return self.stream.write(text)
            except BrokenPipeError:
                self.lose()
        return len(text)

    def flush(self):
        if not self.gone:
            try:
                self.stream.flush()
            except BrokenPipeError:
                self.lose()

    def lose(self):
        self.gone = True
        quiet_stdout()

    def __getattr__(self, name):
        return getattr(self.stream, name)


def reader_gone():
    """Whether standard output's reader has gone (see Reader)."""
    return getattr(sys.stdout, "gone", False)


def quiet_stdout():
    """Points the file under standard output at /dev/null, so that what
    is left in its buffer goes nowhere at exit instead of failing there
    again with a message of the interpreter's own."""
    try:
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 1)
        os.close(null)
    except OSError:
        pass


def session_file(session):
    """A file name for a session of the history ({"started", "label",
    "id"}): when it began, its label and its id, so that names sort in
    time and never collide.  Only letters, digits, '.', '_' and '-' of
    the label are kept: a label is the user's text, not a path."""
    label = formatting.file_part(session["label"])
    started = re.sub(r"[^0-9TZ]", "", session["started"])
    return "-".join(part for part in (started, label[:40], session["id"][:8])
                    if part) + ".json"


def write_markdown(text, path):
    """Writes the Markdown tables to `path`.  Returns (the line to say,
    whether it failed)."""
    try:
        with open(path, "w") as f:
            f.write(text)
        return f"markdown: {path}", False
    except OSError as error:
        return f"{place.program()}: cannot write {path}: {error.strerror}", True


def write_plot(drawn, path):
    """Draws the plot (of [(label, document)], or {"ab": document}) to
    `path`.  Returns (the line to say, whether it failed: a missing
    matplotlib is no failure)."""
    said = plot.draw(drawn, path)
    if said is None:
        return f"plot: {path}", False
    return said, said != plot.HINT


def say(said):
    """Says where each output went, [(line, whether it failed)], a line
    each on standard error; returns whether any write failed."""
    failed = False
    for line, bad in said:
        print(line, file=sys.stderr, flush=True)
        failed = failed or bad
    return failed


def write_site(folder, pages, stale="machine-*.html"):
    """Writes the pages {name: text} into `folder` (made where it is not
    there), each to a file of its own first and then renamed into place,
    so that a reader never sees half a page; pages of the pattern `stale`
    that are no longer written are removed.  Returns (the line to say,
    whether it failed)."""
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as error:
        return f"{place.program()}: cannot make {folder}: {error.strerror}", True
    for name, text in pages.items():
        path = os.path.join(folder, name)
        trial = None
        try:
            fd, trial = tempfile.mkstemp(dir=folder, prefix=".quorvel-",
                                         suffix=".html")
            with os.fdopen(fd, "w", encoding="utf-8") as f:
                f.write(text)
            os.chmod(trial, 0o644)
            os.replace(trial, path)
        except OSError as error:
            if trial and os.path.exists(trial):
                os.unlink(trial)
            return f"{place.program()}: cannot write {path}: {error.strerror}", True
    for path in glob.glob(os.path.join(folder, stale)):
        if os.path.basename(path) not in pages:
            try:
                os.unlink(path)
            except OSError:
                pass
    return (f"site: {os.path.join(folder, 'index.html')} ({len(pages)} "
            f"page{'s' if len(pages) != 1 else ''})"), False
