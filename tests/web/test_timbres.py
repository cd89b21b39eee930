#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The page's own sounds in a real browser (headless Chromium through
chromedriver), opened from file://: memory timbres chosen by their names,
the timbre map edited and saved, a set-up file, each set against
kalven-check run on the same files with --timbres and --setup (the
fixtures of tests/make_timbre_fixtures.py): the reports, the exact copies
and the Standard MIDI files byte for byte, the messages of bad ones.

    tests/web/test_timbres.py          (after scripts/web.sh and a build of
                                        the command line in build/)
Environment: KALVEN_BUILD_DIR (default build), KALVEN_PAGE (default
build-web/index.html).
"""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import test_page  # noqa: E402  (its helpers; its tests are its own file's)

ROOT = test_page.ROOT
CHECK = test_page.CHECK
PAGE = test_page.PAGE
WAIT = test_page.WAIT
run = test_page.run


class Sounds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = pathlib.Path(tempfile.mkdtemp(prefix="kalven-sounds-"))
        cls.files = cls.scratch / "files"
        cls.downloads = cls.scratch / "downloads"
        cls.made = cls.scratch / "made"
        cls.downloads.mkdir()
        cls.made.mkdir()
        subprocess.run([sys.executable, ROOT / "tests" / "make_timbre_fixtures.py", cls.files], check=True)
        shutil.copy(ROOT / "data" / "patchcnv.txt", cls.files)
        options = webdriver.ChromeOptions()
        for argument in ["--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1200,1400",
                         "--disable-dev-shm-usage"]:
            options.add_argument(argument)
        options.add_experimental_option("prefs", {
            "download.default_directory": str(cls.downloads),
            "download.prompt_for_download": False,
            "profile.default_content_setting_values.automatic_downloads": 1,
        })
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        cls.driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                                      options=options)
        cls.driver.execute_cdp_cmd("Page.setDownloadBehavior",
                                   {"behavior": "allow", "downloadPath": str(cls.downloads)})
        cls.driver.get(PAGE.as_uri())
        cls.wait_for(lambda: cls.body("pending") == "0", "the page to start")

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    @classmethod
    def wait_for(cls, condition, what):
        deadline = time.time() + WAIT
        while time.time() < deadline:
            if condition():
                return
            time.sleep(0.05)
        raise AssertionError(f"waited {WAIT} s for {what}")

    @classmethod
    def body(cls, key):
        return cls.driver.execute_script(f"return document.body.dataset.{key}")

    def tearDown(self):
        severe = [e for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(severe, [])

    # Helpers

    def rows(self):
        return {r.get_attribute("data-file"): r for r in self.driver.find_elements(By.CSS_SELECTOR, "article.file")}

    def settled(self, count):
        def done():
            if self.body("pending") != "0":
                return False
            rows = self.driver.find_elements(By.CSS_SELECTOR, "article.file")
            return len(rows) == count and all(
                r.get_attribute("data-verdict") or r.find_elements(By.CSS_SELECTOR, ".messages li") for r in rows)
        self.wait_for(done, f"{count} rows to be checked")

    def choose_files(self, names):
        if self.rows():
            self.driver.find_element(By.ID, "clear").click()
            self.wait_for(lambda: not self.rows(), "the list to empty")
        self.driver.find_element(By.ID, "files").send_keys("\n".join(str(self.files / n) for n in names))
        self.settled(len(names))

    def rechecked(self, action):
        before = self.body("run")
        action()
        self.wait_for(lambda: self.body("run") != before and self.body("pending") == "0", "the rows to be checked")

    def set_timbres(self, text):
        def type_it():
            area = self.driver.find_element(By.ID, "timbres-text")
            self.driver.execute_script(
                "arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event('change'))", area, text)
        self.rechecked(type_it)

    def set_setup(self, name):
        if name:
            self.rechecked(lambda: self.driver.find_element(By.ID, "setup-file").send_keys(str(self.files / name)))
        else:
            self.rechecked(lambda: self.driver.find_element(By.ID, "setup-none").click())

    # The row helpers are the page test's own.
    text = test_page.Page.text
    messages = test_page.Page.messages
    download = test_page.Page.download
    open_row = test_page.Page.open_row

    def assert_as_command_line(self, names, options):
        """Each row's report, exact copy and Standard MIDI files as kalven-check's with `options`."""
        rows = self.rows()
        for name in names:
            with self.subTest(file=name, options=options):
                row = rows[name]
                _, text, _ = run([CHECK, *options, name], self.files)
                self.assertEqual(self.text(row, ".report"), text)
                self.open_row(row)
                # The page's names for the row's downloads: NAME-exact.EXT and
                # NAME-gm.mid as --write-smf numbers it, NAME "patch (2)" where
                # another file of the list has taken "patch".
                extension = os.path.splitext(name)[1]
                exact = row.find_element(By.CSS_SELECTOR, "button.exact").text.split(": ", 1)[1]
                stem = exact.removesuffix(f"-exact{extension}")
                status, _, _ = run([CHECK, *options, "--force", "--write-exact", self.made / exact, name], self.files)
                self.assertEqual(status, 0)
                got = self.download(lambda: row.find_element(By.CSS_SELECTOR, "button.exact").click(), [exact])
                self.assertEqual(got[exact], (self.made / exact).read_bytes(), f"the exact copy of {name}")
                if extension != ".xmi":
                    continue
                # The page names the renderings as --write-smf numbers NAME-gm.mid.
                for old in self.made.glob(f"{stem}-gm*.mid"):
                    old.unlink()
                status, _, _ = run([CHECK, *options, "--write-smf", self.made / f"{stem}-gm.mid", name], self.files)
                self.assertEqual(status, 0)
                songs = sorted(p.name for p in self.made.glob(f"{stem}-gm*.mid"))
                got = self.download(lambda: row.find_element(By.CSS_SELECTOR, "button.smf").click(), songs)
                for song in songs:
                    self.assertEqual(got[song], (self.made / song).read_bytes(), f"{song} of {name}")

    def assert_one_banner(self, banner_id, message):
        """`message` once in the list's part of the page, in its banner, and
        on no row: no row has a verdict or a message."""
        banner = self.driver.find_element(By.ID, banner_id)
        self.assertTrue(banner.is_displayed())
        self.assertIn(message, banner.text)
        self.assertIn("The file's own sounds", banner.text)
        for name, row in self.rows().items():
            self.assertIsNone(row.get_attribute("data-verdict"), name)
            self.assertEqual(self.messages(row), [], name)
        holding = [e for e in self.driver.find_elements(By.CSS_SELECTOR, "#music *")
                   if e.is_displayed() and message in e.get_attribute("textContent")
                   and not e.find_elements(By.XPATH, "./*")]
        self.assertEqual(len(holding), 1, [e.get_attribute("outerHTML") for e in holding])

    # The tests

    def test_1_names_choose_the_programs(self):
        names = ["patch.mid", "patch.xmi", "temp.xmi", "rhythm.xmi", "nothing.mid", "twice.xmi"]
        self.choose_files(names)
        self.assertEqual(self.rows()["patch.mid"].get_attribute("data-verdict"), "data")
        self.assertIn('"Flute 2" (byte 23 (track 1, tick 0)), for program 1: GM 74, from its name',
                      self.text(self.rows()["patch.mid"], ".report"))
        self.assert_as_command_line(names, [])

    def test_2_the_timbre_map_comes_first_and_is_saved(self):
        self.choose_files(["patch.mid", "patch.xmi"])
        map_text = (self.files / "timbres.txt").read_text()
        self.rechecked(lambda: self.driver.find_element(By.ID, "timbres-file").send_keys(
            str(self.files / "timbres.txt")))
        self.assertEqual(self.driver.find_element(By.ID, "timbres-text").get_attribute("value"), map_text)
        self.assertIn("GM 57, from the timbre map, line 2", self.text(self.rows()["patch.mid"], ".report"))
        self.assert_as_command_line(["patch.mid", "patch.xmi"], ["--timbres", "timbres.txt"])
        got = self.download(lambda: self.driver.find_element(By.ID, "timbres-save").click(), ["timbres.txt"])
        self.assertEqual(got["timbres.txt"].decode(), map_text)

        # A bad line stops every row with the command line's message, said
        # once above the list, whose button shows the line.
        bad = (self.files / "bad-timbres.txt").read_text()
        self.set_timbres(bad)
        _, _, said = run([CHECK, "--timbres", "bad-timbres.txt", "patch.mid"], self.files)
        expected = said.removeprefix("kalven-check: ").strip().replace("bad-timbres.txt", "timbres.txt")
        self.assert_one_banner("timbres-banner", expected)
        self.assertIn("line 3", self.driver.find_element(By.ID, "timbres-state").text)
        self.driver.find_element(By.ID, "timbres-banner-show").click()
        area = self.driver.find_element(By.ID, "timbres-text")
        self.assertEqual(self.driver.switch_to.active_element, area)
        chosen = self.driver.execute_script(
            "const a = arguments[0]; return a.value.slice(a.selectionStart, a.selectionEnd)", area)
        self.assertEqual(chosen, bad.split("\n")[2])

        # The music's names added, each with the program its name gives.
        self.set_timbres("")
        self.rechecked(lambda: self.driver.find_element(By.ID, "timbres-add").click())
        added = self.driver.find_element(By.ID, "timbres-text").get_attribute("value")
        self.assertTrue(added.startswith("Flute 2 = 74  # Flute, from its name"), added)
        self.set_timbres("")

    def test_3_a_set_up_file_in_both_forms(self):
        self.choose_files(["plain.mid", "plain.xmi"])
        for setup in ["setup.syx", "setup-in.mid"]:
            self.set_setup(setup)
            self.assertEqual(self.rows()["plain.mid"].get_attribute("data-verdict"), "data")
            self.assertIn(f"({setup}, byte ", self.text(self.rows()["plain.mid"], ".report"))
            self.assert_as_command_line(["plain.mid", "plain.xmi"], ["--setup", setup])
        for bad in ["not-setup.syx", "cut-setup.syx"]:
            self.set_setup(bad)
            _, _, said = run([CHECK, "--setup", bad, "plain.mid"], self.files)
            self.assert_one_banner("setup-banner", said.removeprefix("kalven-check: ").strip())
        # The banner's button takes the set-up file away, and the verdicts come back.
        self.rechecked(lambda: self.driver.find_element(By.ID, "setup-banner-none").click())
        self.assertFalse(self.driver.find_element(By.ID, "setup-banner").is_displayed())
        self.assertEqual(self.rows()["plain.mid"].get_attribute("data-verdict"), "exact")
        self.set_setup("cut-setup.syx")
        self.set_setup("")
        self.assertEqual(self.rows()["plain.mid"].get_attribute("data-verdict"), "exact")
        self.assertFalse(self.driver.find_element(By.ID, "setup-banner").is_displayed())


if __name__ == "__main__":
    unittest.main(verbosity=2)
