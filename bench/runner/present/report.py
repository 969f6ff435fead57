"""A result of the runner as text for the terminal, and as Markdown tables
ready to paste into an issue or a README.  Either shows only the sections
the result holds (a run of some scenarios holds only theirs)."""

import statistics
import sys
import time

from runner import scenarios
from runner.formatting import human, sentence, signed, table
from runner.readings import probe
from runner.results import described, result
from runner.present import warned


class Progress:
    """Where a run is, on standard error.  On a terminal, one line
    rewritten at every turn: the round, the scenario, the time elapsed
    and an estimate of the rest ("round 2 of 6: switch, 0:21 elapsed,
    about 1:10 left").  Elsewhere (CI, a log file), one plain line a
    round.  The estimate is the plan's (`planned`, in seconds) until a
    twentieth of the run is done, then the pace of the turns so far.
    Either says when a turn runs far past its plan, while it runs."""

    def __init__(self, stream=sys.stderr, planned=None, clock=time.monotonic):
        self.stream = stream
        self.shown = stream.isatty()
        self.planned = planned
        self.clock = clock
        self.began = clock()
        self.stage = None
        self.last = None

    def __call__(self, text, share=None, late=False):
        """`text` is where the run is ("round 2 of 6: switch"); `share`,
        the share of the run done before it, where known.  A `late` text
        says that the turn under way runs far past its plan.  It stays, a
        line of its own; a terminal then shows the round's line again
        under it, its times brought up to date."""
        if late:
            stage = (self.stage or "") and f"{self.stage}: "
            self.stream.write(("\r\033[K" if self.shown else "")
                              + f"{stage}{text}\n")
            if self.shown and self.last:
                self._draw(*self.last)
            self.stream.flush()
            return
        stage = text.split(":")[0]
        if self.shown:
            self.stage, self.last = stage, (text, share)
            self._draw(text, share)
            self.stream.flush()
            return
        if stage != self.stage:
            self.stage = stage
            self.stream.write(f"{stage}: {self._times(share)}\n")
            self.stream.flush()

    def _draw(self, text, share):
        self.stream.write(f"\r\033[K{text}, {self._times(share)}")

    def _times(self, share):
        elapsed = self.clock() - self.began
        return f"{_clock(elapsed)} elapsed" + self._left(elapsed, share)

    def _left(self, elapsed, share):
        if share is not None and share >= 0.05:
            return f", about {_clock(elapsed / share - elapsed)} left"
        if self.planned:
            return f", about {_clock(max(self.planned - elapsed, 0))} left"
        return ""

    def done(self):
        if self.shown:
            self.stream.write("\r\033[K")
            self.stream.flush()


def _clock(seconds):
    """A time as a clock shows it: 0:07, 1:42, 12:05."""
    seconds = round(seconds)
    return f"{seconds // 60}:{seconds % 60:02d}"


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


def _probe_runs(name, scenario):
    """How many runs the probe made: where its kind hands over between two
    processes (the switch), pairs of probes that yield to each other."""
    runs = len(scenario["probe"]["runs"])
    kind = scenarios.of(name)
    if kind and kind.PAIR:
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
               f"slice ({probe.WAIT_NS / 1e6:g} ms or longer): the share of "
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


ACCOUNT_TITLE = ("the kernel's account of Quorvel's runs (/proc/PID/"
                 "schedstat) per yield, less their start (Quorvel 0 in the "
                 "same turn), each with its interval from the rounds. "
                 "Switches: times scheduled in. Queued: time on a run queue. "
                 "On CPU: time on a CPU. Beyond: times scheduled in beyond "
                 "the start. Start: its own times scheduled in and CPU time, "
                 "in the median run")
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
    called = {name: s for name, s in _called(document).items()
              if scenarios.of(name) and scenarios.of(name).SHARE}
    offers = [s for name, s in called.items()
              if scenarios.of(name).pinned(name)]
    whence = "the median over the pinned offers"
    if not offers:
        offers = [s for name, s in called.items()
                  if not scenarios.of(name).pinned(name)]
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
    return ([_probe_runs(name, scenario)]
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
    for kind in scenarios.kinds():
        records = {name: s for name, s in found.items()
                   if scenarios.of(name) is kind}
        for name in list(records):
            # A kind held against another is given the other's record.
            other = kind.held_against(name, found)
            if other:
                records[other] = found[other]
        line = kind.note(records) if records else None
        if line:
            add(line)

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
    for _, names, text in _warned(warnings):
        add(f"  warning: {names}: {text}")
    return "\n".join(lines)


def _warned(warnings):
    return warned.grouped([(None, w["about"], w["text"]) for w in warnings])


def markdown(document):
    """The result's tables in Markdown."""
    found = document["scenarios"]
    lines = [f"Quorvel {document.get('build', {}).get('version', '')} on "
             f"{described.headline(document.get('machine', {}))}"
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
    lines += [f"- {names}: {text}" for _, names, text in _warned(warnings)]
    return "\n".join(lines) + "\n"
