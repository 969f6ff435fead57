"""history publish: a fleet's history as a static site, from a real
SQLite history of real result files (fixtures/amd_*) and synthetic
sessions with a known change.  The site is whole (every machine, its
charts with their change points, its sessions, its latest label against
the one before it), safe (a label of <script> is text wherever it
appears), written page by page into place, and replaced when published
again; and in a real browser (Debian's chromium, through its driver and
Selenium) it opens from a file, its links lead to the machine's page,
every chart draws, and the console says no error.  A screenshot of the
machine's page is kept beside the test's build (QUORVEL_ARTEFACTS)."""

import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.join(HERE, "..", "..", "bench")
FIXTURES = os.path.join(HERE, "fixtures")
sys.path.insert(0, BENCH)
sys.path.insert(0, HERE)
from runner.storage import history  # noqa: E402
from runner import optional  # noqa: E402
from runner.present import publish  # noqa: E402
import series_test  # noqa: E402
import standins  # noqa: E402,F401  (the tests' own history)

RUN_PY = os.path.join(BENCH, "run.py")
HOSTILE = "<script>alert(1)</script>"


def fixture(name, label):
    with open(os.path.join(FIXTURES, name)) as f:
        document = json.load(f)
    document["label"] = label
    return document


def fleet_history(path):
    """A history of two machines: the AMD machine's real sessions, the
    latest under a label that is markup, and machine m1's synthetic
    series with a quarter of a yield between two labels."""
    series_test.history_of(path, [("6.18-rc3", 8, 1300.0, 1000.0),
                                  ("6.18-rc4", 5, 1625.0, 1000.0)])
    with history.connect(path, write=True) as store:
        for k in range(1, 5):
            store.record(fixture(f"amd_base{k}.json", "base"))
        store.record(fixture("amd_base5.json", HOSTILE))


def publish_site(history_path, folder, *extra):
    return subprocess.run(
        [sys.executable, RUN_PY, "history", "publish", "--history",
         history_path, folder, *extra], capture_output=True, text=True)


class Published(unittest.TestCase):
    """The two machines' history, published once for the tests of a
    class."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp()
        cls.history = os.path.join(cls.folder, "history.sqlite")
        fleet_history(cls.history)
        cls.site = os.path.join(cls.folder, "site")
        cls.done = publish_site(cls.history, cls.site)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def page(self, name):
        with open(os.path.join(self.site, name), encoding="utf-8") as f:
            return f.read()


class SiteTest(Published):
    def test_every_machine_its_page_and_an_index(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr)
        self.assertRegex(self.done.stderr, r"^site: \S+index\.html "
                                           r"\(3 pages\)\n$")
        with history.connect(self.history) as store:
            keys = [m["id"] for m in store.machines()]
        self.assertEqual(sorted(os.listdir(self.site)), sorted(
            ["index.html"] + [publish.page_name(k) for k in keys]))
        index = self.page("index.html")
        for key in keys:
            self.assertIn(f'href="{publish.page_name(key)}"', index)
        # The synthetic machine's change, a line on the index.
        self.assertRegex(index, r"offer\.cpu0/\w+ \+2\d% between 6\.18-rc3 "
                                r"and 6\.18-rc4, the scheduler&#x27;s")
        m1 = self.page(publish.page_name("m1"))
        self.assertEqual(m1.count("<svg"), m1.count("</svg>"))
        self.assertGreaterEqual(m1.count("<svg"), 4)
        # Each chart says what it is first, for a reader that cannot see
        # it.
        self.assertEqual(m1.count("<svg"),
                         len(re.findall(r"<svg[^>]*><title>[^<]+</title>",
                                        m1)))
        self.assertIn('class="change"', m1)
        self.assertRegex(m1, r"\+2\d% p ≤ 0\.001")
        # Tables have their headers; no resource from elsewhere.
        self.assertIn('<th scope="col">began (UTC)</th>', m1)
        for page in (index, m1):
            self.assertNotRegex(page, r"(src|href)=\"(https?:)?//")

    def test_a_label_that_is_markup_is_text(self):
        amd = next(name for name in os.listdir(self.site)
                   if name not in ("index.html",
                                   publish.page_name("m1")))
        page = self.page(amd)
        self.assertNotIn(HOSTILE, page)
        self.assertIn("&lt;script&gt;alert(1)&lt;/script&gt;", page)
        # The latest label (the markup) against the one before it, in a
        # command that a shell takes as it is shown.
        self.assertIn("As <code>run.py compare @base "
                      "&#x27;@&lt;script&gt;alert(1)&lt;/script&gt;&#x27;"
                      "</code>", page)

    def test_sessions_of_no_label_are_no_command_to_copy(self):
        # compare takes no side of the unlabelled sessions: the page says
        # what it holds them against without a command that would fail.
        path = os.path.join(self.folder, "unlabelled.sqlite")
        with history.connect(path, write=True) as store:
            for k, label in ((1, ""), (2, ""), (3, "rc4"), (4, "rc4")):
                store.record(fixture(f"amd_base{k}.json", label))
        site = os.path.join(self.folder, "unlabelled")
        self.assertEqual(publish_site(path, site).returncode, 0)
        (page,) = [name for name in os.listdir(site) if name != "index.html"]
        page = self.page(os.path.join(site, page))
        self.assertIn("As compare says it, the sessions of no label a side "
                      "of their own:", page)
        self.assertNotIn("run.py compare @", page)

    def test_publishing_again_replaces_each_page_whole(self):
        again = os.path.join(self.folder, "again")
        self.assertEqual(publish_site(self.history, again).returncode, 0)
        stale = os.path.join(again, publish.page_name("gone"))
        with open(stale, "w") as f:
            f.write("an old machine's page")
        done = publish_site(self.history, again, "--machine", "m1")
        self.assertEqual(done.returncode, 0, done.stderr)
        # Only m1's page and the index; no page half written, no other
        # machine's page left over.
        self.assertEqual(sorted(os.listdir(again)),
                         ["index.html", publish.page_name("m1")])
        self.assertEqual(glob.glob(os.path.join(again, ".quorvel-*")), [])
        missing = publish_site(self.history, again, "--machine", "m9")
        self.assertEqual(missing.returncode, 2)
        self.assertIn("no machine m9", missing.stderr)


BROWSER = ("/usr/bin/chromium", "/usr/bin/chromedriver")


def _browser():
    """A headless Chromium under Selenium, or the reason there is none."""
    webdriver = optional.module("selenium.webdriver")
    if webdriver is None:
        return None, "Selenium is not installed (python3-selenium)"
    missing = [path for path in BROWSER if not os.access(path, os.X_OK)]
    if missing:
        return None, (f"{missing[0]} is not installed (chromium, "
                      "chromium-driver)")
    from selenium.webdriver.chrome.service import Service
    chosen = webdriver.ChromeOptions()
    chosen.binary_location = BROWSER[0]
    for flag in ("--headless", "--no-sandbox", "--disable-gpu",
                 "--disable-dev-shm-usage", "--no-first-run",
                 "--disable-background-networking",
                 "--disable-component-update", "--disable-sync",
                 "--disable-quic", "--window-size=1200,2400"):
        chosen.add_argument(flag)
    chosen.add_argument(f"--user-data-dir={tempfile.mkdtemp()}")
    chosen.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    try:
        return webdriver.Chrome(service=Service(BROWSER[1]),
                                options=chosen), None
    except Exception as error:  # the driver's own, whatever its kind
        return None, f"Chromium did not start: {str(error).splitlines()[0]}"


class BrowserTest(Published):
    def test_the_site_in_a_real_browser(self):
        driver, why = _browser()
        if driver is None:
            self.skipTest(why)
        self.addCleanup(driver.quit)
        from selenium.webdriver.common.by import By
        driver.get("file://" + os.path.join(self.site, "index.html"))
        self.assertIn("Quorvel", driver.title)
        driver.find_element(
            By.CSS_SELECTOR, f'a[href="{publish.page_name("m1")}"]').click()
        self.assertTrue(driver.current_url.endswith(
            publish.page_name("m1")))
        charts = driver.find_elements(By.CSS_SELECTOR, "section.row svg")
        self.assertGreaterEqual(len(charts), 4)
        for chart in charts:
            size = chart.size
            self.assertGreater(size["width"] * size["height"], 0)
            drawn = driver.execute_script(
                "var b = arguments[0].querySelector('path').getBBox();"
                "return b.width * b.height;", chart)
            self.assertGreater(drawn, 0)
        text = driver.find_element(By.TAG_NAME, "body").text
        self.assertRegex(text, r"\+2\d% p ≤ 0\.001")
        self.assertIn("offer.cpu0 in null calls", text)
        # The filter the script adds, and what it hides.
        box = driver.find_element(By.CSS_SELECTOR, "#filter input")
        box.send_keys("calls")
        shown = [s for s in driver.find_elements(By.CSS_SELECTOR,
                                                 "section.row")
                 if s.is_displayed()]
        self.assertTrue(shown)
        self.assertTrue(all("calls" in s.get_attribute("data-row")
                            for s in shown))
        errors = [entry for entry in driver.get_log("browser")
                  if entry["level"] == "SEVERE"]
        self.assertEqual(errors, [])
        kept = os.environ.get("QUORVEL_ARTEFACTS") or self.folder
        os.makedirs(kept, exist_ok=True)
        box.clear()
        driver.save_screenshot(os.path.join(kept, "published-machine.png"))


class CpuMapTest(unittest.TestCase):
    def test_the_latest_sessions_cpus_a_cell_each(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "history.sqlite")
            with history.connect(path, write=True) as store:
                store.record(fixture("fifteen.json", "base"))
                key = store.machines()[0]["id"]
            done = publish_site(path, os.path.join(folder, "site"))
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(os.path.join(folder, "site", publish.page_name(key)),
                      encoding="utf-8") as f:
                page = f.read()
        part = page[page.index("<h2>The CPUs</h2>"):page.index(
            "<h2>Series</h2>")]
        self.assertEqual(re.findall(r"<title>CPU (\d+):", part),
                         [str(cpu) for cpu in range(15)])
        self.assertIn("outlined where it lies apart: CPU 13 (+12%)", part)
        outlined = re.findall(r'stroke-width="3"/><text[^>]*>(\d+)<', part)
        self.assertEqual(outlined, ["13"])


if __name__ == "__main__":
    unittest.main()
