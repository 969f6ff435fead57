"""Small formatting helpers that every presentation of the runner shares:
a time, a ratio and its interval, a centre, a change in percent, a UTC
time, a Markdown table.  It imports nothing of the runner's: the
computing modules may use it for the words they keep in a result, and
the presenting ones for everything else."""

import datetime
import re

NAME_WIDTH = 24
VERDICT_WIDTH = 26
# Past this factor either side of a ratio, its interval is said in words.
WIDE = 10


def human(ns):
    """A time in nanoseconds, in the unit that keeps it short."""
    if ns < 1e4:
        return f"{ns:.0f} ns"
    if ns < 1e6:
        return f"{ns / 1e3:.1f} µs"
    return f"{ns / 1e6:.2f} ms"


def short(x):
    """A ratio in a few characters, never in exponent form: a small one as
    a fraction."""
    if x < 0.01:
        return f"1/{1 / x:.0f}"
    return f"{x:.{3 if x < 10 else 1 if x < 100 else 0}f}"


def ratio_interval(found):
    """A ratio's interval, or "-" without one; in words where it reaches
    more than a factor of WIDE from the ratio, as no printed number could
    say anything useful."""
    low, high, ratio = found["low"], found["high"], found["ratio"]
    if low is None:
        return "-"
    factor = max(high / ratio, ratio / low)
    if factor > 1000:
        return "a factor >1000"
    if factor > WIDE:
        return f"a factor of {factor:.0f}"
    return f"[{short(low)}, {short(high)}]"


def is_share(unit):
    """Whether a row of behaviour is a share (said in percent and points),
    not a count a yield."""
    return (unit or "").startswith("share")


def behaviour(x, unit):
    """A behaviour's value: a share in percent (35.2%), a count a yield to
    three decimals (0.993)."""
    shown = f"{x:.1%}" if is_share(unit) else f"{x:.3f}"
    return shown.lstrip("-") if float(shown.rstrip("%")) == 0 else shown


def _signed(x, decimals):
    """A number with its sign, none where it rounds to nothing."""
    shown = f"{x:+.{decimals}f}"
    return shown[1:] if float(shown) == 0 else shown


def difference(x, unit=None):
    """A behaviour's difference (B less A) with its sign: of a share in
    points (+9.1 pt), of a count a yield to three decimals (+0.157); no
    sign where it rounds to nothing."""
    if is_share(unit):
        return _signed(x * 100, 1) + " pt"
    return _signed(x, 3)


def change(found):
    """A cell's change, B against A: its ratio, or of a row of behaviour
    its difference (difference())."""
    if "difference" in found:
        return difference(found["difference"], found.get("unit"))
    return short(found["ratio"])


def change_interval(found):
    """A cell's interval: ratio_interval(), or of a row of behaviour the
    difference's ends, [+0.140, +0.174] or [+2.4, +15.8] pt; "-" without
    one."""
    if "difference" not in found:
        return ratio_interval(found)
    if found["low"] is None:
        return "-"
    if is_share(found.get("unit")):
        return (f"[{_signed(found['low'] * 100, 1)}, "
                f"{_signed(found['high'] * 100, 1)}] pt")
    return f"[{difference(found['low'])}, {difference(found['high'])}]"


def amount(found):
    """How far a change moved, in words: of a ratio, in percent (+24%); of
    a behaviour's difference, difference() (+9.1 pt, +0.157)."""
    if "difference" in found:
        return difference(found["difference"], found.get("unit"))
    return percent(found["ratio"])


def amount_interval(found):
    """amount()'s interval: [+20%, +28%], [+2.4, +15.8] pt; "" without
    one."""
    if found["low"] is None:
        return ""
    if "difference" in found:
        return change_interval(found)
    return f"[{percent(found['low'])}, {percent(found['high'])}]"


def spread(value, unit=None, points=False):
    """A row's spread or smallest change on its scale: of a time a share
    (1.2%), of a behaviour's share points (0.4 pt), of a count a yield as
    it is (0.004)."""
    if not points:
        return f"{value:.1%}"
    return f"{value * 100:.1f} pt" if is_share(unit) else f"{value:.3f}"


def centre(x, unit=None, points=False):
    """A centre in a comparison's table: figure(), or of a row of
    behaviour (`points`) behaviour()."""
    return behaviour(x, unit) if points else figure(x)


def figure(x):
    """A centre in the table of a comparison, never in exponent form: a
    share or a count of calls to three decimals, a time to a tenth of a
    nanosecond, and past ten milliseconds to the nanosecond."""
    if x < 10:
        return f"{x:.3f}"
    return f"{x:.1f}" if x < 1e7 else f"{x:.0f}"


def ratio_header(a, b, ratio=None, confidence=0.95, noise=True):
    """The header of a table of B against A: the centres' heads `a` and
    `b`, the ratio's (B/A by default), the interval's confidence, and a
    column for the noise each row was judged by."""
    ratio = ratio or f"{b}/{a}"
    return (f"{'scenario':{NAME_WIDTH}} {'unit':16} {a:>11} {b:>11} "
            f"{ratio:>8} {f'{confidence:.0%} interval':>16}  "
            + (f"{'noise':>9}  " if noise else "") + "verdict")


def ratio_line(name, unit, found, noise=None):
    """A row of that table, from a comparison's cell: both centres, B/A
    with its interval, the noise it was judged by (where given), the
    verdict."""
    points = "difference" in found
    return (f"{name:{NAME_WIDTH}} {unit or '':16} "
            f"{centre(found['a'], unit, points):>11} "
            f"{centre(found['b'], unit, points):>11} {change(found):>8} "
            f"{change_interval(found):>16}  "
            + (f"{noise:>9}  " if noise is not None else "")
            + found["verdict"])


def signed(ns):
    """A time in nanoseconds that may be below zero, in the unit that keeps
    it short: a figure less its start can come out below zero, where the
    start took longer than the loop."""
    return human(ns) if ns >= 0 else "-" + human(-ns)


def row(cells):
    """A Markdown table's row: a cell's own bars escaped, and its line
    breaks made spaces, so that text of the user's (a label) cannot split
    or end the table."""
    return "| " + " | ".join(
        str(c).replace("\\", "\\\\").replace("|", "\\|")
        .replace("\n", " ") for c in cells) + " |"


def table(header, rows):
    return [row(header), row(["---"] * len(header))] + [
        row(r) for r in rows]


def sentence(note):
    return note[0].upper() + note[1:] + "."


def when(utc):
    """A UTC time of the history, as a line shows it: 2026-12-16 05:30."""
    return utc.replace("T", " ")[:16] if utc else "-"


def percent(ratio):
    """A ratio as a change in percent: +24%, -9.5%."""
    change = (ratio - 1) * 100
    return (f"{change:+.0f}" if abs(change) >= 10 else f"{change:+.1f}") + "%"


def duration(first, last):
    """The time between two UTC times of the history, in words: 42 min,
    7 h 0 min, 2.5 days."""
    parse = lambda t: datetime.datetime.strptime(  # noqa: E731
        t, "%Y-%m-%dT%H:%M:%SZ")
    minutes = round((parse(last) - parse(first)).total_seconds() / 60)
    if minutes < 60:
        return f"{minutes} min"
    if minutes < 48 * 60:
        return f"{minutes // 60} h {minutes % 60} min"
    return f"{minutes / (24 * 60):.1f} days"


def file_part(text):
    """The user's text (a label, a machine's key) as part of a file name:
    letters, digits, '.', '_' and '-' kept, each run of anything else one
    '_', none leading or trailing '.' or '_'.  Text, never a path."""
    return re.sub(r"[^A-Za-z0-9._-]+", "_", text).strip("._")
