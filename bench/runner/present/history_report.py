"""The history's results as text for the terminal (and a series as
Markdown): a machine's sessions, the machines, how far a machine's
sessions lie apart (history noise), its series and their change points
(history series), and what A/A sessions say of bands and of every shape
of comparison (bands)."""

import functools

from runner import place
from runner.verdict import changepoints
from runner.formatting import (NAME_WIDTH, amount, amount_interval, centre,
                               figure, percent, spread, table, when)
from runner.results import result


def bands_text(found, judged, sessions, target):
    """The session bands from A/A sessions, a line a kind of row, and how
    to use them."""
    lines = [f"{sessions} sessions, every pair compared on every row with "
             "the rounds as units; for each kind of row how far its centres "
             "spread from session to session (the sd of their logarithms; "
             "of a row of behaviour, of the centres themselves, in points), "
             "and the band that calls no more than "
             f"{target:.0%} of its rows",
             f"  {'kind':12} {'spread':>7} {'rows':>6} {'called':>7} "
             f"{'band':>6} {'called':>7}  between single sessions"]
    for kind, entry in found.items():
        points = result.points(kind)
        band = ("-" if entry["band"] is None
                else f"{entry['band'] * 100:g} pt" if points
                else f"{entry['band']:.0%}")
        at = ("-" if entry["called_at_band"] is None
              else str(entry["called_at_band"]))
        spread = ("-" if entry["spread"] is None
                  else f"{entry['spread'] * 100:.1f} pt" if points
                  else f"{entry['spread']:.1%}")
        use = ("judged" if judged[kind] is not None else
               "described only: no band calls so few"
               if entry["band"] is None else
               "described only: no steadier than Quorvel's own figure")
        lines.append(f"  {kind:12} {spread:>7} {entry['rows']:6} "
                     f"{entry['called']:7} {band:>6} {at:>7}  {use}")
    options = " ".join(
        f"--session-noise {kind}="
        f"{'none' if band is None else f'{band:g}' if result.points(kind) else f'{band:.0%}'}"
        for kind, band in judged.items())
    lines.append(f"to compare single sessions of this machine by them: "
                 f"{place.program()} compare {options} OLD.json NEW.json")
    return "\n".join(lines)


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


def p_words(p):
    """A change point's p, said as what it is: at the floor of the
    draws, no more than that ("p ≤ 0.001")."""
    if p <= changepoints.P_FLOOR * (1 + 1e-9):
        return f"p ≤ {changepoints.P_FLOOR:.3f}"
    return f"p {p:.3f}"


def series_text(found, shown_rows):
    """A machine's series: a line on the sessions, the headline of each
    change, a line for each row (its sessions, spread, smallest change and
    change points), and the sessions of the rows in `shown_rows` (each
    session a line, the change points between them)."""
    sessions = found["sessions"]
    lines = [f"machine {found['machine']}: {len(sessions)} whole sessions"
             + (f", {when(sessions[0]['started'])} to "
                f"{when(sessions[-1]['started'])} UTC" if sessions else "")]
    if not sessions:
        return "\n".join(lines)
    lines.append(
        "change points: a change of mean, a step or a step undone (a bump), "
        f"tested against {changepoints.DRAWS} draws of the row's own slow "
        "moods (an AR(1) model of no change, seeded by the row; p's floor "
        f"{changepoints.P_FLOOR:.3f}), p < {changepoints.SIGNIFICANCE}, "
        f"{changepoints.MIN_SEGMENT} sessions a segment at least, and at "
        f"least the row's smallest change ({changepoints.SMALLEST:g} times "
        "its spread); spread: about each segment's mean; sizes with their "
        "95% intervals")
    headlines = [c["headline"] for row in found["rows"].values()
                 for c in row["changes"]]
    unknowns = [(name, row["unknown"]) for name, row in found["rows"].items()
                if row["unknown"]]
    lines.append(f"changes: {len(headlines) or 'none'}")
    lines += [f"  {h}" for h in headlines]
    for name, u in unknowns:
        moved = (spread(u["size"], found["rows"][name]["unit"], True)
                 if result.points(found["rows"][name]["kind"])
                 else percent(u["size"] + 1))
        lines.append(f"  {name}: unknown: the last {u['sessions']} "
                     f"session{'s' if u['sessions'] != 1 else ''} moved by "
                     f"{moved} after "
                     f"{u['after']['label'] or u['after']['id'][:8]}: take "
                     f"{u['more']} more session{'s' if u['more'] != 1 else ''}"
                     " to tell")
    lines.append(f"  {'row':{NAME_WIDTH}} {'unit':16} {'sessions':>8} "
                 f"{'spread':>7} {'smallest':>8}  change points")
    for name, row in found["rows"].items():
        behaviour = result.points(row["kind"])
        points = ", ".join(
            f"{amount(c)} after "
            f"{c['before']['label'] or c['before']['id'][:8]}"
            f" ({p_words(c['p'])})" for c in row["changes"]) or "none"
        if row["unknown"]:
            points += "; unknown at the end"
        lines.append(f"  {name:{NAME_WIDTH}} {row['unit'] or '':16} "
                     f"{len(row['points']):8} "
                     f"{spread(row['spread'], row['unit'], behaviour):>7} "
                     f"{spread(row['smallest'], row['unit'], behaviour):>8}"
                     f"  {points}")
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
                interval = amount_interval(change)
                lines.append(f"  -- {amount(change)} "
                             + (f"{interval} " if interval else "")
                             + f"({p_words(change['p'])})")
            shown = functools.partial(centre, unit=row["unit"],
                                      points=result.points(row["kind"]))
            interval = ("" if point["low"] is None else
                        f"[{shown(point['low'])}, {shown(point['high'])}]")
            lines.append(f"  {when(point['started'])}  "
                         f"{point['session'][:8]}  "
                         f"{shown(point['centre']):>11} {interval:24} "
                         f"{point['label'] or '-'}")
    return "\n".join(lines)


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
                     amount(c), amount_interval(c) or "-",
                     f"{spread(c['spread_before'], c['unit'], 'difference' in c)}"
                     f" / {spread(c['spread_after'], c['unit'], 'difference' in c)}",
                     p_words(c["p"])[2:], c["whose"] or "-",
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
        if any(result.BEHAVIOUR in tally[how]["kinds"]
               for how in SHAPES_HOW):
            lines.append(
                f"  {'':5} {'':>8}  comparisons that called a row of "
                "behaviour: " + ", ".join(
                    f"{words} {_rate(tally[how].get('behaviour', 0), tally['comparisons'])}"
                    for how, words in SHAPES_HOW.items()))
    return "\n".join(lines)


def noise_text(found, setups, machine_key, sizes, detectable,
               boot_sizes=()):
    """A machine's noise between sessions, row by row, within a boot and
    between boots, and the change that so many sessions a side find four
    times in five: in one boot, and over so many boots a side."""
    sessions = sum(len(rows) for rows in setups.values())
    started = sorted(r["started"] for rows in setups.values() for r in rows)
    # A session of an earlier format recorded no boot: it is counted in
    # none.
    boots = {r["boot"] for rows in setups.values() for r in rows
             if r["boot"]}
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
    for name, noise in found.items():
        cells = []
        for n in sizes:
            change = detectable(noise, n)
            cells.append("-" if change is None else f"{change:.1%}")
        for b in boot_sizes:
            change = detectable(noise, 2 * b, b)
            cells.append("-" if change is None else f"{change:.1%}")
        boot = ("-" if noise.get("boot") is None
                else f"{noise['boot']['sd']:.1%}")
        lines.append(f"  {name:{NAME_WIDTH}} {noise['sd']:7.1%} "
                     f"{noise['df']:3} {boot:>7}"
                     + "".join(f" {c:>9}" for c in cells))
    left_out = sorted({s for noise in found.values()
                       for s in noise.get("left_out") or ()})
    if left_out:
        lines.append("  left out, their runners having warned that the "
                     "machine was busy as they began: "
                     + ", ".join(s[:8] for s in left_out))
    return "\n".join(lines)


def other_machines(machines, key):
    """What a history holds where the machine asked for has no session:
    its machines, a line each, and how to choose one."""
    others = [m for m in machines if m["id"] != key and m["sessions"]]
    if not others:
        return "the history holds no session of any machine"
    lines = [f"the history holds no session of machine {key}, and "
             f"{len(others)} other machine{'s' if len(others) != 1 else ''}"
             "; choose one with --machine KEY:"]
    lines += [f"  {m['id']:16} {m['sessions']:5} sessions  "
              f"{when(m['first'])} to {when(m['last'])}  "
              f"{m['hostname'] or '-'}, {m['cpu_model'] or '-'}"
              for m in others]
    return "\n".join(lines)
