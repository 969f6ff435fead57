"""Draws results: each scenario in a panel of its own, on its own linear
axis, every run a point, the median a bar and its 95% interval a band;
several results side by side in each panel.  Below them, where the yield
probe ran, one yield's time against its percentile on a "nines" axis, a
line for each scenario (and result).  The file's extension picks
the format (.svg, .png, .pdf, ...).

matplotlib is optional.  Where the running Python lacks it, Debian's own
Python (/usr/bin/python3, where the python3-matplotlib package installs it)
draws instead, given the data on standard input:
    python3 plot.py OUT.svg < [[label, document], ...]   (or {"ab": document})
"""

import bisect
import json
import math
import os
import statistics
import subprocess
import sys
import textwrap

from runner import formatting
from runner.readings import probe
from runner import rounds
from runner import stats
from runner.verdict import apart

HINT = "plot skipped: it needs matplotlib (apt-get install python3-matplotlib)"
SYSTEM_PYTHON = "/usr/bin/python3"
# The folder that holds the runner's package, for a child that draws.
BENCH = os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
COLOURS = ["tab:blue", "tab:orange", "tab:green", "tab:red", "tab:purple",
           "tab:brown"]


def draw(labelled, path):
    """Draws [(label, document), ...], or an A/B result as {"ab": document}, to
    `path`; returns None, or a line that says why it could not."""
    try:
        import matplotlib  # noqa: F401  (only whether it is there)
    except ImportError:
        return _draw_elsewhere(labelled, path)
    return _draw_or_say(labelled, path)


def _draw_elsewhere(labelled, path):
    if os.path.realpath(sys.executable) == os.path.realpath(SYSTEM_PYTHON) \
            or not os.access(SYSTEM_PYTHON, os.X_OK):
        return HINT
    # In a session of its own: it draws while the runner holds a signal
    # until what was measured is written, and a Ctrl-C to the runner's
    # process group would end it and lose the plot.
    found = subprocess.run([SYSTEM_PYTHON, "-c", "import matplotlib"],
                           capture_output=True, start_new_session=True)
    if found.returncode != 0:
        return HINT
    drawn = subprocess.run([SYSTEM_PYTHON, "-m", __name__, path],
                           input=json.dumps(labelled).encode(),
                           capture_output=True, start_new_session=True,
                           env=dict(os.environ, PYTHONPATH=BENCH))
    if drawn.returncode != 0:
        said = drawn.stderr.decode().strip().splitlines()
        return said[-1] if said else f"plot failed: {path} was not drawn"
    return None


def _draw_or_say(labelled, path):
    try:
        if isinstance(labelled, dict) and "series" in labelled:
            _draw_series(labelled["series"], labelled["rows"], path)
        elif isinstance(labelled, dict):
            _draw_ab(labelled["ab"], path)
        else:
            _draw(labelled, path)
    except OSError as error:
        return f"plot failed: cannot write {path}: {error.strerror}"
    except ValueError as error:  # matplotlib's word on a format it lacks
        return f"plot failed: {path}: {error}"
    return None


def _scenario_names(labelled):
    """Every result's scenarios, in the order they first come."""
    return list(dict.fromkeys(name for _, document in labelled
                              for name in document["scenarios"]))


def _scale(unit, values):
    """A unit that keeps the axis's numbers short: ns, µs or ms."""
    if not unit.startswith("ns") or not values:
        return unit, 1.0
    top = max(values)
    for prefix, factor in (("ms", 1e6), ("µs", 1e3)):
        if top >= 10 * factor:
            return prefix + unit[2:], factor
    return unit, 1.0


NINES = (50, 90, 99, 99.9, 99.99, 99.999)
LINE_STYLES = ["-", "--", ":", "-."]


def nines(fraction):
    """Where a cumulative fraction lies on a "nines" axis: 90% at 1, 99% at
    2, 99.9% at 3."""
    return -math.log10(1.0 - fraction)


def latency_curve(runs):
    """The probe's runs of a scenario as one curve: at the upper end of
    each bucket, the share of yields at or below it, each run weighing the
    same (a run that never waited a slice counts as one run, not as the
    many more yields it made), as points (nines, ns); as far as
    probe.MIN_BEYOND yields lie beyond."""
    cumulative = []
    for run in runs:
        highs, counts, seen = [], [], 0
        for _, high, count in run["yield"]["buckets"]:
            seen += count
            highs.append(high)
            counts.append(seen)
        if seen:
            cumulative.append((highs, counts, seen))
    points = []
    for edge in sorted({h for highs, _, _ in cumulative for h in highs}):
        share, beyond = 0.0, 0
        for highs, counts, total in cumulative:
            at = bisect.bisect_right(highs, edge)
            below = counts[at - 1] if at else 0
            share += below / total
            beyond += total - below
        if beyond < probe.MIN_BEYOND:
            break
        points.append((nines(share / len(cumulative)), edge))
    return points


def _across(k, n):
    """Where n points of column k stand: spread evenly across a quarter
    of its width, in the order taken."""
    return [k + 0.25 * (j / max(1, n - 1) - 0.5) for j in range(n)]


def _probed(labelled):
    return [(k, name, scenario["probe"]["runs"])
            for k, (_, document) in enumerate(labelled)
            for name, scenario in document["scenarios"].items()
            if scenario.get("probe")]


def _draw_latency(ax, labelled, names):
    for k, name, runs in _probed(labelled):
        points = latency_curve(runs)
        if not points:
            continue
        colour = COLOURS[names.index(name) % len(COLOURS)]
        label = name if len(labelled) == 1 else f"{name}, {labelled[k][0]}"
        ax.plot([x for x, _ in points], [y for _, y in points], color=colour,
                linestyle=LINE_STYLES[k % len(LINE_STYLES)], linewidth=1.2,
                label=label, drawstyle="steps-post")
    ax.set_yscale("log")
    ax.set_xticks([0] + [nines(p / 100) for p in NINES])
    ax.set_xticklabels(["0"] + [f"{p:g}" for p in NINES])
    ax.set_xlim(0, nines(NINES[-1] / 100))
    ax.set_xlabel("percentile")
    ax.set_ylabel("ns, one yield")
    tick = max(run["yield"].get("tick_ns", 1)
               for _, _, runs in _probed(labelled) for run in runs)
    ax.set_title("one yield's time by percentile, the probe's runs pooled, "
                 "each weighing the same (the tables give medians over runs)"
                 f"\neach curve ends where fewer than {probe.MIN_BEYOND} "
                 "yields lie beyond"
                 + (f"; every interval a whole number of {tick} ns ticks"
                    if tick > 1 else ""), fontsize=10)
    ax.grid(which="both", alpha=0.3)
    ax.legend(fontsize=7, ncol=2)


def _pyplot():
    """matplotlib's pyplot, drawing to files only."""
    import matplotlib
    matplotlib.use("Agg")
    # Text stays text in an SVG: smaller, and searchable.
    matplotlib.rcParams["svg.fonttype"] = "none"
    import matplotlib.pyplot as plt
    return plt


def _save(fig, path, title, fontsize):
    """Titles the figure, its title wrapped to the figure's width (about
    seven characters an inch at 10 points), writes it to `path` and lets
    it go."""
    import matplotlib.pyplot as plt
    width = fig.get_size_inches()[0]
    lines = [textwrap.fill(line, max(20, int(width * 80 / fontsize)))
             for line in title.split("\n")]
    fig.suptitle("\n".join(lines), fontsize=fontsize)
    fig.tight_layout()
    try:
        fig.savefig(path)
    finally:
        plt.close(fig)


# The most CPUs a map writes the number of in each cell.
NUMBERED = 64


def _draw_cpus(ax, label, document):
    """A result's map of the CPUs: a cell a CPU, in rows of up to 16, its
    colour how far its lone offer lies from the median CPU's, those that
    lie apart outlined."""
    import matplotlib.patches as patches
    relative, named = apart.mapped(document["scenarios"])
    cpus = sorted(relative)
    columns = min(16, math.ceil(math.sqrt(len(cpus)) * 1.5), len(cpus))
    rows = math.ceil(len(cpus) / columns)
    grid = [[math.nan] * columns for _ in range(rows)]
    for i, cpu in enumerate(cpus):
        grid[i // columns][i % columns] = 100 * (relative[cpu] - 1)
    reach = min(50.0, max([5.0] + [abs(v) for row in grid for v in row
                                   if not math.isnan(v)]))
    image = ax.imshow(grid, cmap="RdBu_r", vmin=-reach, vmax=reach,
                      aspect="auto")
    for i, cpu in enumerate(cpus):
        y, x = divmod(i, columns)
        if len(cpus) <= NUMBERED:
            ax.text(x, y, str(cpu), ha="center", va="center", fontsize=6)
        if cpu in named:
            ax.add_patch(patches.Rectangle((x - 0.5, y - 0.5), 1, 1,
                                           fill=False, linewidth=2,
                                           edgecolor="black"))
    ax.set_xticks([])
    ax.set_yticks(range(rows))
    ax.set_yticklabels([str(cpus[r * columns]) for r in range(rows)],
                       fontsize=6)
    ax.set_ylabel("first CPU of the row", fontsize=7)
    apart_words = (", ".join(f"CPU {c}" for c in named[:4])
                   + (" and more" if len(named) > 4 else "")
                   if named else "none")
    ax.set_title(f"{label}\n{len(cpus)} CPUs, a lone yield against the "
                 f"median CPU's\napart: {apart_words}", fontsize=8)
    bar = ax.figure.colorbar(image, ax=ax, fraction=0.05)
    bar.set_label("% from the median CPU", fontsize=7)
    bar.ax.tick_params(labelsize=6)


def _draw(labelled, path):
    plt = _pyplot()
    names = _scenario_names(labelled)
    columns = min(3, len(names))
    rows = math.ceil(len(names) / columns)
    latency = bool(_probed(labelled))
    mapped = [(label, document) for label, document in labelled
              if apart.mapped(document["scenarios"])[0]]
    map_rows = math.ceil(len(mapped) / columns)
    width = max(3.2, 0.9 * len(labelled) + 1.6)
    fig = plt.figure(figsize=(width * columns,
                              3.2 * rows + 2.6 * map_rows
                              + (4.5 if latency else 0)))
    grid = fig.add_gridspec(rows + map_rows + (2 if latency else 0),
                            columns)
    axes = [fig.add_subplot(grid[i // columns, i % columns])
            for i in range(len(names))]
    for i, (label, document) in enumerate(mapped):
        _draw_cpus(fig.add_subplot(grid[rows + i // columns, i % columns]),
                   label, document)
    if latency:
        _draw_latency(fig.add_subplot(grid[rows + map_rows:, :]), labelled,
                      names)
    for ax, name in zip(axes, names):
        present = [(k, document["scenarios"][name])
                   for k, (_, document) in enumerate(labelled)
                   if name in document["scenarios"]]
        unit, factor = _scale(
            present[0][1].get("unit", ""),
            [run["value"] for _, scenario in present
             for run in scenario["runs"]])
        bands = []
        for k, scenario in present:
            runs = [run["value"] / factor for run in scenario["runs"]]
            colour = COLOURS[k % len(COLOURS)]
            band = stats.interval(rounds.units(scenario["runs"]))
            bands.append(band)
            median = statistics.median(runs)
            if band:
                ax.fill_between([k - 0.3, k + 0.3], band[0] / factor,
                                band[1] / factor, color=colour, alpha=0.15,
                                linewidth=0)
            ax.scatter(_across(k, len(runs)), runs, s=14, color=colour,
                       alpha=0.7)
            ax.hlines(median, k - 0.3, k + 0.3, color="black", linewidth=2)
            _draw_calls(ax, k, scenario, factor)
            _draw_account(ax, k, scenario)
        runs_ = [run["value"] / factor for _, scenario in present
                 for run in scenario["runs"]]
        calls = [pair["call"] / factor for _, scenario in present
                 for pair in scenario.get("null_call", {}).get("pairs", [])]
        # Runs more than tenfold apart (a saturated run that waited no
        # slice) share a logarithmic axis, which holds both.  The axis holds
        # the runs, and the intervals too unless they would take more than
        # three times the room: then they run off it, and the title says so.
        spread = max(runs_) / min(runs_) > 10
        edges = runs_ + [v / factor for band in bands if band for v in band]
        if spread:
            ax.set_yscale("log")
            low, high = min(runs_) / 1.5, max(runs_) * 1.5
            if max(edges) / min(edges) <= (high / low) ** 3:
                low, high = min(low, min(edges)), max(high, max(edges))
        else:
            margin = 0.15 * (max(runs_) - min(runs_)) or 0.01 * max(runs_)
            low, high = min(runs_) - margin, max(runs_) + margin
            if max(edges) - min(edges) <= 3 * (high - low):
                low, high = min(low, min(edges)), max(high, max(edges))
        off = min(edges) < low or max(edges) > high
        if calls:  # the null call's runs below, with room for their words
            low = (min(low, min(calls) / 1.5) if spread else
                   min(low, min(calls) - 0.15 * (high - min(calls))))
        if any(scenario.get("kernel_account") for _, scenario in present):
            # Room at the top for the kernel's account, in words.
            high = (high * (high / low) ** 0.4 if spread else
                    high + 0.4 * (high - low))
        ax.set_ylim(low, high)
        ax.set_title(f"{name}, {unit}" + (" (log axis)" if spread else "")
                     + ("\nan interval runs off the panel" if off else ""),
                     fontsize=10)
        if calls:
            ax.set_xlabel("▲ the null system call, on the same CPU",
                          fontsize=7, color="dimgrey")
        ax.set_ylabel(unit, fontsize=9)
        ax.set_xlim(-0.6, len(labelled) - 0.4)
        ax.set_xticks(range(len(labelled)))
        ax.set_xticklabels([label for label, _ in labelled], fontsize=8,
                           rotation=15 if len(labelled) > 1 else 0,
                           ha="right" if len(labelled) > 1 else "center")
        ax.grid(axis="y", alpha=0.3)
        if not spread:
            ax.ticklabel_format(axis="y", style="plain", useOffset=False)
    _save(fig, path, "Quorvel: every run a point, the median a bar, its 95% "
          "interval (from the rounds) shaded; at the top, the kernel's "
          "account of its runs per yield"
          + ("; under them, each result's map of its CPUs" if mapped
             else ""), 11)


def _draw_account(ax, k, scenario):
    """The kernel's account of the runs at column k, per yield, in words
    at the top of the column."""
    kernel = scenario.get("kernel_account")
    if not kernel:
        return
    words = (f"{kernel['switches_per_yield']:.3g} switches\n"
             f"{formatting.signed(kernel['waited_per_yield_ns'])} queued\n"
             f"{formatting.signed(kernel['cpu_per_yield_ns'])} on CPU")
    ax.text(k, 0.98, words, transform=ax.get_xaxis_transform(),
            ha="center", va="top", fontsize=6, color="dimgrey")


def _draw_calls(ax, k, scenario, factor):
    """The null system call's runs beside Quorvel's at column k, as grey
    triangles with their median a thin bar, and under them the yield's
    part beyond the call and the yield in null calls."""
    calls = scenario.get("null_call", {})
    if not calls.get("pairs"):
        return
    values = [pair["call"] / factor for pair in calls["pairs"]]
    ax.scatter(_across(k, len(values)), values, s=14, color="grey",
               marker="^", alpha=0.7)
    ax.hlines(statistics.median(values), k - 0.3, k + 0.3, color="grey",
              linewidth=1.5)
    summary = calls.get("summary")
    if summary:
        beyond = summary["beyond"]
        words = ("beyond: " + ("-" if beyond is None else
                               f"{beyond['median']:.0f} ns")
                 + f"\n{summary['calls']['median']:.2f} calls")
        ax.annotate(words, (k, max(values)), xytext=(0, 3),
                    textcoords="offset points", ha="center", va="bottom",
                    fontsize=7, color="dimgrey")


def _draw_ab(document, path):
    """An A/B result: for each scenario, A's and B's runs side by side, and
    below them each pair's B/A over the session's time, with the interval
    of their geometric mean shaded and 1 marked."""
    plt = _pyplot()
    import matplotlib.ticker

    found = {name: record for name, record in document["scenarios"].items()
             if record["pairs"]}
    rows = {row["row"]: row for row in document["table"]}
    columns = max(1, min(3, len(found)))
    lines = max(1, math.ceil(len(found) / columns))
    fig = plt.figure(figsize=(4.2 * columns, 5.6 * lines))
    grid = fig.add_gridspec(2 * lines, columns)
    for i, (name, record) in enumerate(found.items()):
        top = fig.add_subplot(grid[2 * (i // columns), i % columns])
        below = fig.add_subplot(grid[2 * (i // columns) + 1, i % columns])
        sides = {side: [p[side]["value"] for p in record["pairs"]]
                 for side in ("A", "B")}
        unit, factor = _scale(record["unit"], sides["A"] + sides["B"])
        for k, (side, values) in enumerate(sides.items()):
            top.scatter(_across(k, len(values)),
                        [v / factor for v in values], s=14,
                        color=COLOURS[k], alpha=0.7)
            top.hlines(statistics.median(values) / factor, k - 0.3, k + 0.3,
                       color="black", linewidth=2)
        calls = {side: [p[side]["call"] for p in record["pairs"]
                        if "call" in p[side]] for side in ("A", "B")}
        for k, (side, values) in enumerate(calls.items()):
            if values:
                top.scatter(_across(k, len(values)),
                            [v / factor for v in values], s=14, marker="^",
                            color="grey", alpha=0.7)
        if calls["A"]:
            top.set_xlabel("▲ the null system call", fontsize=7,
                           color="dimgrey")
        top.set_xticks([0, 1])
        top.set_xticklabels(["A", "B"])
        top.set_xlim(-0.6, 1.6)
        top.set_title(name, fontsize=10)
        top.set_ylabel(unit, fontsize=9)
        top.grid(axis="y", alpha=0.3)
        top.ticklabel_format(axis="y", style="plain", useOffset=False)

        row = rows[name]
        ratios = [p["B"]["value"] / p["A"]["value"] for p in record["pairs"]]
        times = [p["t"] for p in record["pairs"]]
        below.scatter(times, ratios, s=14, color=COLOURS[2])
        below.axhline(1.0, color="grey", linewidth=1)
        # A ratio's axis is logarithmic, and holds the pairs and 1: an
        # interval wider than that runs off it, and the title says so.
        low, high = min(ratios + [1.0]) / 1.1, max(ratios + [1.0]) * 1.1
        title = row["verdict"]
        if row["low"] is not None:
            below.axhspan(row["low"], row["high"], color=COLOURS[2],
                          alpha=0.15, linewidth=0)
            if row["low"] < low or row["high"] > high:
                title += "; the interval runs off the panel"
        below.axhline(row["ratio"], color="black", linewidth=1.5)
        below.set_yscale("log")
        below.set_ylim(low, high)
        below.yaxis.set_major_formatter(
            matplotlib.ticker.FormatStrFormatter("%.3g"))
        below.yaxis.set_minor_formatter(
            matplotlib.ticker.FormatStrFormatter("%.3g"))
        below.set_xlabel("s since the start", fontsize=9)
        below.set_ylabel("B/A of each pair", fontsize=9)
        below.set_title(title, fontsize=9)
        below.grid(alpha=0.3, which="both")
    _save(fig, path, "Quorvel A/B: each side's runs, the median a bar;\neach "
          "pair's B/A, their geometric mean a line, its 95% interval shaded",
          10)


def _draw_series(found, rows, path):
    """A panel for each row of a machine's series: each session's centre
    with its interval, in time order, its label under it; each change
    point a line between the two sessions, with its size."""
    plt = _pyplot()
    rows = [name for name in rows if name in found["rows"]]
    if not rows:
        rows = list(found["rows"])[:1]
    count = max((len(found["rows"][name]["points"]) for name in rows),
                default=1)
    fig, axes = plt.subplots(len(rows), 1, squeeze=False,
                             figsize=(max(7.0, 0.35 * count + 2),
                                      2.6 * len(rows) + 0.8))
    for ax, name in zip(axes[:, 0], rows):
        row = found["rows"][name]
        points = row["points"]
        values = [p["centre"] for p in points]
        unit, factor = _scale(row["unit"] or "", values)
        xs = list(range(len(points)))
        lows = [(p["centre"] - p["low"]) / factor if p["low"] else 0
                for p in points]
        highs = [(p["high"] - p["centre"]) / factor if p["high"] else 0
                 for p in points]
        ax.errorbar(xs, [v / factor for v in values], yerr=[lows, highs],
                    fmt="o", markersize=3, capsize=2, color=COLOURS[0])
        starts = {p["session"]: k for k, p in enumerate(points)}
        for change in row["changes"]:
            at = starts.get(change["after"]["id"])
            if at is None:
                continue
            ax.axvline(at - 0.5, color=COLOURS[3], linestyle="--")
            ax.annotate(formatting.amount(change),
                        (at - 0.5, 0.95), xycoords=("data", "axes fraction"),
                        ha="center", va="top", color=COLOURS[3], fontsize=8,
                        backgroundcolor="white")
        if row.get("unknown"):
            at = starts.get(row["unknown"]["after"]["id"])
            if at is not None:
                ax.axvline(at + 0.5, color="grey", linestyle=":")
        ax.set_xticks(xs)
        ax.set_xticklabels([p["label"] or p["session"][:8] for p in points],
                           rotation=60, ha="right", fontsize=6)
        ax.set_title(name, fontsize=9)
        ax.set_ylabel(unit, fontsize=8)
        ax.grid(axis="y", alpha=0.3)
    _save(fig, path, f"machine {found['machine']}: each session's centre "
                     "and its 95% interval from its rounds, in time order; "
                     "change points dashed, with their size", 10)


if __name__ == "__main__":
    failed = _draw_or_say(json.load(sys.stdin), sys.argv[1])
    if failed:
        sys.exit(failed)
