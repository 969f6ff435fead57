"""A fleet's history as a static site: an index of every machine and a page
a machine (its rows as series, drawn as inline SVG, with their change
points; its sessions; its latest label against the one before it, as
compare says it).  Pages open from a file and need nothing from
anywhere else: no font, script or style but their own, inline.  They read
without JavaScript; the little script there is adds a filter of the rows.
Every text of the history (labels, host names, commands) is escaped
wherever it appears; a series' colours are told apart by their marks and
dashes too."""

import html
import math
import shlex

from runner import place
from runner.present import compare_report
from runner.present import history_report, warned
from runner import stats
from runner.formatting import (amount, centre, file_part, percent, spread,
                               when)
from runner.results import result, session_rows

STYLE = """
body { font: 14px/1.4 sans-serif; margin: 1.5em auto; max-width: 64em;
       padding: 0 1em; color: #111; }
h1 { font-size: 1.5em; } h2 { font-size: 1.2em; margin-top: 2em; }
table { border-collapse: collapse; margin: 0.5em 0; }
th, td { border: 1px solid #bbb; padding: 0.2em 0.5em; text-align: left;
         vertical-align: top; }
th { background: #eee; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
pre { background: #f6f6f6; padding: 0.5em; overflow-x: auto;
      font-size: 12px; }
section.row { margin: 1em 0; }
svg { display: block; max-width: 100%; height: auto; }
.legend { font-size: 12px; color: #333; }
#filter { display: none; margin: 0.5em 0; }
"""

# The rows are filtered by their names where the reader's browser runs
# scripts: the filter is shown only then, so that a page without scripts
# shows no control that does nothing.
SCRIPT = """
(function () {
  var box = document.getElementById("filter");
  if (!box) return;
  box.style.display = "block";
  box.querySelector("input").addEventListener("input", function (e) {
    var words = e.target.value.toLowerCase();
    document.querySelectorAll("section.row").forEach(function (s) {
      s.hidden = words && s.dataset.row.toLowerCase().indexOf(words) < 0;
    });
  });
})();
"""

WIDTH, HEIGHT = 720, 170
LEFT, RIGHT, TOP, BOTTOM = 70, 10, 22, 36


def e(text):
    """Text of the history, escaped for HTML and its attributes."""
    return html.escape("" if text is None else str(text), quote=True)


def page_name(key):
    """A machine's page: its key kept to letters, digits, '.', '_' and
    '-' (a key is the history's text, not a path)."""
    return "machine-" + (file_part(key) or "_") + ".html"


def _page(title, body, script=False):
    return ("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n"
            "<meta charset=\"utf-8\">\n"
            f"<title>{e(title)}</title>\n<style>{STYLE}</style>\n</head>\n"
            f"<body>\n{body}\n"
            + (f"<script>{SCRIPT}</script>\n" if script else "")
            + "</body>\n</html>\n")


def _table(headers, rows, numeric=()):
    """A table with a header row; the columns in `numeric` aligned
    right.  Cells are HTML already."""
    head = "".join(f"<th scope=\"col\">{h}</th>" for h in headers)
    body = "\n".join(
        "<tr>" + "".join(f"<td class=\"n\">{c}</td>" if k in numeric
                         else f"<td>{c}</td>" for k, c in enumerate(r))
        + "</tr>" for r in rows)
    return (f"<table>\n<thead><tr>{head}</tr></thead>\n<tbody>\n{body}\n"
            "</tbody>\n</table>")


def change_words(name, change):
    """A change point in a line: offer.cpu0 +31% between k10 and k11, the
    scheduler's."""
    before, after = change["before"], change["after"]
    where = (f"between {before['label'] or before['id'][:8]} and "
             f"{after['label'] or after['id'][:8]}")
    whose = change.get("whose")
    return (f"{name} {amount(change)} {where}"
            + (f", {whose.split(': ')[-1]}" if whose else ""))


def index(views, published):
    """The fleet's index: a table of every machine, with its latest change
    points, each machine linked to its page."""
    rows = []
    for view in views:
        m = view["machine"]
        changes = "<br>".join(e(change_words(name, change))
                              for name, change in view["changes"]) or "none"
        rows.append([
            f"<a href=\"{e(page_name(m['id']))}\">{e(m['hostname'] or '-')}"
            f"</a><br><code>{e(m['id'])}</code>",
            e(m["cpu_model"] or "-"), e(m["clock_source"] or "-"),
            e(", ".join(m["kernels"]) or "-"), str(m["sessions"]),
            e(when(m["first"])), e(when(m["last"])), changes])
    body = (f"<h1>Quorvel: {len(views)} machine"
            f"{'s' if len(views) != 1 else ''}</h1>\n"
            f"<p>Published {e(when(published))} UTC from the history: each "
            "machine's sessions in time order, its rows as series, and "
            "where they changed.</p>\n"
            + _table(["machine", "CPU", "clock source", "kernels seen",
                      "sessions", "first (UTC)", "last (UTC)",
                      "latest change points"], rows, numeric=(4,)))
    return _page("Quorvel: the fleet", body)


def chart(name, row):
    """A row's series as an inline SVG: each session's centre and its 95%
    interval, the labels along the time axis where they change, each
    change point a dashed line named with its size and p, and the unknown
    at the end a dotted one."""
    points = row["points"]
    n = len(points)
    # A time on a log scale; a behaviour (a share, a count a yield), which
    # may be 0, on its own.
    behaviour = result.points(row.get("kind"))
    values = [v for p in points for v in (p["centre"], p["low"], p["high"])
              if v is not None and (behaviour or v > 0)]
    low, high = (stats.level(min(values), behaviour),
                 stats.level(max(values), behaviour))
    if high - low < 1e-9:
        low, high = low - 0.01, high + 0.01
    plot_w, plot_h = WIDTH - LEFT - RIGHT, HEIGHT - TOP - BOTTOM

    def x(i):
        return LEFT + (plot_w * (i + 0.5) / n)

    def y(v):
        return TOP + plot_h * (high - stats.level(v, behaviour)) / (high - low)
    bars = "".join(f"M{x(i):.1f} {y(p['low']):.1f}V{y(p['high']):.1f}"
                   for i, p in enumerate(points)
                   if p["low"] is not None and (behaviour or p["low"] > 0))
    marks = "".join(f"M{x(i) - 2.5:.1f} {y(p['centre']):.1f}h5"
                    f"M{x(i):.1f} {y(p['centre']) - 2.5:.1f}v5"
                    for i, p in enumerate(points))
    def shown(value):
        return centre(value, row["unit"], behaviour)
    title = (f"{name} ({row['unit']}): {n} sessions, "
             f"{len(row['changes'])} change point"
             f"{'s' if len(row['changes']) != 1 else ''}"
             + ("; unknown at the end" if row["unknown"] else ""))
    parts = [f"<svg xmlns=\"http://www.w3.org/2000/svg\" "
             f"viewBox=\"0 0 {WIDTH} {HEIGHT}\" width=\"{WIDTH}\" "
             f"height=\"{HEIGHT}\" role=\"img\">",
             f"<title>{e(title)}</title>",
             f"<rect x=\"{LEFT}\" y=\"{TOP}\" width=\"{plot_w}\" "
             f"height=\"{plot_h}\" fill=\"none\" stroke=\"#999\"/>",
             f"<text x=\"{LEFT - 4}\" y=\"{TOP + 4}\" font-size=\"10\" "
             f"text-anchor=\"end\">"
             f"{e(shown(stats.from_level(high, behaviour)))}</text>",
             f"<text x=\"{LEFT - 4}\" y=\"{TOP + plot_h}\" font-size=\"10\" "
             f"text-anchor=\"end\">"
             f"{e(shown(stats.from_level(low, behaviour)))}</text>",
             f"<path d=\"{bars}\" stroke=\"#888\" stroke-width=\"1\"/>",
             f"<path d=\"{marks}\" stroke=\"#000\" stroke-width=\"1.2\"/>"]
    # The labels where they change, none closer than 60 px to the last.
    shown = []
    for i, p in enumerate(points):
        if i and p["label"] == points[i - 1]["label"]:
            continue
        if shown and x(i) - shown[-1] < 60:
            continue
        shown.append(x(i))
        parts.append(f"<line x1=\"{x(i):.1f}\" x2=\"{x(i):.1f}\" "
                     f"y1=\"{TOP + plot_h}\" y2=\"{TOP + plot_h + 4}\" "
                     f"stroke=\"#333\"/>")
        parts.append(f"<text x=\"{x(i):.1f}\" y=\"{TOP + plot_h + 15}\" "
                     f"font-size=\"10\">{e((p['label'] or '-')[:12])}"
                     f"<title>{e(p['label'] or 'unlabelled')}, from "
                     f"{e(when(p['started']))} UTC</title></text>")
    at_of = {p["session"]: i for i, p in enumerate(points)}
    for change in row["changes"]:
        at = at_of[change["after"]["id"]]
        cx = (x(at - 1) + x(at)) / 2
        said = (f"{amount(change)} "
                f"{history_report.p_words(change['p'])}")
        parts.append(
            f"<g class=\"change\"><line x1=\"{cx:.1f}\" x2=\"{cx:.1f}\" "
            f"y1=\"{TOP}\" y2=\"{TOP + plot_h}\" stroke=\"#c00\" "
            f"stroke-width=\"1.5\" stroke-dasharray=\"6 3\"/>"
            f"<text x=\"{cx + 3:.1f}\" y=\"{TOP - 6}\" font-size=\"11\" "
            f"fill=\"#c00\">{e(said)}</text>"
            f"<title>{e(change['headline'])}</title></g>")
    if row["unknown"]:
        unknown = row["unknown"]
        at = n - unknown["sessions"]
        cx = (x(at - 1) + x(at)) / 2
        said = f"unknown: take {unknown['more']} more"
        parts.append(
            f"<g class=\"unknown\"><line x1=\"{cx:.1f}\" x2=\"{cx:.1f}\" "
            f"y1=\"{TOP}\" y2=\"{TOP + plot_h}\" stroke=\"#b60\" "
            f"stroke-width=\"1.5\" stroke-dasharray=\"1 3\"/>"
            f"<text x=\"{cx - 3:.1f}\" y=\"{TOP + plot_h + 28}\" "
            f"font-size=\"11\" text-anchor=\"end\" fill=\"#b60\">"
            f"{e(said)}</text></g>")
    parts.append("</svg>")
    return "".join(parts)


CELL, ROW = 26, 16
# The most CPUs a map writes the number of in each cell (each cell's
# title names its CPU all the same).
NUMBERED = 64


def _shade(share):
    """A cell's fill for a CPU `share` off the median CPU: white at 0,
    deepening to red when slower and blue when faster, full at 15%."""
    depth = min(1.0, abs(share) / 0.15)
    far = round(255 * (1 - depth))
    return f"rgb(255,{far},{far})" if share > 0 else f"rgb({far},{far},255)"


def cpu_map(cpus):
    """The latest session's CPUs as an inline SVG: a cell a CPU, in rows
    of ROW, shaded by how far its lone yield lies from the median CPU's,
    each named in its title, those that lie apart outlined."""
    relative, named = cpus["relative"], set(cpus["apart"])
    order = sorted(relative)
    rows = math.ceil(len(order) / ROW)
    width, height = CELL * min(ROW, len(order)) + 2, CELL * rows + 2
    parts = [f"<svg xmlns=\"http://www.w3.org/2000/svg\" "
             f"viewBox=\"0 0 {width} {height}\" width=\"{width}\" "
             f"height=\"{height}\" role=\"img\">",
             f"<title>{len(order)} CPUs, each one's lone yield against the "
             "median CPU's</title>"]
    for i, cpu in enumerate(order):
        y, x = divmod(i, ROW)
        share = relative[cpu] - 1
        outline = ("stroke=\"#000\" stroke-width=\"3\"" if cpu in named
                   else "stroke=\"#bbb\" stroke-width=\"1\"")
        parts.append(
            f"<g><rect x=\"{1 + x * CELL}\" y=\"{1 + y * CELL}\" "
            f"width=\"{CELL - 2}\" height=\"{CELL - 2}\" "
            f"fill=\"{_shade(share)}\" {outline}/>"
            + (f"<text x=\"{x * CELL + CELL / 2:.0f}\" "
               f"y=\"{y * CELL + CELL / 2 + 4:.0f}\" font-size=\"10\" "
               f"text-anchor=\"middle\">{cpu}</text>"
               if len(order) <= NUMBERED else "")
            + f"<title>CPU {cpu}: {percent(relative[cpu])}"
            f"{', lies apart' if cpu in named else ''}</title></g>")
    parts.append("</svg>")
    return "".join(parts)


def _cpus_part(cpus):
    if cpus is None:
        return ["<p>The latest whole session swept fewer than three "
                "CPUs.</p>"]
    named = ", ".join(f"CPU {c} ({percent(cpus['relative'][c])})"
                      for c in cpus["apart"]) or "none"
    return [f"<p class=\"legend\">The latest whole session, from "
            f"{e(when(cpus['session']['started']))} UTC: each CPU's lone "
            "yield against the median CPU's, red where slower and blue "
            "where faster (full at 15%), outlined where it lies apart: "
            f"{e(named)}.</p>", cpu_map(cpus)]


LEGEND = ("each session's centre (a cross) and its 95% interval from its "
          "rounds (a grey bar), on a log scale; a change point is a red "
          "dashed line with its size and p; a change too near the end to "
          "confirm, an orange dotted line")


def machine_page(view):
    """A machine's page: what it is, its latest change points, its latest
    label against the one before it, its rows as series, and its
    sessions."""
    m, analysed = view["machine"], view["series"]
    parts = ["<p><a href=\"index.html\">All machines</a></p>",
             f"<h1>{e(m['hostname'] or '-')} <code>{e(m['id'])}</code></h1>",
             _table(["CPU", "clock source", "kernels seen", "sessions",
                     "first (UTC)", "last (UTC)"],
                    [[e(m["cpu_model"] or "-"), e(m["clock_source"] or "-"),
                      e(", ".join(m["kernels"]) or "-"), str(m["sessions"]),
                      e(when(m["first"])), e(when(m["last"]))]],
                    numeric=(3,)),
             "<h2>Latest change points</h2>"]
    changes = [(name, c) for name, row in analysed["rows"].items()
               for c in row["changes"]]
    parts.append("<ul>" + "".join(
        f"<li>{e(c['headline'])} ({e(history_report.p_words(c['p']))})</li>"
        for _, c in sorted(changes, key=lambda item:
                           item[1]["after"]["started"], reverse=True))
        + "</ul>" if changes else "<p>None.</p>")
    parts.append("<h2>The latest label against the one before it</h2>")
    if view["latest"] is None:
        parts.append("<p>The sessions hold one label, or none.</p>")
    else:
        names = view["latest"]["names"]
        if all(names):
            # A command to copy: each label quoted as a shell takes it.
            command = f"{place.program()} compare " + " ".join(
                shlex.quote("@" + name) for name in names)
            parts.append(f"<p>As <code>{e(command)}</code> says it:</p>")
        else:
            # compare takes no side of the sessions with no label.
            parts.append("<p>As compare says it, the sessions of no label "
                         "a side of their own:</p>")
        parts.append(f"<pre>{e(compare_report.text(view['latest']))}</pre>")
    parts.append("<h2>The CPUs</h2>")
    parts += _cpus_part(view.get("cpus"))
    parts.append("<h2>Series</h2>")
    parts.append(f"<p class=\"legend\">{e(LEGEND)}.</p>")
    parts.append("<p id=\"filter\"><label>Rows whose name holds "
                 "<input type=\"search\"></label></p>")
    for name, row in analysed["rows"].items():
        if not row["points"]:
            continue
        parts.append(f"<section class=\"row\" data-row=\"{e(name)}\">"
                     f"<h3>{e(name)} <small>({e(row['unit'])}; spread "
                     f"{e(_spread(row, row['spread']))}, smallest change "
                     f"{e(_spread(row, row['smallest']))})</small></h3>"
                     f"{chart(name, row)}</section>")
    parts.append("<h2>Sessions</h2>")
    rows = []
    for s in reversed(view["sessions"]):
        found = session_rows.warnings_of(s)
        rows.append([e(when(s["started"])), e(s["label"] or "-"),
                     e(s["kernel"] or "-"), f"<code>{e(s['boot'][:8])}</code>",
                     f"<code>{e(s['build'][:8])}</code>",
                     "yes" if s["complete"] else "no",
                     "<br>".join(e(f"{names}: {text}") for _, names, text
                                 in warned.grouped(
                                     [(None, about, text.split(": ")[0])
                                      for about, text in found]))
                     or "none"])
    parts.append(_table(["began (UTC)", "label", "kernel", "boot", "build",
                         "whole", "warnings"], rows))
    return _page(f"Quorvel: {m['hostname'] or m['id']}", "\n".join(parts),
                 script=True)


def _spread(row, value):
    return spread(value, row["unit"], result.points(row.get("kind")))


def nothing(published):
    """The index of a history that holds no machine."""
    return _page("Quorvel: the fleet",
                 f"<h1>Quorvel</h1>\n<p>Published {e(when(published))} UTC: "
                 "the history holds no session.</p>")

