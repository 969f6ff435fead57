"""A result of the runner as text for the terminal, and as Markdown tables
ready to paste into an issue or a README.  Either shows only the sections
the result holds (a run of some scenarios holds only theirs)."""

import statistics

import machine
import probe as probing


def human(ns):
    """A time in nanoseconds, in the unit that keeps it short."""
    if ns < 1e4:
        return f"{ns:.0f} ns"
    if ns < 1e6:
        return f"{ns / 1e3:.1f} µs"
    return f"{ns / 1e6:.2f} ms"


NAME_WIDTH = 22


def short(x):
    """A ratio in at most six characters."""
    if x >= 1000:
        return f"{x:.0e}".replace("+0", "+")
    return f"{x:.{3 if x < 10 else 1 if x < 100 else 0}f}"


def ratio_interval(low, high):
    return "-" if low is None else f"[{short(low)}, {short(high)}]"


def figure(x):
    """A median in the table of a comparison."""
    return f"{x:.1f}" if x < 1e7 else f"{x:.3g}"


def ratio_header(a, b):
    """The header of a table of B against A."""
    return (f"{'scenario':{NAME_WIDTH}} {'unit':16} {a + ' median':>11} "
            f"{b + ' median':>11} {b + '/' + a:>8} {'95% interval':>16}  "
            "verdict")


def ratio_line(name, unit, a, b, ratio, low, high, verdict):
    """A row of that table: both medians, B/A with its interval, the
    verdict."""
    return (f"{name:{NAME_WIDTH}} {unit:16} {figure(a):>11} {figure(b):>11} "
            f"{short(ratio):>8} {ratio_interval(low, high):>16}  {verdict}")


def _interval(summary):
    if summary["median_low"] is None:
        return "-"
    return f"[{summary['median_low']:.1f}, {summary['median_high']:.1f}]"


def _probed(results):
    return {name: s for name, s in results["scenarios"].items()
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


def _placement_note(results):
    """What a "-" in the probe's table means, where there is one."""
    if not any(s["probe"]["summary"][f] is None
               for s in _probed(results).values()
               for f in probing.PERCENTILES):
        return None
    needs = "; ".join(f"{f}: {probing.needed(f):,}" for f in
                      ("p99", "p99.9", "p99.99"))
    return (f"a percentile needs {probing.MIN_BEYOND} yields at or beyond it "
            f"in every run ({needs} yields); - where the runs had fewer")


def _tick_note(results):
    tick = max((s["probe"]["summary"]["tick_ns"]
                for s in _probed(results).values()), default=1)
    if tick <= 1:
        return None
    return (f"the counter ticks every {tick} ns, so every interval is "
            "a whole number of ticks")


def _checks(results):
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

    if "fidelity" in results:
        pair(results["fidelity"], "idle processor")
    if "competitor" in results:
        pair(results["competitor"],
             f"with a busy process on CPU {results['competitor']['cpu']}")
    c = results.get("cold_start")
    if c:
        rows.append(("Quorvel 0 reports 0.000000 s",
                     f"{c['zero_reported_zero']} of {c['zero_runs']} runs"))
        # The comparison the runner judges by: under Wine, a fresh process's
        # first yields cost about twice its steady ones, in the bare loop
        # as in Quorvel.
        if "wine" in results.get("platform", ""):
            rows.append((
                "Quorvel 10 against the reference's ten in a fresh process",
                f"{c['ten_median_ns'] / c['reference_ten_median_ns']:.2f}"
                f" ({c['ten_median_ns']:.0f} against "
                f"{c['reference_ten_median_ns']:.0f} ns)"))
        else:
            rows.append(("Quorvel 10 against ten steady yields",
                         f"{c['ten_ratio']:.2f} ({c['ten_median_ns']:.0f} "
                         f"against {c['ten_steady_ns']:.0f} ns)"))
    k = results.get("clock")
    if k:
        rows.append(("GetTimeSeconds() / clock_gettime(), median ns a reading",
                     f"{k['ratio']:.3f} ({k['GetTimeSeconds_ns']:.1f} against "
                     f"{k['clock_gettime_ns']:.1f} ns)"))
    p = results.get("process")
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


def text(results):
    lines = []
    add = lines.append
    found = results["scenarios"]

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

    probed = _probed(results)
    if probed:
        add("one yield, from the probe: the median over its runs of each "
            "figure; floor: the probe's two reads alone")
        add(f"  {'':15} {'runs':>8}"
            + "".join(f" {f:>9}" for f in probing.FIGURES)
            + f" {'mean':>9} {'floor':>6}  {RATIO_HEADER}")
        for name, s in probed.items():
            p = s["probe"]["summary"]
            add(f"  {name:15} {_probe_runs(s):>8}"
                + "".join(f" {_time(p[f]):>9}" for f in probing.FIGURES)
                + f" {human(p['mean']):>9} {human(p['floor_mean']):>6}  "
                f"{_ratio(p)}")
        for note in (_placement_note(results), _tick_note(results)):
            if note:
                add(f"  {note}")

    rows = _checks(results)
    if rows:
        add("checks of fidelity")
        for check, figure in rows:
            add(f"  {check}: {figure}")
    warnings = results.get("warnings", [])
    add(f"warnings: {len(warnings) or 'none'}")
    for w in warnings:
        add(f"  warning: {w['about']}: {w['text']}")
    return "\n".join(lines)


def _row(cells):
    return "| " + " | ".join(str(c) for c in cells) + " |"


def _table(header, rows):
    return [_row(header), _row(["---"] * len(header))] + [
        _row(r) for r in rows]


def markdown(results):
    """The result's tables in Markdown."""
    found = results["scenarios"]
    lines = [f"Quorvel {results.get('build', {}).get('version', '')} on "
             f"{machine.headline(results.get('machine', {}))}"
             + (", under Wine" if "wine" in results.get("platform", "")
                else "") + ".", ""]
    lines += _table(
        ["scenario", "unit", "runs", "min", "median", "max", "CV",
         "95% interval of the median"],
        [[name, s["unit"], s["summary"]["runs"],
          f"{s['summary']['min']:.1f}", f"{s['summary']['median']:.1f}",
          f"{s['summary']['max']:.1f}", f"{s['summary']['cv']:.1%}",
          _interval(s["summary"])] for name, s in found.items()])
    probed = _probed(results)
    if probed:
        lines += ["", "One yield, from the probe (median over its runs; "
                  "floor: its two counter reads alone):", ""]
        lines += _table(
            ["scenario", "runs"] + list(probing.FIGURES)
            + ["mean", "floor", RATIO_HEADER],
            [[name, _probe_runs(s)]
             + [_time(s["probe"]["summary"][f]) for f in probing.FIGURES]
             + [human(s["probe"]["summary"]["mean"]),
                human(s["probe"]["summary"]["floor_mean"]),
                _ratio(s["probe"]["summary"])]
             for name, s in probed.items()])
        note = _placement_note(results)
        if note:
            lines += ["", note[0].upper() + note[1:] + "."]
        note = _tick_note(results)
        if note:
            lines += ["", f"Under this platform {note}."]
    rows = _checks(results)
    if rows:
        lines += ["", "Checks of fidelity:", ""]
        lines += _table(["check", "figure"], rows)
    warnings = results.get("warnings", [])
    lines += ["", f"Warnings: {len(warnings) or 'none'}."]
    lines += [f"- {w['about']}: {w['text']}" for w in warnings]
    return "\n".join(lines) + "\n"


def _side(given):
    wrap = f"wrap {given['wrap']}" if given["wrap"] else "no wrap"
    setup = f"setup {given['setup']}" if given["setup"] else "no setup"
    return f"build {given['build']}, {wrap}, {setup}"


def _ab_head(results):
    """The lines above an A/B table: the sides, how the turns went, and
    whether the run ended early."""
    sides = results["sides"]
    lines = [f"{side}: {_side(given)}" for side, given in sides.items()]
    if sides["A"] == sides["B"] or (
            {k: v for k, v in sides["A"].items() if k != "build_info"}
            == {k: v for k, v in sides["B"].items() if k != "build_info"}):
        lines.append("A and B are the same: an A/A run, which should find "
                     "no difference")
    pairs = sum(len(s["pairs"]) for s in results["scenarios"].values())
    lines.append(
        f"{results['session']['rounds']} rounds; in each, every scenario's "
        "turns in pairs, A and B taking turns to go first; each interval "
        f"comes from the pairs' B/A ({pairs} pair{'s' if pairs != 1 else ''}"
        " of Quorvel's runs in all), so no allowance for sessions is "
        "needed")
    if results.get("restore"):
        lines.append(f"restored with {results['restore']}")
    if results.get("ended"):
        lines.append(f"ended early: {results['ended']}: the table holds the "
                     "pairs taken until then")
    return lines


def ab_text(results):
    """An A/B result for the terminal."""
    lines = _ab_head(results) + [""]
    rows = results["table"]
    if rows:
        lines.append(ratio_header("A", "B"))
        for r in rows:
            if r["ratio"] is None:
                lines.append(f"{r['row']:{NAME_WIDTH}} {r['verdict']}")
            else:
                lines.append(ratio_line(r["row"], r["unit"], r["A"], r["B"],
                                        r["ratio"], r["low"], r["high"],
                                        r["verdict"]))
    else:
        lines.append("no pair was taken")
    warnings = results.get("warnings", [])
    lines.append(f"warnings: {len(warnings) or 'none'}")
    lines += [f"  warning: {w['about']}: {w['text']}" for w in warnings]
    return "\n".join(lines)


def ab_markdown(results):
    """An A/B result in Markdown."""
    lines = [f"Quorvel A/B on {machine.headline(results.get('machine', {}))}"
             + (", under Wine" if "wine" in results.get("platform", "")
                else "") + ".", ""]
    lines += [f"- {line}" for line in _ab_head(results)] + [""]
    lines += _table(
        ["scenario", "unit", "pairs", "A median", "B median", "B/A",
         "95% interval", "verdict"],
        [[r["row"], r["unit"], r["pairs"]]
         + (["-"] * 4 if r["ratio"] is None else
            [figure(r["A"]), figure(r["B"]), short(r["ratio"]),
             ratio_interval(r["low"], r["high"])]) + [r["verdict"]]
         for r in results["table"]])
    warnings = results.get("warnings", [])
    lines += ["", f"Warnings: {len(warnings) or 'none'}."]
    lines += [f"- {w['about']}: {w['text']}" for w in warnings]
    return "\n".join(lines) + "\n"
