"""Draws results: nanoseconds per yield (per hand-over for the switch) per
scenario, on a log axis, every run a point and its median a bar; two
results side by side.  SVG or PNG, by the file's name.

matplotlib is optional.  Where the running Python lacks it, Debian's own
Python (/usr/bin/python3, where the python3-matplotlib package installs it)
draws instead, given the data on standard input:
    python3 plot.py OUT.svg < [[label, result], ...]
"""

import json
import os
import subprocess
import sys

HINT = "plot skipped: it needs matplotlib (apt-get install python3-matplotlib)"
SYSTEM_PYTHON = "/usr/bin/python3"


def draw(labelled, path):
    """Draws [(label, result), ...] to `path`; returns None, or a line that
    says why it could not."""
    try:
        import matplotlib  # noqa: F401  (only whether it is there)
    except ImportError:
        return _draw_elsewhere(labelled, path)
    _draw(labelled, path)
    return None


def _draw_elsewhere(labelled, path):
    if os.path.realpath(sys.executable) == os.path.realpath(SYSTEM_PYTHON) \
            or not os.access(SYSTEM_PYTHON, os.X_OK):
        return HINT
    found = subprocess.run([SYSTEM_PYTHON, "-c", "import matplotlib"],
                           capture_output=True)
    if found.returncode != 0:
        return HINT
    drawn = subprocess.run([SYSTEM_PYTHON, os.path.abspath(__file__), path],
                           input=json.dumps(labelled).encode(),
                           capture_output=True)
    if drawn.returncode != 0:
        return "plot failed: " + drawn.stderr.decode().strip().splitlines()[-1]
    return None


def _draw(labelled, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    names = []
    for _, result in labelled:
        for name in result["scenarios"]:
            if name not in names:
                names.append(name)
    width = 0.8 / len(labelled)
    colours = ["tab:blue", "tab:orange"]
    fig, ax = plt.subplots(figsize=(max(6, 1.3 * len(names) + 2), 4.5))
    for k, (label, result) in enumerate(labelled):
        legend = label
        for i, name in enumerate(names):
            scenario = result["scenarios"].get(name)
            if not scenario:
                continue
            x = i - 0.4 + width * (k + 0.5)
            runs = scenario["runs"]
            spread = [x + width * 0.5 * (j / max(1, len(runs) - 1) - 0.5)
                      for j in range(len(runs))]
            ax.scatter(spread, runs, s=14, color=colours[k % 2], alpha=0.6,
                       label=legend)
            legend = None  # once a result
            ax.hlines(scenario["summary"]["median"], x - width * 0.4,
                      x + width * 0.4, color="black", linewidth=2)
    ax.set_yscale("log")
    ax.set_xticks(range(len(names)))
    ax.set_xticklabels(names, rotation=20, ha="right")
    ax.set_ylabel("ns per yield (switch: per hand-over)")
    ax.set_title("Quorvel: every run a point, the median a bar")
    ax.grid(axis="y", which="both", alpha=0.3)
    if len(labelled) > 1:
        ax.legend()
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


if __name__ == "__main__":
    _draw(json.load(sys.stdin), sys.argv[1])
