"""Where the runner writes: every output path checked before the first
measurement, and results that survive a write that fails anyway."""

import json
import os
import time

# What matplotlib writes, by the file's extension (not pgf: it needs TeX).
PLOT_FORMATS = ("eps", "jpeg", "jpg", "pdf", "png", "ps", "raw", "rgba",
                "svg", "svgz", "tif", "tiff", "webp")


def problem(path, plot=False):
    """Why `path` cannot be written, in words that name it, or None."""
    folder = os.path.dirname(path) or "."
    if plot:
        extension = os.path.splitext(path)[1].lower().lstrip(".")
        if extension not in PLOT_FORMATS:
            return (f"{path}: a plot's name must end in one of "
                    + ", ".join("." + f for f in PLOT_FORMATS))
    if not os.path.isdir(folder):
        return f"{path}: there is no folder {folder}"
    if os.path.isdir(path):
        return f"{path}: is a folder"
    if os.path.exists(path):
        if not os.access(path, os.W_OK):
            return f"{path}: not writable"
    elif not os.access(folder, os.W_OK | os.X_OK):
        return f"{path}: folder {folder} is not writable"
    return None


def write_json(results, path):
    """Writes `results` to `path`.  If that fails, writes them to a file in
    the working folder, or else to standard output, so that nothing
    measured is lost.  Returns None, or the one line that says where they
    went instead."""
    text = json.dumps(results, indent=2) + "\n"
    try:
        with open(path, "w") as f:
            f.write(text)
        return None
    except OSError as error:
        why = f"cannot write {path}: {error.strerror}"
    rescue = time.strftime("quorvel-bench-%Y%m%d-%H%M%S.json")
    try:
        with open(rescue, "x") as f:
            f.write(text)
        return f"{why}; the results are in {os.path.abspath(rescue)}"
    except OSError:
        print(text, end="", flush=True)
        return f"{why}; the results are on standard output"
