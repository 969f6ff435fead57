"""How far sessions lie apart: the noise a verdict between sessions must
allow for, learned from the sessions themselves.

A session's figure for a row is its centre (the geometric mean of its
rounds' medians).  Sessions of one setup (everything recorded that
changes a figure: setups.py) taken at different moments differ by more
than their rounds show: the machine's mood over minutes and hours, and
over boots, each of which places a kernel's code and data anew.  So a
session's log centre is its setup's level, plus its boot's, plus its
own, the last two drawn afresh each boot and each session:

    within a boot   sd_session: the spread of sessions about the mean of
                    their group in one boot, pooled over the groups: each
                    side's sessions compared (a side a group, whatever
                    its sessions' setups: what the two sides differ by
                    never counts as noise), and the history's other
                    sessions of each setup compared (a setup a group).
                    Each is learned for each row, with as many degrees
                    of freedom as the sessions give less one for each
                    group and boot.  A session of the history whose
                    runner warned, as it began, that the machine was busy
                    (other runnable threads: busy()) is left out of the
                    noise, and said: its spread is the other work's.  No
                    session is left out for where it lies: on this
                    machine's sessions, leaving out those too far from the
                    rest (Student's t, Bonferroni) doubled the share of
                    A/A rows called, as the sessions it left out lay where
                    a session compared may.
    between boots   sd_boot: from the groups that span two boots or
                    more, the machine's setups in the history and the
                    sides: a random-effects analysis of variance of
                    their sessions by boot (the boots' mean square less
                    the sessions' within them, over the sessions a boot
                    holds, n0; none below 0).

A comparison of side A with side B holds the difference of the sides'
mean log centres against

    se^2 = sd_boot^2 * K_boot + sd_session^2 * (1/n_A + 1/n_B)

where K_boot is the sum over the boots of (share of A's sessions in it -
share of B's)^2: 1/b_A + 1/b_B where each side has boots of its own and
spreads its sessions evenly over them, 0 where both sides were taken in
the same boots alike (a boot's own level then cancels).  Its degrees of
freedom are Satterthwaite's, from the mean squares that make it.  Where
the sides' boots differ and nothing in the history spans two boots, the
boots' spread is unknown and left out: the verdict says so."""

import collections
import math
import statistics

from runner.results import earlier
from runner.results import recording
from runner.results import result
from runner import stats
from runner.results import session_rows
from runner.results import described

# The boots' mean square is pooled with the sessions' where it lies no
# further above it than F's upper quarter.
POOL_BELOW = 0.25


def _pooled(groups):
    """(variance, degrees of freedom) of the values of each group about
    its own mean, pooled over the groups."""
    squares = sum((x - statistics.fmean(g)) ** 2 for g in groups if g
                  for x in g)
    df = sum(len(g) - 1 for g in groups if g)
    return (squares / df if df else 0.0), df


def spread(groups, sessions=None, first=None, last=None):
    """A row's noise from groups of its sessions' log centres, a group a
    setup (or a side) within one boot: {"sd", "df", "sessions", "first",
    "last", "left_out", "boot"}, sd the pooled standard deviation, first
    and last the span of time the sessions cover where known, no session
    left out and nothing known between boots."""
    variance, df = _pooled(groups)
    return {"sd": math.sqrt(variance), "df": df,
            "sessions": sum(len(g) for g in groups)
            if sessions is None else sessions,
            "first": first, "last": last, "left_out": [], "boot": None}


def within_sides(a_centres, b_centres, points=False):
    """The noise of the sessions compared alone, each side a group, of
    their levels (stats.level: in `points`, a behaviour's own values)."""
    return spread([[stats.level(c, points) for c in a_centres],
                   [stats.level(c, points) for c in b_centres]])


def busy(warnings):
    """Whether a session's warnings, [[about, text]] (or the result's
    [{"about", "text"}]), say its machine was busy as it began."""
    for warning in warnings or ():
        about, text = ((warning.get("about"), warning.get("text"))
                       if isinstance(warning, dict) else warning)
        if about == "machine" and described.BUSY in (text or ""):
            return True
    return False


def _by_boot(members):
    """[[log]] of (log, boot) pairs, a list a boot."""
    boots = collections.defaultdict(list)
    for log, boot in members:
        boots[boot].append(log)
    return list(boots.values())


def between_boots(groups):
    """The random-effects analysis of the groups ([(log, boot)] each)
    that span two boots or more: {"ms": the boots' mean square about
    their group's mean, "df", "n0": the sessions a boot holds, as the
    analysis weighs them, "within", "within_df": the sessions' mean
    square about their boot's mean (None, 0 where no boot holds two
    sessions), "sd": the boots' own spread, 0 where it does not rise above
    the sessions' (where their spread within a boot is not known, the
    spread of a boot's sessions' mean, theirs in it), "groups",
    "boots"}; None where no group spans two boots."""
    spanning = [_by_boot(g) for g in groups]
    spanning = [boots for boots in spanning if len(boots) >= 2]
    if not spanning:
        return None
    squares = weighted = 0.0
    df = sessions = 0
    for boots in spanning:
        values = [v for boot in boots for v in boot]
        mean = statistics.fmean(values)
        squares += sum(len(b) * (statistics.fmean(b) - mean) ** 2
                       for b in boots)
        df += len(boots) - 1
        sessions += len(values)
        weighted += sum(len(b) ** 2 for b in boots) / len(values)
    within, within_df = _pooled([b for boots in spanning for b in boots])
    ms = squares / df
    n0 = (sessions - weighted) / df
    if within_df == 0:
        within = None
    return {"ms": ms, "df": df, "n0": n0, "within": within,
            "within_df": within_df,
            "sd": math.sqrt(max(0.0, (ms - (within or 0.0)) / n0)),
            "groups": len(spanning), "boots": df + len(spanning)}


def estimate(held, sides, others=(), left_out=(), rounds=()):
    """A row's noise (spread()'s, with "left_out" the ids of the
    history's sessions left out, `left_out`, "boot" the analysis
    between boots or None, and "rounds" typical()'s of `rounds`) from its
    sessions, each (id, log centre, boot, started): `held`, the history's
    other sessions of each setup compared, a list a setup; `sides`, each
    side's sessions compared; `others`, the machine's other setups in the
    history that span two boots or more; `rounds`, the held sessions' own
    (variance, df) from their rounds (stats.centre_variance)."""
    cells = [cell for group in list(held) + list(sides)
             for cell in _by_boot([(log, boot) for _, log, boot, _ in group])]
    times = [started for group in list(held) + list(sides)
             for _, _, _, started in group if started]
    row_noise = spread(cells, sessions=sum(len(c) for c in cells),
                       first=min(times, default=None),
                       last=max(times, default=None))
    row_noise["left_out"] = list(left_out)
    row_noise["rounds"] = typical(rounds)
    row_noise["boot"] = between_boots(
        [[(log, boot) for _, log, boot, _ in group]
         for group in list(held) + list(sides) + list(others)])
    return row_noise


def boot_weight(a_boots, b_boots):
    """K_boot of two sides, each given as its sessions' boots."""
    a, b = collections.Counter(a_boots), collections.Counter(b_boots)
    return sum((a[k] / len(a_boots) - b[k] / len(b_boots)) ** 2
               for k in set(a) | set(b))


def standard_error(row_noise, a_boots, b_boots):
    """(se, df, boots) of the difference of two sides' mean log centres
    with the noise `row_noise`, the sides given as their sessions' boots:
    boots is "none" where the sides' boots cancel, "known" where the
    spread between boots is in se, "unknown" where it could not be.  se
    and df are None where the noise cannot give them."""
    n_a, n_b = len(a_boots), len(b_boots)
    k_session = 1 / n_a + 1 / n_b
    ms_session, df_session = row_noise["sd"] ** 2, row_noise["df"]
    k_boot = boot_weight(a_boots, b_boots)
    boot = row_noise.get("boot")
    if k_boot < 1e-12 or boot is None:
        how = "none" if k_boot < 1e-12 else "unknown"
        if df_session < 1:
            return None, None, how
        return math.sqrt(ms_session * k_session), df_session, how
    # se^2 = k_boot sd_boot^2 + k_session sd_session^2, with sd_boot^2 =
    # (ms - within) / n0: c ms + (k_session - c) within, c = k_boot / n0,
    # each mean square with its own degrees of freedom (Satterthwaite).
    c = k_boot / boot["n0"]
    if boot["within_df"] > 0:
        within = (boot["within"], boot["within_df"])
    elif df_session > 0:
        within = (ms_session, df_session)
    else:
        within = None
    if within is not None and stats.f_above(
            boot["ms"] / within[0] if within[0] else math.inf, boot["df"],
            within[1]) >= POOL_BELOW:
        # The boots lie no further apart than their sessions would: the
        # two mean squares are one spread of sessions, pooled (Bozivich,
        # Bancroft and Hartley's "sometimes pool"; always leaving the
        # boots' in would make the interval wider than its confidence).
        if df_session < 1:
            ms_session, df_session = within
        pooled = ((boot["ms"] * boot["df"] + ms_session * df_session)
                  / (boot["df"] + df_session))
        return (math.sqrt(pooled * k_session), boot["df"] + df_session,
                "known")
    terms = [(c * boot["ms"], boot["df"])]
    if within is None:
        # No boot held two sessions: the sessions' own spread is in the
        # boots', and where it weighs less than there (each session a boot
        # of its own, or more of them a boot), leaving its share out is
        # the wider interval.
        if k_session - c > 1e-12:
            return None, None, "known"
    elif boot["within_df"] > 0 and df_session > 0:
        terms += [(-c * within[0], within[1]),
                  (k_session * ms_session, df_session)]
    else:
        terms += [((k_session - c) * within[0], within[1])]
    se2 = sum(value for value, _ in terms)
    if se2 <= 0:
        # Sessions that agree exactly in every boot (a wait of whole
        # ticks, say): no spread, so no interval (judge()).
        return 0.0, sum(df for _, df in terms), "known"
    df = se2 ** 2 / sum(value ** 2 / df for value, df in terms)
    return math.sqrt(se2), df, "known"


def ratio(a_centres, b_centres, row_noise, confidence, a_boots=None,
          b_boots=None, own=None, points=False):
    """B against A from the sessions' centres: (ratio of the sides'
    geometric means, low, high) at `confidence` with the noise
    `row_noise`, the sides' sessions' boots given where known, and their
    own rounds' variance (`own`, judge()'s); in `points` (a behaviour),
    (the difference of the sides' means, low, high).  No interval (None,
    None) where it has no degrees of freedom or its spread is 0 (sessions
    that agree exactly)."""
    judged = judge(a_centres, b_centres, row_noise, a_boots, b_boots, own,
                   points)
    difference = judged["difference"]
    found = stats.from_level(difference, points)
    if judged["se"] is None or judged["df"] < 1:
        return found, None, None
    half = stats.t_quantile((1 + confidence) / 2, judged["df"]) * judged["se"]
    return (found, stats.from_level(difference - half, points),
            stats.from_level(difference + half, points))


def judge(a_centres, b_centres, row_noise, a_boots=None, b_boots=None,
          own=None, points=False):
    """{"difference": of the sides' mean levels (log centres; in `points`,
    the centres themselves), "se", "df", "p": two-sided, "boots":
    standard_error()'s} of B against A with the noise `row_noise`; df None
    where the noise gives none, se and p None too where its spread is 0
    (sessions that agree exactly).  `own`, where given, is each side's
    sessions' own (variance of the level of the centre, its degrees of
    freedom) from their rounds, or None (own_variance())."""
    a = [stats.level(c, points) for c in a_centres]
    b = [stats.level(c, points) for c in b_centres]
    difference = statistics.fmean(b) - statistics.fmean(a)
    se, df, boots = standard_error(row_noise, a_boots or [None] * len(a),
                                   b_boots or [None] * len(b))
    if se and own:
        se, df = own_variance(se, df, row_noise, own)
    judged = {"difference": difference, "se": None, "df": df, "p": None,
              "boots": boots}
    if se:
        judged.update(se=se, p=stats.p_value(difference, se, df,
                                             points=points))
    return judged


def typical(rounds):
    """(variance, df) of a session's centre as its rounds know it, pooled
    over sessions whose own are `rounds` ([(variance, df) or None]); None
    where none has any."""
    known = [r for r in rounds if r and r[1] >= 1]
    df = sum(d for _, d in known)
    if not df:
        return None
    return sum(v * d for v, d in known) / df, df


# A session compared whose rounds spread this far beyond the history's
# sessions' (P of F below it) has gone astray in a round.
ASTRAY = 0.01


def own_variance(se, df, row_noise, own):
    """(se, df) of the difference of the sides' mean log centres, where a
    session compared went astray in its rounds: one round far off moved
    its centre, and its rounds spread far more than the history's
    sessions' do (F beyond ASTRAY, against row_noise's "rounds").  The
    spread between the history's sessions cannot say how far such a
    session lies from its own level; the excess of its rounds' variance
    over the typical is added to se^2, with its degrees of freedom
    (Satterthwaite).  `own` is ([a's], [b's]), each a session's (variance,
    df) from its rounds or None."""
    usual = row_noise.get("rounds")
    if not usual:
        return se, df
    terms = [(se * se, df)]
    for side in own:
        for known in side:
            if not known or known[1] < 1 or known[0] <= usual[0]:
                continue
            if stats.f_above(known[0] / usual[0] if usual[0] else math.inf,
                             known[1], usual[1]) < ASTRAY:
                terms.append(((known[0] - usual[0]) / len(side) ** 2,
                              known[1]))
    if len(terms) == 1:
        return se, df
    se2 = sum(value for value, _ in terms)
    return (math.sqrt(se2),
            se2 ** 2 / sum(value ** 2 / d for value, d in terms))


def rounds_of(units, points=False):
    """A session's own (variance of the level of its centre, df) from its
    rounds, or None where its units give no centre."""
    if recording.centre(units, result.BEHAVIOUR if points else None) is None:
        return None
    return stats.centre_variance(units, points)


def centres(series):
    """{row: centre} of a plain session's rows (result.series()) whose
    units give one."""
    found = {row: recording.centre(units, kind)
             for row, (_, kind, units) in series.items()}
    return {row: centre for row, centre in found.items()
            if centre is not None}


def _boot(document, recorded=None):
    return ((recorded or {}).get("boot")
            or (document.get("machine") or {}).get("boot_id") or "")


def learned(store, sides):
    """{row: noise} for the rows of the sessions compared, from the history
    `store` (an open history.History, or None) and the sessions
    themselves: `sides` is [[(path, document)]] (estimate()).  A row's
    noise is learned from the history's sessions that measured it as a
    session compared did (session_rows.row_setup), whatever else they
    took.  Also returns the history's sessions some row's noise rests on
    by their sessions' setups, {setup: [rows of the sessions table]}, with
    every setup compared (none where the history holds no session of it),
    each side's sessions' setups, [{setup}], and each side's sessions'
    boots, [[boot]]."""
    compared = {}
    recorded = {}
    documents = [d for side in sides for _, d in side]
    if store is not None:
        recorded = {row["id"]: row for row in store.sessions(
            ids=[earlier.session_id(d) for d in documents])}
    of_sides, boots, side_members = [], [], []
    held_points = {}
    row_setups = collections.defaultdict(set)  # row: the setups compared
    for side in sides:
        here, members, side_boots = set(), [], []
        for _, document in side:
            sid = earlier.session_id(document)
            row = recorded.get(sid) or recording.describe_session(document)
            here.add(session_rows.setup(row))
            started = row.get("started") or (
                document.get("session") or {}).get("start")
            boot = _boot(document, row)
            side_boots.append(boot)
            series = result.series(document)
            held_points.update((name, result.points(kind))
                               for name, (_, kind, _) in series.items())
            for name in series:
                row_setups[name].add(session_rows.row_setup(row, name))
            members.append((sid, centres(series), boot, started))
            compared[sid] = True
        of_sides.append(here)
        boots.append(side_boots)
        side_members.append(members)
    held = {}
    history_rows, left_out = [], []
    stored = {}
    if store is not None:
        machines = {setup[0] for setups_ in of_sides for setup in setups_}
        for key in sorted(machines):
            rows = [row for row in store.sessions(machine=key)
                    if session_rows.whole(row) and row["id"] not in compared]
            left_out += [row["id"] for row in rows
                         if busy(session_rows.warnings_of(row))]
            history_rows += [row for row in rows if row["id"] not in left_out]
        stored = store.centres([r["id"] for r in history_rows], units=True)

    def of_row(groups, name):
        return [[(sid, stats.level(rows[name], held_points[name]), boot,
                  started)
                 for sid, rows, boot, started in group if name in rows]
                for group in groups]
    names = {name for group in side_members for _, rows, _, _ in group
             for name in rows}
    noise = {}
    for name in names:
        by_setup = collections.defaultdict(list)
        for r in history_rows:
            if name in stored.get(r["id"], {}):
                by_setup[session_rows.row_setup(r, name)].append(r)
        held_members, other_members, rounds_ = [], [], []
        for setup, rows_ in by_setup.items():
            members = [(r["id"], {name: stored[r["id"]][name][2]},
                        r["boot"], r["started"]) for r in rows_]
            if setup in row_setups[name]:
                held.update((r["id"], r) for r in rows_)
                held_members.append(members)
                rounds_ += [rounds_of(stored[r["id"]][name][3],
                                      held_points[name]) for r in rows_]
            elif len({r["boot"] for r in rows_}) >= 2:
                other_members.append(members)
        noise[name] = estimate(
            [g for g in of_row(held_members, name) if g],
            of_row(side_members, name),
            [g for g in of_row(other_members, name) if g], left_out, rounds_)
    by_session_setup = {setup: [] for setups_ in of_sides
                        for setup in setups_}
    for r in held.values():
        by_session_setup.setdefault(session_rows.setup(r), []).append(r)
    return noise, by_session_setup, of_sides, boots


def of_machine(store, machine_key, label=None):
    """{row: noise} of a machine's whole sessions in the history `store`
    (of one label, or all), each row's setups' (session_rows.row_setup)
    about their own mean within each boot, and between boots where a setup
    spans two or more, with the sessions' setups it rests on: ({row:
    noise}, {setup: sessions})."""
    sessions = [row for row in store.sessions(machine=machine_key,
                                              label=label)
                if session_rows.whole(row)]
    left_out = [row["id"] for row in sessions
                if busy(session_rows.warnings_of(row))]
    sessions = [row for row in sessions if row["id"] not in left_out]
    setups_ = {}
    for row in sessions:
        setups_.setdefault(session_rows.setup(row), []).append(row)
    stored = store.centres([row["id"] for row in sessions])
    noise = {}
    for name in sorted({n for rows in stored.values() for n in rows}):
        def level(found):
            return stats.level(found[2], result.points(found[0]))
        by_setup = collections.defaultdict(list)
        for r in sessions:
            if name in stored[r["id"]]:
                by_setup[session_rows.row_setup(r, name)].append(
                    (r["id"], level(stored[r["id"]][name]), r["boot"],
                     r["started"]))
        noise[name] = estimate(list(by_setup.values()), [], (), left_out)
    return noise, setups_


# The power a change must be found with, for the table of what sessions
# a side can tell: four times in five.
POWER = 0.8


def detectable(row_noise, sessions, confidence=0.99, power=POWER,
               boots=None):
    """The smallest change, a share, that `sessions` a side find `power`
    of the time with the noise `row_noise` at `confidence`: all in one boot
    (the boots' own levels cancel), or spread over `boots` boots a side
    of their own; None without degrees of freedom, or across boots where
    the spread between them is unknown."""
    if boots is None:
        if row_noise["df"] < 1:
            return None
        se, df = (row_noise["sd"] * math.sqrt(2 / sessions),
                  row_noise["df"])
    else:
        if row_noise.get("boot") is None:
            return None
        per = [f"{k}" for k in range(boots) for _ in range(sessions // boots)]
        se, df, _ = standard_error(row_noise, ["a" + k for k in per],
                                   ["b" + k for k in per])
        if se is None:
            return None
    return math.expm1(stats.noncentrality(power, confidence, df) * se)
