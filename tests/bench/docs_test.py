"""The tables of the guide's pages (docs/*.md) that come from
the runner are pasted from its --markdown output: each has a header the
report writes, so that the docs cannot drift from what a reader's own run
prints."""

import glob
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
sys.path.insert(0, HERE)
from runner.present import ab_report  # noqa: E402
from runner.present import report  # noqa: E402
import report_test  # noqa: E402

DOCS = sorted(glob.glob(os.path.join(HERE, "..", "..", "docs", "*.md")))

AB = {"sides": {side: {"build": "build", "wrap": "", "setup": None}
                for side in "AB"},
      "session": {"rounds": 6}, "scenarios": {}, "warnings": [],
      "threshold": 0.01,
      "table": [{"row": "switch", "unit": "ns per hand-over", "pairs": 24,
                 "A": 5000.0, "B": 5100.0, "ratio": 1.02, "low": 1.01,
                 "high": 1.03, "verdict": "slower"}]}


def headers(markdown):
    """The header rows of the Markdown's tables: a row followed by the row
    of dashes under it."""
    lines = markdown.splitlines()
    return [line for line, under in zip(lines, lines[1:])
            if line.startswith("| ") and under.startswith("| ---")]


class DocsTest(unittest.TestCase):
    def test_the_docs_tables_are_the_reports(self):
        written = set(headers(report.markdown(report_test.WHOLE)))
        written |= set(headers(ab_report.markdown(AB)))
        # Scenarios, the null call, the kernel's account, the probe, the
        # waits, checks, and A/B.
        self.assertEqual(len(written), 7)
        docs = []
        for path in DOCS:
            with open(path) as f:
                docs += headers(f.read())
        # The runner's tables begin with a scenario or a check; the docs'
        # own tables (of setups, of figures against targets) do not.
        from_runner = [h for h in docs
                       if h.startswith(("| scenario |", "| check |"))]
        self.assertTrue(from_runner)
        for header in from_runner:
            with self.subTest(header=header):
                self.assertIn(header, written)
        # And every kind of the report's tables is shown there.
        self.assertEqual(written, set(from_runner))


class LinkTest(unittest.TestCase):
    def test_every_link_of_the_guide_leads_somewhere(self):
        # The guide is in pages: each link names a page there is, and a
        # heading of it there is (as GitHub makes a heading's anchor).
        import re

        def anchor(text):
            return re.sub(r"[^\w\- ]", "", text.strip().lower()).replace(
                " ", "-")

        def anchors(path):
            found, code = set(), False
            with open(path) as f:
                for line in f:
                    code = code != line.startswith("```")
                    heading = None if code else re.match(r"^#{1,6} (.*)$",
                                                         line)
                    if heading:
                        found.add(anchor(heading[1]))
            return found
        top = os.path.join(HERE, "..", "..")
        for path in [os.path.join(top, "README.md")] + DOCS:
            with open(path) as f:
                links = re.findall(r"\]\(([^)\s]+)\)", f.read())
            for target in links:
                if re.match(r"\w+:", target):
                    continue
                page, _, part = target.partition("#")
                found = (os.path.normpath(os.path.join(
                    os.path.dirname(path), page)) if page else path)
                with self.subTest(page=os.path.basename(path),
                                  target=target):
                    self.assertTrue(os.path.exists(found))
                    if part and found.endswith(".md"):
                        self.assertIn(part, anchors(found))

    def test_each_page_is_short_enough_to_read(self):
        for path in DOCS:
            with self.subTest(page=os.path.basename(path)), open(path) as f:
                self.assertLessEqual(len(f.readlines()), 400)


class SentenceTest(unittest.TestCase):
    def test_no_sentence_of_the_docs_runs_past_45_words(self):
        import importlib.machinery
        import importlib.util
        top = os.path.join(HERE, "..", "..")
        loader = importlib.machinery.SourceFileLoader(
            "sentence_lengths", os.path.join(top, "scripts",
                                             "sentence-lengths"))
        spec = importlib.util.spec_from_loader(loader.name, loader)
        lengths = importlib.util.module_from_spec(spec)
        loader.exec_module(lengths)
        # The splitter itself, on a paragraph, an abbreviation, a list whose
        # bare items run on, a table and code.
        self.assertEqual(
            [lengths.words(s) for b in lengths.blocks(
                "One two three. Four five, e.g. six.\n\n- seven eight\n"
                "- nine\n- ten;\n- eleven\n\n"
                "| a table | row |\n\n```\ncode. Not prose\n```\n\n"
                "    indented code. Not prose\n")
             for s in lengths.sentences(b)],
            [3, 4, 4, 1])
        names = ["README.md"] + [
            os.path.join("docs", n) for n in sorted(os.listdir(
                os.path.join(top, "docs"))) if n.endswith(".md")]
        for name in names:
            with open(os.path.join(top, name), encoding="utf-8") as f:
                found = [s for b in lengths.blocks(f.read())
                         for s in lengths.sentences(b)]
            with self.subTest(name=name):
                self.assertEqual([s for s in found
                                  if lengths.words(s) > 45], [])


if __name__ == "__main__":
    unittest.main()
