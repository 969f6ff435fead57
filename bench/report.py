"""A result of the runner as text for the terminal, and as Markdown tables
ready to paste into an issue or a README.  Either shows only the sections
the result holds (a run of some scenarios holds only theirs)."""

import statistics
import sys

import machine
import probe
import result


class Progress:
    """Where a run is ("round 2 of 6: switch") on standard error when it is
    a terminal, nothing otherwise."""

    def __init__(self, stream=sys.stderr):
        self.stream = stream
        self.shown = stream.isatty()

    def __call__(self, text):
        if self.shown:
            self.stream.write(f"\r\033[K{text}")
            self.stream.flush()

    def done(self):
        if self.shown:
            self.stream.write("\r\033[K")
            self.stream.flush()


def human(ns):
    """A time in nanoseconds, in the unit that keeps it short."""
    if ns < 1e4:
        return f"{ns:.0f} ns"
    if ns < 1e6:
        return f"{ns / 1e3:.1f} µs"
    return f"{ns / 1e6:.2f} ms"


NAME_WIDTH = 22
VERDICT_WIDTH = 26
# Past this factor either side of a ratio, its interval is said in words.
WIDE = 10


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
    return (f"{name:{NAME_WIDTH}} {unit or '':16} {figure(found['a']):>11} "
            f"{figure(found['b']):>11} {short(found['ratio']):>8} "
            f"{ratio_interval(found):>16}  "
            + (f"{noise:>9}  " if noise is not None else "")
            + found["verdict"])


def _interval(summary):
    if summary["median_low"] is None:
        return "-"
    return f"[{summary['median_low']:.1f}, {summary['median_high']:.1f}]"


def _probed(document):
    return {name: s for name, s in document["scenarios"].items()
            if "probe" in s}


def _ratio(summary):
    return "-" if summary["ratio"] is None else f"{summary['ratio']:.2f}"


def _time(ns):
    """A figure of the probe, or "-" for a percentile its runs could not
    place."""
    return "-" if ns is None else human(ns)


def _probe_runs(scenario):
    """How many runs the probe made: in the switch, pairs of probes that
    yield to each other."""
    runs = len(scenario["probe"]["runs"])
    if scenario.get("unit") == "ns per hand-over":
        return f"{runs // 2} pairs"
    return str(runs)


RATIO_HEADER = "(mean − floor) / Quorvel"


def _placement_note(document):
    """What a "-" in the probe's table means, where there is one."""
    if not any(s["probe"]["summary"][f] is None
               for s in _probed(document).values()
               for f in probe.PERCENTILES):
        return None
    needs = "; ".join(f"{f}: {probe.needed(f):,}" for f in
                      ("p99", "p99.9", "p99.99"))
    return (f"a percentile needs {probe.MIN_BEYOND} yields at or beyond it "
            f"in every run ({needs} yields); - where the runs had fewer")


def _tick_note(document):
    tick = max((s["probe"]["summary"]["tick_ns"]
                for s in _probed(document).values()), default=1)
    if tick <= 1:
        return None
    return (f"the counter ticks every {tick} ns, so every interval is "
            "a whole number of ticks")


def _checks(document):
    """(check, figure) rows of the fidelity checks the result holds."""
    rows = []

    def pair(section, what):
        interval = ("" if section["ratio_low"] is None else
                    f" [{section['ratio_low']:.3f}, "
                    f"{section['ratio_high']:.3f}]")
        pairs = section["runs"]
        rows.append((f"{what}: Quorvel / reference rate, {pairs} "
                     f"pair{'s' if pairs != 1 else ''} of {section['count']} "
                     "taken in turn",
                     f"{section['ratio']:.3f}{interval} (best against best "
                     f"{section['ratio_best']:.3f}; "
                     f"{section['quorvel_ns']:.1f} against "
                     f"{section['reference_ns']:.1f} ns a yield)"))

    if "fidelity" in document:
        pair(document["fidelity"], "idle processor")
    if "competitor" in document:
        pair(document["competitor"],
             f"with a busy process on CPU {document['competitor']['cpu']}")
    c = document.get("cold_start")
    if c:
        rows.append(("Quorvel 0 reports 0.000000 s",
                     f"{c['zero_reported_zero']} of {c['zero_runs']} runs"))
        # The comparison the runner judges by: under Wine, a fresh process's
        # first yields cost about twice its steady ones, in the bare loop
        # as in Quorvel.
        if "wine" in document.get("platform", ""):
            rows.append((
                "Quorvel 10 against the reference's ten in a fresh process",
                f"{c['ten_median_ns'] / c['reference_ten_median_ns']:.2f}"
                f" ({c['ten_median_ns']:.0f} against "
                f"{c['reference_ten_median_ns']:.0f} ns)"))
        else:
            rows.append(("Quorvel 10 against ten steady yields",
                         f"{c['ten_ratio']:.2f} ({c['ten_median_ns']:.0f} "
                         f"against {c['ten_steady_ns']:.0f} ns)"))
    k = document.get("clock")
    if k:
        rows.append(("GetTimeSeconds() / clock_gettime(), median ns a reading",
                     f"{k['ratio']:.3f} ({k['GetTimeSeconds_ns']:.1f} against "
                     f"{k['clock_gettime_ns']:.1f} ns)"))
    p = document.get("process")
    if p:
        rows.append((f"usage path / C program printing a line, wall time "
                     f"(median of {p['runs']})",
                     f"{p['wall_ratio']:.3f} ({p['quorvel']['wall_us']:.0f} "
                     f"against {p['print_line']['wall_us']:.0f} µs)"))
        rows.append(("Quorvel 0 from its start to its report / usage path",
                     f"{p['report_ratio']:.3f} ({p['report_us']:.0f} µs)"))
        rows.append(("usage path, peak resident memory",
                     f"{p['quorvel']['peak_rss_kib']} KiB (C program: "
                     f"{p['print_line']['peak_rss_kib']} KiB)"))
    return rows


def unsteadiness_line(document):
    """The machine's unsteadiness during the run, as figures: how far its
    rounds moved, how far runs within a round spread, how well a figure is
    known; or None where the run holds none of these."""
    found = document.get("unsteadiness") or {}
    parts = []
    if found.get("drift") is not None:
        parts.append(f"its rounds moved by {found['drift']:.0%} (the "
                     "slowest against the fastest)")
    if found.get("within_cv") is not None:
        parts.append(f"runs within a round by a CV of "
                     f"{found['within_cv']:.1%}")
    if found.get("half_width") is not None:
        parts.append(f"a figure is known to ±{found['half_width']:.1%}")
    if not parts:
        return None
    return ("machine: " + "; ".join(parts)
            + " (medians over the pinned offers and the switch)")


def _known(summary, show=human):
    """A figure's median and its interval from the rounds."""
    if summary is None:
        return "-", "-"
    if summary["median_low"] is None:
        return show(summary["median"]), "-"
    return (show(summary["median"]),
            f"[{show(summary['median_low'])}, {show(summary['median_high'])}]")


def _share(x):
    # A share's interval, from logarithms, can reach past the whole.
    return f"{min(x, 1.0):.1%}"


def _ratio_of(x):
    return f"{x:.2f}"


def _waited(document):
    return {name: s for name, s in document["scenarios"].items()
            if s.get("waits")}


def _waits_rows(document):
    """[name, waited, its interval, wait, its interval] for each scenario
    with waits."""
    return [[name, *_known(s["waits"]["waited"], _share),
             *_known(s["waits"]["wait"])]
            for name, s in _waited(document).items()]


WAITS_TITLE = ("where a yield either returns at once or waits a time "
               f"slice ({result.WAIT_NS / 1e6:g} ms or longer): the share of "
               "the probe's yields that waited, and a wait's median, each "
               "with its interval from the rounds")


def _called(document):
    return {name: s for name, s in document["scenarios"].items()
            if s.get("null_call", {}).get("summary")}


def _calls_rows(document):
    """[name, call, interval, beyond, interval, in calls, interval] for
    each scenario with the null system call's pairs."""
    rows = []
    for name, s in _called(document).items():
        c = s["null_call"]["summary"]
        rows.append([name, *_known(c["call"]), *_known(c["beyond"]),
                     *_known(c["calls"], _ratio_of)])
    return rows


def _accounted(document):
    return {name: s for name, s in document["scenarios"].items()
            if s.get("kernel_account")}


def _count(x):
    return f"{x:.4f}" if x < 10 else f"{x:.0f}"


def _account_rows(document):
    """[name, switches, interval, queued, interval, on a CPU, interval,
    beyond the start, the start] for each scenario with the kernel's
    account of its runs."""
    rows = []
    for name, s in _accounted(document).items():
        k = s["kernel_account"]
        start = k["start"]
        rows.append([name, *_known(k["summary"]["switches"], _count),
                     *_known(k["summary"]["runqueue"], signed),
                     *_known(k["summary"]["cpu"], signed),
                     f"{k['beyond_start']:.0f}",
                     f"{start['scheduled']:.0f}, "
                     f"{start['on_cpu_ns'] / 1e6:.1f} ms"])
    return rows


def signed(ns):
    """A time in nanoseconds that may be below zero, in the unit that keeps
    it short: a figure less its start can come out below zero, where the
    start took longer than the loop."""
    return human(ns) if ns >= 0 else "-" + human(-ns)


ACCOUNT_TITLE = ("the kernel's account of Quorvel's runs (/proc/PID/"
                 "schedstat) per yield, less their start (Quorvel 0 in the "
                 "same turn): times scheduled in, time queued on a run "
                 "queue, time on a CPU, each with its interval from the "
                 "rounds; beyond: times scheduled in beyond the start; and "
                 "the start's own times and CPU time, in the median run")
ACCOUNT_HEADERS = ("switches", "interval", "queued", "interval", "on CPU",
                   "interval", "beyond", "start")


def account_note(document):
    """What the account means under Wine, or None elsewhere."""
    if "wine" not in document.get("platform", ""):
        return None
    return ("under Wine the account is of the Linux process that runs the "
            "Windows program, its main thread: its start holds Wine's "
            "loader and its talks with Wine's server, and each Sleep(0) is "
            "Wine's way down to sched_yield()")


CALLS_TITLE = ("the way into the kernel and out: a null system call on the "
               "same CPU, taken in turn with Quorvel; its time, the yield's "
               "time beyond it (switch: a hand-over's), and the yield in "
               "null calls, each with its interval from the rounds")


def share_line(document):
    """One line: what share of a lone yield on this machine is the way into
    the kernel and back out, from the pinned offers (else the unpinned
    one); None without them."""
    called = _called(document)
    offers = [s for name, s in called.items() if name.startswith("offer.cpu")]
    whence = "the median over the pinned offers"
    if not offers:
        offers = [s for name, s in called.items() if name == "offer.unpinned"]
        whence = "from the unpinned offer"
    if not offers:
        return None
    share = statistics.median(s["null_call"]["summary"]["share"]
                              for s in offers)
    call = statistics.median(s["null_call"]["summary"]["call"]["median"]
                             for s in offers)
    if "wine" in document.get("platform", ""):
        return (f"under Wine a null system call, Wine's way into the Linux "
                f"kernel and back out, is {share:.0%} of a lone yield "
                f"({human(call)} a call; {whence}); "
                "the rest is Wine's and the scheduler's")
    return (f"a null system call, the way into the kernel and back out, is "
            f"{share:.0%} of a lone yield on this machine ({human(call)} a "
            f"call; {whence}); the rest is the scheduler's")


WAITING_MARK = "*"


def _p50(name, summary):
    """The probe's p50, or the mark that says the scenario's waits stand
    for it."""
    if result.waiting(name):
        return WAITING_MARK
    return _time(summary["p50"])


def _probe_row(name, scenario):
    """The cells of a scenario's probe: its runs, each figure (the p50
    marked where the waits stand for it), mean, floor and ratio."""
    p = scenario["probe"]["summary"]
    return ([_probe_runs(scenario)]
            + [_p50(name, p) if f == "p50" else _time(p[f])
               for f in probe.FIGURES]
            + [human(p["mean"]), human(p["floor_mean"]), _ratio(p)])


def _waiting_note(document):
    marked = [name for name in _probed(document) if result.waiting(name)]
    if not marked:
        return None
    return (f"{WAITING_MARK} {', '.join(marked)}: a yield either returns at "
            "once or waits a slice, so a median of yields jumps between the "
            "two and describes neither: see the waits")


def _aligned(title, headers, widths, rows):
    """A table for the terminal: its title, its header and a line a row
    ([name, cell, ...]), each cell right-aligned to its width."""
    def line(first, cells):
        return f"  {first:15}" + "".join(f" {cell:>{width}}" for cell, width
                                         in zip(cells, widths))
    return [title, line("", headers)] + [line(name, cells)
                                         for name, *cells in rows]


def text(document):
    lines = []
    add = lines.append
    found = document["scenarios"]
    if document.get("ended"):
        add(f"ended early: {document['ended']}: the tables hold what was "
            "taken until then")
    line = unsteadiness_line(document)
    if line:
        add(line)

    add("scenarios: Quorvel's figure, ns per yield (switch: per hand-over); "
        "the interval is the median's, 95%, from how the rounds differ")
    add(f"  {'':15} {'runs':>4} {'min':>11} {'median':>11} {'max':>11} "
        f"{'CV':>6}  interval")
    for name, s in found.items():
        m = s["summary"]
        add(f"  {name:15} {m['runs']:4} {m['min']:11.1f} {m['median']:11.1f} "
            f"{m['max']:11.1f} {m['cv']:6.1%}  {_interval(m)}")
    pinned = [s for n, s in found.items() if n.startswith("offer.cpu")]
    if pinned and "offer.unpinned" in found:
        medians = [s["summary"]["median"] for s in pinned]
        add(f"  offer: CV {found['offer.unpinned']['summary']['cv']:.1%} "
            "unpinned, "
            f"{statistics.median(s['summary']['cv'] for s in pinned):.1%}"
            f" pinned (median of CPUs); the CPUs' medians differ by "
            f"{max(medians) / min(medians) - 1:.1%}")
    if "switch" in found:
        solos = found["switch"]["solo_fraction"]
        add(f"  switch: one process alone for at most {max(solos):.2%} of "
            f"the interval (median {statistics.median(solos):.2%}); "
            f"{found['switch']['summary']['median'] * 2:.0f} ns per yield of "
            "each")

    calls = _calls_rows(document)
    if calls:
        lines += _aligned(CALLS_TITLE, ("call", "interval", "beyond",
                                        "interval", "in calls", "interval"),
                          (8, 18, 8, 18, 8, 14), calls)
        line = share_line(document)
        if line:
            add(f"  {line}")

    accounted = _account_rows(document)
    if accounted:
        lines += _aligned(ACCOUNT_TITLE, ACCOUNT_HEADERS,
                          (8, 18, 8, 22, 8, 22, 7, 13), accounted)
        note = account_note(document)
        if note:
            add(f"  {note}")

    probed = _probed(document)
    if probed:
        add("one yield, from the probe: the median over its runs of each "
            "figure; floor: the probe's two reads alone")
        add(f"  {'':15} {'runs':>8}"
            + "".join(f" {f:>9}" for f in probe.FIGURES)
            + f" {'mean':>9} {'floor':>6}  {RATIO_HEADER}")
        for name, s in probed.items():
            runs, *figures, mean, floor, ratio = _probe_row(name, s)
            add(f"  {name:15} {runs:>8}"
                + "".join(f" {figure_:>9}" for figure_ in figures)
                + f" {mean:>9} {floor:>6}  {ratio}")
        for note in (_waiting_note(document), _placement_note(document),
                     _tick_note(document)):
            if note:
                add(f"  {note}")
    waits = _waits_rows(document)
    if waits:
        lines += _aligned(WAITS_TITLE, ("waited", "interval", "wait",
                                        "interval"), (7, 16, 9, 22), waits)

    rows = _checks(document)
    if rows:
        add("checks of fidelity")
        for check, figure_ in rows:
            add(f"  {check}: {figure_}")
    warnings = document.get("warnings", [])
    add(f"warnings: {len(warnings) or 'none'}")
    for w in warnings:
        add(f"  warning: {w['about']}: {w['text']}")
    return "\n".join(lines)


def _row(cells):
    return "| " + " | ".join(str(c) for c in cells) + " |"


def table(header, rows):
    return [_row(header), _row(["---"] * len(header))] + [
        _row(r) for r in rows]


def sentence(note):
    return note[0].upper() + note[1:] + "."


def markdown(document):
    """The result's tables in Markdown."""
    found = document["scenarios"]
    lines = [f"Quorvel {document.get('build', {}).get('version', '')} on "
             f"{machine.headline(document.get('machine', {}))}"
             + (", under Wine" if "wine" in document.get("platform", "")
                else "") + ".", ""]
    if document.get("ended"):
        lines += [f"Ended early: {document['ended']}; the tables hold what "
                  "was taken until then.", ""]
    line = unsteadiness_line(document)
    if line:
        lines += [sentence(line), ""]
    lines += table(
        ["scenario", "unit", "runs", "min", "median", "max", "CV",
         "95% interval of the median"],
        [[name, s["unit"], s["summary"]["runs"],
          f"{s['summary']['min']:.1f}", f"{s['summary']['median']:.1f}",
          f"{s['summary']['max']:.1f}", f"{s['summary']['cv']:.1%}",
          _interval(s["summary"])] for name, s in found.items()])
    calls = _calls_rows(document)
    if calls:
        lines += ["", sentence(CALLS_TITLE), ""]
        lines += table(["scenario", "null call", "95% interval",
                         "beyond the call", "95% interval", "in null calls",
                         "95% interval"], calls)
        line = share_line(document)
        if line:
            lines += ["", sentence(line)]
    accounted = _account_rows(document)
    if accounted:
        lines += ["", sentence(ACCOUNT_TITLE), ""]
        lines += table(["scenario", "switches per yield", "95% interval",
                         "queued per yield", "95% interval",
                         "on a CPU per yield", "95% interval",
                         "beyond the start", "the start"], accounted)
        note = account_note(document)
        if note:
            lines += ["", sentence(note)]
    probed = _probed(document)
    if probed:
        lines += ["", "One yield, from the probe (median over its runs; "
                  "floor: its two counter reads alone):", ""]
        lines += table(
            ["scenario", "runs"] + list(probe.FIGURES)
            + ["mean", "floor", RATIO_HEADER],
            [[name] + _probe_row(name, s) for name, s in probed.items()])
        for note in (_waiting_note(document), _placement_note(document)):
            if note:
                lines += ["", sentence(note)]
        note = _tick_note(document)
        if note:
            lines += ["", f"Under this platform {note}."]
    waits = _waits_rows(document)
    if waits:
        lines += ["", sentence(WAITS_TITLE), ""]
        lines += table(["scenario", "waited", "95% interval", "wait",
                         "95% interval"], waits)
    rows = _checks(document)
    if rows:
        lines += ["", "Checks of fidelity:", ""]
        lines += table(["check", "figure"], rows)
    warnings = document.get("warnings", [])
    lines += ["", f"Warnings: {len(warnings) or 'none'}."]
    lines += [f"- {w['about']}: {w['text']}" for w in warnings]
    return "\n".join(lines) + "\n"


def _side(given):
    wrap = f"wrap {given['wrap']}" if given["wrap"] else "no wrap"
    setup = f"setup {given['setup']}" if given["setup"] else "no setup"
    return f"build {given['build']}, {wrap}, {setup}"


def _ab_head(document):
    """The lines above an A/B table: the sides, how the turns went, and
    whether the run ended early."""
    sides = document["sides"]
    lines = [f"{side}: {_side(given)}" for side, given in sides.items()]
    given = [{k: v for k, v in sides[side].items() if k != "build_info"}
             for side in ("A", "B")]
    if given[0] == given[1]:
        lines.append("A and B are the same: an A/A run, which should find "
                     "no difference")
    pairs = sum(len(s["pairs"]) for s in document["scenarios"].values())
    lines.append(
        f"{document['session']['rounds']} rounds; in each, every scenario's "
        "turns in pairs, A and B taking turns to go first; each interval "
        f"comes from the pairs' B/A ({pairs} pair{'s' if pairs != 1 else ''}"
        " of Quorvel's runs in all), so no allowance for sessions is "
        "needed; centre: the geometric mean over the pairs, whose ratio is "
        "B/A")
    threshold = document.get("threshold")
    if threshold is not None:
        lines.append(f"a change below {threshold * 100:g}% is never called "
                     "(--threshold)")
    if document.get("restore"):
        lines.append(f"restored with {document['restore']}")
    if document.get("ended"):
        lines.append(f"ended early: {document['ended']}: the table holds the "
                     "pairs taken until then")
    return lines


def ab_text(document):
    """An A/B result for the terminal."""
    lines = _ab_head(document) + [""]
    rows = document["table"]
    if rows:
        lines.append(ratio_header("A centre", "B centre", "B/A",
                                  noise=False))
        for r in rows:
            if r["ratio"] is None:
                lines.append(f"{r['row']:{NAME_WIDTH}} {r['verdict']}")
            else:
                lines.append(ratio_line(r["row"], r["unit"], {
                    "a": r["A"], "b": r["B"], "ratio": r["ratio"],
                    "low": r["low"], "high": r["high"],
                    "verdict": r["verdict"]}))
    else:
        lines.append("no pair was taken")
    warnings = document.get("warnings", [])
    lines.append(f"warnings: {len(warnings) or 'none'}")
    lines += [f"  warning: {w['about']}: {w['text']}" for w in warnings]
    return "\n".join(lines)


def ab_markdown(document):
    """An A/B result in Markdown."""
    lines = [f"Quorvel A/B on {machine.headline(document.get('machine', {}))}"
             + (", under Wine" if "wine" in document.get("platform", "")
                else "") + ".", ""]
    lines += [f"- {line}" for line in _ab_head(document)] + [""]
    lines += table(
        ["scenario", "unit", "pairs", "A centre", "B centre", "B/A",
         "95% interval", "verdict"],
        [[r["row"], r["unit"], r["pairs"]]
         + (["-"] * 4 if r["ratio"] is None else
            [figure(r["A"]), figure(r["B"]), short(r["ratio"]),
             ratio_interval(r)]) + [r["verdict"]]
         for r in document["table"]])
    warnings = document.get("warnings", [])
    lines += ["", f"Warnings: {len(warnings) or 'none'}."]
    lines += [f"- {w['about']}: {w['text']}" for w in warnings]
    return "\n".join(lines) + "\n"


def bands_text(found, judged, sessions, target):
    """The session bands from A/A sessions, a line a kind of row, and how
    to use them."""
    lines = [f"{sessions} sessions, every pair compared on every row with "
             "the rounds as units; for each kind of row how far its centres "
             "spread from session to session (the sd of their logarithms), "
             "and the band that calls no more than "
             f"{target:.0%} of its rows",
             f"  {'kind':12} {'spread':>7} {'rows':>6} {'called':>7} "
             f"{'band':>6} {'called':>7}  between single sessions"]
    for kind, entry in found.items():
        band = "-" if entry["band"] is None else f"{entry['band']:.0%}"
        at = ("-" if entry["called_at_band"] is None
              else str(entry["called_at_band"]))
        spread = ("-" if entry["spread"] is None
                  else f"{entry['spread']:.1%}")
        use = ("judged" if judged[kind] is not None else
               "described only: no band calls so few"
               if entry["band"] is None else
               "described only: no steadier than Quorvel's own figure")
        lines.append(f"  {kind:12} {spread:>7} {entry['rows']:6} "
                     f"{entry['called']:7} {band:>6} {at:>7}  {use}")
    options = " ".join(
        f"--session-noise {kind}={'none' if band is None else f'{band:.0%}'}"
        for kind, band in judged.items())
    lines.append(f"to compare single sessions of this machine by them: "
                 f"run.py compare {options} OLD.json NEW.json")
    return "\n".join(lines)


def when(utc):
    """A UTC time of the history, as a line shows it: 2026-12-16 05:30."""
    return utc.replace("T", " ")[:16] if utc else "-"


def _minutes(session):
    import datetime
    try:
        start, end = (datetime.datetime.strptime(session[k],
                                                 "%Y-%m-%dT%H:%M:%SZ")
                      for k in ("started", "finished"))
    except (TypeError, ValueError):
        return "-"
    return f"{(end - start).total_seconds() / 60:.1f}"


def sessions_text(sessions, machines, machine_key):
    """A machine's sessions (rows of the history, in time order), a line
    each, under a line that names the machine."""
    lines = []
    if machine_key is None:
        lines.append(f"every machine: {len(sessions)} sessions")
    else:
        found = machines.get(machine_key)
        lines.append(f"machine {machine_key}" + (
            f" ({found['hostname']}, {found['cpu_model']})" if found else
            ": no session recorded") + f": {len(sessions)} sessions")
    if not sessions:
        return "\n".join(lines)
    lines.append(f"  {'began (UTC)':16} {'min':>5} {'session':8} "
                 f"{'mode':5} {'kernel':22} {'boot':8} {'build':8} "
                 f"{'whole':5}  label")
    for s in sessions:
        whole = ("yes" if s["complete"] else "no") + (
            "" if s["format"] == result.FORMAT else f" (format {s['format']})")
        machine_ = "" if machine_key else f"  [{s['machine']}]"
        lines.append(
            f"  {when(s['started']):16} {_minutes(s):>5} {s['id'][:8]:8} "
            f"{s['mode']:5} {s['kernel'][:22]:22} {s['boot'][:8]:8} "
            f"{s['build'][:8]:8} {whole:5}  {s['label'] or '-'}"
            f"{machine_}".rstrip())
    return "\n".join(lines)


def machines_text(machines, this):
    """The machines of a history, a line each; this one marked."""
    if not machines:
        return "no machine: the history holds no session"
    lines = [f"  {'key':16} {'sessions':>8}  {'first (UTC)':16}  "
             f"{'last (UTC)':16}  host, CPU"]
    for m in machines:
        mark = " (this machine)" if m["id"] == this else ""
        lines.append(f"  {m['id']:16} {m['sessions']:8}  "
                     f"{when(m['first']):16}  {when(m['last']):16}  "
                     f"{m['hostname'] or '-'}, {m['cpu_model'] or '-'}{mark}")
    return "\n".join(lines)


def series_text(found, shown_rows):
    """A machine's series: a line on the sessions, the headline of each
    change, a line for each row (its sessions, spread, smallest change and
    change points), and the sessions of the rows in `shown_rows` (each
    session a line, the change points between them)."""
    import changepoints
    sessions = found["sessions"]
    lines = [f"machine {found['machine']}: {len(sessions)} whole sessions"
             + (f", {when(sessions[0]['started'])} to "
                f"{when(sessions[-1]['started'])} UTC" if sessions else "")]
    if not sessions:
        return "\n".join(lines)
    lines.append(
        f"change points: E-Divisive means, {changepoints.PERMUTATIONS} "
        f"permutations (seeded by the row), p < {changepoints.SIGNIFICANCE}, "
        f"{changepoints.MIN_SEGMENT} sessions a segment at least, and at "
        f"least the row's smallest change ({changepoints.SMALLEST:g} times "
        "its spread between sessions); sizes with their 95% intervals")
    headlines = [c["headline"] for row in found["rows"].values()
                 for c in row["changes"]]
    unknowns = [(name, row["unknown"]) for name, row in found["rows"].items()
                if row["unknown"]]
    lines.append(f"changes: {len(headlines) or 'none'}")
    lines += [f"  {h}" for h in headlines]
    for name, u in unknowns:
        lines.append(f"  {name}: unknown: the last {u['sessions']} "
                     f"session{'s' if u['sessions'] != 1 else ''} moved by "
                     f"{percent(u['size'] + 1)} after "
                     f"{u['after']['label'] or u['after']['id'][:8]}: take "
                     f"{u['more']} more session{'s' if u['more'] != 1 else ''}"
                     " to tell")
    lines.append(f"  {'row':{NAME_WIDTH}} {'unit':16} {'sessions':>8} "
                 f"{'spread':>7} {'smallest':>8}  change points")
    for name, row in found["rows"].items():
        points = ", ".join(
            f"{percent(c['ratio'])} after "
            f"{c['before']['label'] or c['before']['id'][:8]}"
            f" (p {c['p']:.3f})" for c in row["changes"]) or "none"
        if row["unknown"]:
            points += "; unknown at the end"
        lines.append(f"  {name:{NAME_WIDTH}} {row['unit'] or '':16} "
                     f"{len(row['points']):8} {row['spread']:7.1%} "
                     f"{row['smallest']:8.1%}  {points}")
    for name in shown_rows:
        row = found["rows"].get(name)
        if not row:
            continue
        lines += ["", f"{name} ({row['unit']}): each session's centre and its "
                  "95% interval from its rounds"]
        starts = {c["after"]["id"]: c for c in row["changes"]}
        for point in row["points"]:
            change = starts.get(point["session"])
            if change:
                lines.append(f"  -- {percent(change['ratio'])} "
                             + ("" if change["low"] is None else
                                f"[{percent(change['low'])}, "
                                f"{percent(change['high'])}] ")
                             + f"(p {change['p']:.3f})")
            interval = ("" if point["low"] is None else
                        f"[{figure(point['low'])}, {figure(point['high'])}]")
            lines.append(f"  {when(point['started'])}  "
                         f"{point['session'][:8]}  "
                         f"{figure(point['centre']):>11} {interval:24} "
                         f"{point['label'] or '-'}")
    return "\n".join(lines)


def percent(ratio):
    """A ratio as a change in percent: +24%, -9.5%."""
    change = (ratio - 1) * 100
    return (f"{change:+.0f}" if abs(change) >= 10 else f"{change:+.1f}") + "%"


def series_markdown(found):
    """A machine's series in Markdown: the headlines, and a table of the
    rows with their change points."""
    lines = [f"Series of machine `{found['machine']}`, "
             f"{len(found['sessions'])} whole sessions.", ""]
    changes = [(name, c) for name, row in found["rows"].items()
               for c in row["changes"]]
    lines += [f"- {c['headline']}" for _, c in changes] or ["- no change"]
    lines.append("")
    rows = []
    for name, c in changes:
        rows.append([name, f"{c['before']['label'] or '-'} → "
                           f"{c['after']['label'] or '-'}",
                     f"{c['sessions_before']} / {c['sessions_after']}",
                     percent(c["ratio"]), "-" if c["low"] is None else
                     f"[{percent(c['low'])}, {percent(c['high'])}]",
                     f"{c['spread_before']:.1%} / {c['spread_after']:.1%}",
                     f"{c['p']:.3f}", c["whose"] or "-",
                     f"`{c['before'].get('command') or '-'}`",
                     f"`{c['after'].get('command') or '-'}`"])
    if rows:
        lines += table(["row", "between", "sessions before / after",
                        "change", "95% interval", "spread before / after",
                        "p", "whose", "command before", "command after"],
                       rows)
        lines.append("")
    lines += table(["row", "unit", "sessions", "spread", "smallest change",
                    "change points"],
                   [[name, row["unit"], len(row["points"]),
                     f"{row['spread']:.1%}", f"{row['smallest']:.1%}",
                     f"{len(row['changes'])}"
                     + (", unknown at the end" if row["unknown"] else "")]
                    for name, row in found["rows"].items()])
    return "\n".join(lines) + "\n"


def _rate(count, of):
    return f"{count}/{of} ({count / of:.1%})" if of else "-"


SHAPES_HOW = {"learned": "with a history", "alone": "without one"}


def shapes_text(found, kinds, power_rows=(), changed=False):
    """How comparisons of each shape were judged (bands.shapes()): for each
    shape, with a history and without one, the rows called before the
    correction and after it of those judged, and the comparisons that
    called any row; of a known change (`changed`), also how often each of
    `power_rows` was found."""
    what = ("sessions of a known change against the A/A's (B the change)"
            if changed else "A/A comparisons")
    lines = [f"{what} of each shape (sessions a side), every row judged as "
             "compare judges it: with a history that holds the other "
             "sessions of each setup (each side a group of its own), and "
             "without one (the sessions' own spread from 4 degrees of "
             "freedom, else the shipped bands); each comparison's rows "
             "corrected together (Benjamini and Hochberg's, q = 0.05)",
             f"  {'shape':5} {'compared':>8}  {'':14} {'uncorrected':>18} "
             f"{'called':>18} {'comparisons':>17}"
             + "".join(f" {row:>18}" for row in power_rows)]
    for (a, b), tally in found.items():
        for k, (how, words) in enumerate(SHAPES_HOW.items()):
            counts = tally[how]["kinds"]
            judged = sum(c[0] for c in counts.values())
            before = sum(c[1] for c in counts.values())
            called = sum(c[2] for c in counts.values())
            found_rows = []
            for row in power_rows:
                verdicts = tally[how]["rows"].get(row, {})
                found_rows.append(_rate(verdicts.get("slower", 0),
                                        tally["comparisons"]
                                        if verdicts else 0))
            lines.append(
                f"  {f'{a}v{b}' if k == 0 else '':5} "
                f"{tally['comparisons'] if k == 0 else '':>8}  {words:14} "
                f"{_rate(before, judged):>18} {_rate(called, judged):>18} "
                f"{_rate(tally[how]['any'], tally['comparisons']):>17}"
                + "".join(f" {cell:>18}" for cell in found_rows))
        kinds_line = ", ".join(
            f"{kind} {_rate(counts[kind][1], counts[kind][0])}"
            for kind in kinds
            if (counts := tally["learned"]["kinds"]).get(kind))
        if kinds_line:
            lines.append(f"  {'':5} {'':>8}  by kind, with a history, "
                         f"uncorrected: {kinds_line}")
    return "\n".join(lines)


def noise_text(found, setups, machine_key, sizes, detectable,
               boot_sizes=()):
    """A machine's noise between sessions, row by row, within a boot and
    between boots, and the change that so many sessions a side find four
    times in five: in one boot, and over so many boots a side."""
    sessions = sum(len(rows) for rows in setups.values())
    started = sorted(r["started"] for rows in setups.values() for r in rows)
    boots = {r["boot"] for rows in setups.values() for r in rows}
    span = (f" ({when(started[0])} to {when(started[-1])} UTC)"
            if started else "")
    lines = [f"machine {machine_key}: {sessions} whole sessions{span} of "
             f"{len(setups)} setup{'s' if len(setups) != 1 else ''} in "
             f"{len(boots)} boot{'s' if len(boots) != 1 else ''}; for "
             "each row the spread of its sessions' centres within a boot "
             "(each setup's about its own mean), the spread between boots "
             "(from the setups that span two boots or more; - where none "
             "does), and the change that so many sessions a side find four "
             "times in five at compare's confidence: all in one boot, and "
             "over so many boots a side, two sessions a boot"]
    if not found:
        return "\n".join(lines)
    lines.append(f"  {'row':{NAME_WIDTH}} {'spread':>7} {'df':>3} "
                 f"{'boots':>7}"
                 + "".join(f" {f'{n} a side':>9}" for n in sizes)
                 + "".join(f" {f'{b} boot' + ('s' if b > 1 else ''):>9}"
                           for b in boot_sizes))
    for name, kept in found.items():
        cells = []
        for n in sizes:
            change = detectable(kept, n)
            cells.append("-" if change is None else f"{change:.1%}")
        for b in boot_sizes:
            change = detectable(kept, 2 * b, b)
            cells.append("-" if change is None else f"{change:.1%}")
        boot = ("-" if kept.get("boot") is None
                else f"{kept['boot']['sd']:.1%}")
        lines.append(f"  {name:{NAME_WIDTH}} {kept['sd']:7.1%} "
                     f"{kept['df']:3} {boot:>7}"
                     + "".join(f" {c:>9}" for c in cells))
    left_out = sorted({s for kept in found.values()
                       for s in kept.get("left_out") or ()})
    if left_out:
        lines.append("  left out as outlying in some rows (too far from "
                     "their setup's other sessions to be one of them): "
                     + ", ".join(s[:8] for s in left_out))
    return "\n".join(lines)
