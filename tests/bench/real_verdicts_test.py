"""compare on real sessions of one machine (fixtures/amd_*: whole runs of
the AMD machine of docs/index.md), the path a user takes first:
run, change something, run, compare, with no label.  A change is never
hidden as noise: the doubled switch and a quarter of a yield between
single unlabelled sessions are called; a boot option or a library put in
front is a setup of its own, in "what differs" and in the noise; slowed
sessions in the history leave the A/A sessions' noise as it was.  And
what the first line says: the gist, by scenario, and whose."""

import copy
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.join(HERE, "..", "..", "bench")
FIXTURES = os.path.join(HERE, "fixtures")
sys.path.insert(0, BENCH)
from runner.verdict import compare  # noqa: E402
from runner.present import compare_report  # noqa: E402
from runner.present import headlines  # noqa: E402
from runner.storage import history  # noqa: E402
from runner.verdict import noise  # noqa: E402
from runner.results import recording  # noqa: E402
from runner.results import setups  # noqa: E402
import standins  # noqa: E402,F401  (the tests' own history)
from runner.results import session_rows

RUN_PY = os.path.join(BENCH, "run.py")
BASES = [f"amd_base{k}.json" for k in range(1, 6)]
SLOWING = ("LD_PRELOAD=/usr/lib/quorvel/libslow_yield.so "
           "SLOW_YIELD_NS=300 ")


def fixture(name, label=None):
    """A fixture's document, unlabelled unless given a label."""
    with open(os.path.join(FIXTURES, name)) as f:
        document = json.load(f)
    document["label"] = label
    return document


def variant(document, tag, change):
    """A copy of a session as another session: its own id, `change`
    applied to it."""
    found = copy.deepcopy(document)
    found["session"]["id"] = f"{document['session']['id'][:24]}{tag:>08}"
    change(found)
    return found


def doubled_switch(document):
    for run in document["scenarios"]["switch"]["runs"]:
        run["value"] *= 2


def verdicts(comparison):
    return {row["row"]: row["cells"][0]["verdict"]
            for row in comparison["rows"]
            if isinstance(row["cells"][0], dict)}


class Folder(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name

    def history(self, documents, name="history.sqlite"):
        """A history of the documents: an open one, closed at the end."""
        path = os.path.join(self.folder, name)
        with history.connect(path, write=True) as store:
            for document in documents:
                store.record(document)
        opened = history.connect(path)
        self.addCleanup(opened.close)
        return opened

    def write(self, name, document):
        path = os.path.join(self.folder, name)
        with open(path, "w") as f:
            json.dump(document, f)
        return path


class HiddenChangesTest(Folder):
    def test_a_doubled_switch_is_called_slower(self):
        # One whole run and a copy of it with the switch's runs doubled,
        # the history holding four more sessions of the same setup: the
        # two sides are two groups, whatever they recorded alike.
        base = fixture(BASES[0])
        doubled = variant(base, "dbl", doubled_switch)
        store = self.history([fixture(name) for name in BASES[1:]])
        found = compare.comparison([[("a", base)], [("b", doubled)]], store)
        self.assertEqual(verdicts(found)["switch"], "slower")
        switch = next(row for row in found["rows"] if row["row"] == "switch")
        self.assertAlmostEqual(switch["cells"][0]["ratio"], 2.0, places=6)
        text = compare_report.text(found)
        self.assertIn("NEW nothing recorded differs", text)
        self.assertIn("the switch +100% a yield", text.splitlines()[0])

    def test_a_quarter_of_a_yield_between_single_unlabelled_sessions(self):
        # The slowing library at 300 ns, about a quarter of a yield: both
        # pinned offers called on their yield in null calls, with a
        # history and without one.
        base = fixture(BASES[0])
        slowed = fixture("amd_slow300.json")
        for store in (None, self.history([fixture(n) for n in BASES[1:]])):
            with self.subTest(history=store is not None):
                found = verdicts(compare.comparison(
                    [[("a", base)], [("b", slowed)]], store))
                for row in ("offer.cpu0/calls", "offer.cpu1/calls"):
                    self.assertEqual(found[row], "slower", row)

    def test_a_boot_option_or_a_library_in_front_is_a_setup_of_its_own(self):
        base = fixture(BASES[1])

        def boot_option(document):
            document["machine"]["cmdline"] += " mitigations=off"

        def preloaded(document):
            document["command"] = SLOWING + document["command"]
        others = {"boot option": (variant(base, "boot", boot_option),
                                  "machine.cmdline: "),
                  "library": (variant(base, "lib", preloaded),
                              "environment.LD_PRELOAD: (none) -> /")}
        for name, (other, said) in others.items():
            with self.subTest(name):
                self.assertNotEqual(setups.key(other), setups.key(base))
                text = compare_report.text(compare.comparison(
                    [[("a", base)], [("b", other)]]))
                self.assertIn(f"  NEW {said}", text)
                # In the noise too: the history's sessions of the base's
                # setup do not hold it.
                store = self.history(
                    [fixture(n) for n in BASES[2:]] + [other],
                    name=f"{name}.sqlite")
                held = store.setup_sessions(dict(zip(
                    session_rows.SETUP, session_rows.setup(
                        recording.describe_session(base)))))
                self.assertEqual(len(held), 3)
                self.assertNotIn(other["session"]["id"],
                                 [row["id"] for row in held])

    def test_slowed_sessions_leave_the_aa_noise_as_it_was(self):
        # Two A/A sessions compared, the history holding the other three,
        # and then slowed unlabelled sessions too: the A/A's noise on the
        # yield in null calls is the same, to the last bit.
        a, b = fixture(BASES[0]), fixture(BASES[1])
        slowed = fixture("amd_slow300.json")
        again = variant(slowed, "slow2", lambda d: None)
        sides = [[("a", a)], [("b", b)]]
        found = []
        for name, held in (("aa", []), ("mixed", [slowed, again])):
            store = self.history([fixture(n) for n in BASES[2:]] + held,
                                 name=f"{name}.sqlite")
            learned, setups_held, _, _ = noise.learned(store, sides)
            self.assertEqual(sum(len(rows) for rows in
                                 setups_held.values()), 3)
            found.append(learned["offer.cpu0/calls"])
        self.assertEqual(found[0]["sd"], found[1]["sd"])
        self.assertEqual(found[0]["df"], found[1]["df"])
        self.assertEqual(found[0]["sessions"], 5)


# Six A/A sessions of the same machine and setup in another boot.
SECOND_BOOT = [f"amd_boot2_{k}.json" for k in range(1, 7)]
PINNED_CALLS = ("offer.cpu0/calls", "offer.cpu1/calls")


class RealBootsTest(Folder):
    """The machine's sessions grouped by the boots they were taken in: a
    session of one boot against one of another."""

    def compared(self, held):
        sides = [[("a", fixture(BASES[1], "base"))],
                 [("b", fixture(SECOND_BOOT[0], "base"))]]
        store = self.history([fixture(n, "base") for n in held])
        found = compare.comparison(sides, store)
        return found, {row["row"]: row["cells"][0] for row in found["rows"]}

    def boots_said(self, found):
        return [line for line in compare_report.text(found).splitlines()
                if line.startswith("boots: ")]

    def test_a_history_of_one_boot_says_each_side_is_one_boot(self):
        found, cells = self.compared(SECOND_BOOT[1:])
        for row in PINNED_CALLS:
            self.assertEqual(cells[row]["noise"]["boots"], "unknown")
            self.assertIn("sd", cells[row]["noise"])
        self.assertTrue(self.boots_said(found)[0].startswith(
            "boots: each side is one boot: take sessions after two more "
            "boots a side.  How far this machine's boots lie apart is not "
            "known"))

    def test_too_few_sessions_to_learn_from_are_said_as_rounds(self):
        # Two sessions in the history: every row judged by its rounds,
        # which say nothing of boots, and said so.
        found, cells = self.compared(SECOND_BOOT[1:3])
        judged = [c for c in cells.values() if isinstance(c, dict)
                  and c["noise"].get("boots") == "unknown"]
        self.assertTrue(judged)
        self.assertTrue(all("band" in c["noise"] for c in judged))
        self.assertEqual(self.boots_said(found), [
            "boots: each side is one boot: take sessions after two more "
            "boots a side",
            f"boots: {len(judged)} rows with too few sessions in the "
            "history to learn a noise from were judged by the rounds, which "
            "say nothing of how far boots lie apart: their intervals leave "
            "it out"])

    def test_a_history_of_two_boots_holds_the_spread_between_them(self):
        # Every row judged or said why not (a wait of whole ticks, the
        # same in every session of both boots, among them), the boots'
        # spread known from the history's two, and no pinned offer's
        # yield in null calls called between two sessions of one build.
        found, cells = self.compared(BASES[2:] + SECOND_BOOT[1:])
        for row in PINNED_CALLS:
            with self.subTest(row=row):
                self.assertEqual(cells[row]["noise"]["boots"], "known")
                self.assertEqual(cells[row]["noise"]["boot"]["boots"], 2)
                self.assertNotIn(cells[row]["verdict"],
                                 ("faster", "slower"))
        # Two boots give the spread between them one degree of freedom:
        # where it weighs most, Satterthwaite's are few, and the rows are
        # judged so (never by their rounds, which know nothing of boots),
        # and said to be.
        few = [row for row, c in cells.items() if isinstance(c, dict)
               and c["noise"].get("se_df", compare.MIN_DF)
               < compare.MIN_DF]
        self.assertIn("switch", few)
        self.assertFalse([row for row, c in cells.items()
                          if isinstance(c, dict) and "band" in c["noise"]])
        said = self.boots_said(found)
        self.assertRegex(said[0], r"^boots: the sides were taken in "
                                  r"different boots, so each interval "
                                  r"holds the spread between boots too .*"
                                  r"as few as \d\.\d where the boots weigh "
                                  r"most: sessions after more boots narrow "
                                  r"these intervals\)$")
        # A row of the saturated setup that the first boot's sessions do
        # not hold.
        self.assertEqual(said[1:], ["boots: 1 row that no session of "
                                    "another boot holds leaves it out of "
                                    "its interval"])


class GistTest(Folder):
    def test_the_first_line_says_what_changed_by_scenario_and_whose(self):
        base = self.write("base.json", fixture(BASES[0]))
        slowed = self.write("slowed.json", fixture("amd_slow300.json"))
        out = os.path.join(self.folder, "c.json")
        done = subprocess.run(
            [sys.executable, RUN_PY, "compare", "--history",
             os.path.join(self.folder, "none.sqlite"), base, slowed,
             "--json", out], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        first = done.stdout.splitlines()[0]
        # (The slowing library's 300 ns show on the switch's percentiles
        # too.)
        # It fits a terminal: what the null call did goes where there is
        # room, the families having said whose the change is.
        self.assertRegex(first, r"^slower: the offers \+\d+–\d+% a yield "
                                r"\(\+\d+–\d+% in null calls: the "
                                r"scheduler's\)(, [^;]+)?(; and \d more below)?; "
                                r"\d+ of \d+ rows(; null call unchanged)?$")
        self.assertLessEqual(len(first), headlines.WIDTH)
        # What it had no room for is on the lines under it.
        self.assertRegex(done.stdout.splitlines()[1],
                         r"^  slower: the offers .*, the sweep \+\d+% a "
                         r"yield \(\+\d+% in null calls: the scheduler's\)$")
        with open(out) as f:
            written = json.load(f)
        # For scripts, the headline and the list of rows called as they
        # were; the gist beside them.
        self.assertEqual(written["gist"], first)
        self.assertTrue(written["headline"].startswith("verdict: slower "))
        self.assertIn("offer.cpu0/calls",
                      [c["row"] for c in written["called"]])
        judged = [cell for row in written["rows"] for cell in row["cells"]
                  if cell.get("p") is not None and cell["verdict"] not in (
                      "described only, not judged between sessions")]
        self.assertEqual(len(judged), written["judged"])
        for cell in judged:
            self.assertGreaterEqual(cell["p_adjusted"], cell["p"])
        self.assertEqual(written["correction"]["method"],
                         "benjamini-hochberg")

    def test_nothing_changed_is_said_as_before(self):
        base = fixture(BASES[0])
        found = compare.comparison([[("a", base)], [("b", base)]])
        self.assertTrue(re.match(r"verdict: no change beyond noise in any "
                                 r"of \d+ judged rows$",
                                 headlines.gist(found)))


if __name__ == "__main__":
    unittest.main()
