#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The page in a real browser (headless Chromium through chromedriver),
opened from file://, set against the command line run on the same files:
the verdicts, the reports, the order of the rows, the counts, the copies
byte for byte and their names, the downloads refused before a click and
what the zips leave out, the picture, the map's messages, the page without
its folder, the keyboard, the console and the network.

    tests/web/test_page.py            (from the repository, after
                                       scripts/web.sh and a build of the
                                       command line in build/)
    tests/web/test_page.py Opens      (the page alone, where a package put
                                       it: KALVEN_PAGE=/usr/share/kalven/page/index.html)
Environment: KALVEN_BUILD_DIR (default build), KALVEN_PAGE (default
build-web/index.html), KALVEN_SCREENSHOTS (the folder the screenshots with
the examples go to, page-list.png and page-row.png; default build-web-work).
"""
import base64
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.common.action_chains import ActionChains

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = ROOT / os.environ.get("KALVEN_BUILD_DIR", "build")
PAGE = ROOT / os.environ.get("KALVEN_PAGE", "build-web/index.html")
SCREENSHOTS = ROOT / os.environ.get("KALVEN_SCREENSHOTS", "build-web-work")
KALVEN = BUILD / "KALVEN"
CHECK = BUILD / "kalven-check"
WAIT = 120


def run(command, cwd):
    done = subprocess.run([str(c) for c in command], cwd=cwd, capture_output=True, stdin=subprocess.DEVNULL)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def check_says(cwd, name, map_name=None):
    """kalven-check's verdict, text report and messages for one file."""
    options = ["--map", map_name] if map_name else []
    _, text, errors = run([CHECK, *options, name], cwd)
    _, document, _ = run([CHECK, *options, "--json", name], cwd)
    parsed = json.loads(document) if document.strip() else {}
    return {"verdict": parsed.get("verdict"), "written_for": parsed.get("written_for"),
            "text": text, "error": errors.removeprefix("kalven-check: ").strip()}


def short_map_lines(count):
    return "".join(f"{k}\n" for k in range(1, count + 1))


def in_path_order(paths):
    """As the command line lists them: by the bytes of their UTF-8."""
    return sorted(paths, key=lambda path: path.encode())


def browser(downloads, *more_arguments):
    options = webdriver.ChromeOptions()
    for argument in ["--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1200,1400",
                     "--disable-dev-shm-usage", *more_arguments]:
        options.add_argument(argument)
    options.add_experimental_option("prefs", {
        "download.default_directory": str(downloads),
        "download.prompt_for_download": False,
        "profile.default_content_setting_values.automatic_downloads": 1,
    })
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                              options=options)
    driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": str(downloads)})
    return driver


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = pathlib.Path(tempfile.mkdtemp(prefix="kalven-page-"))
        cls.files = cls.scratch / "files"
        cls.downloads = cls.scratch / "downloads"
        cls.downloads.mkdir()
        subprocess.run([sys.executable, ROOT / "tests" / "make_check_fixtures.py", cls.files], check=True)
        for name in ["example.mid", "example.xmi", "patchcnv.txt"]:
            shutil.copy(ROOT / "data" / name, cls.files)
        (cls.files / "empty.mid").write_bytes(b"")
        devices = cls.scratch / "devices"
        subprocess.run([sys.executable, ROOT / "tests" / "make_device_fixtures.py", devices], check=True,
                       stdout=subprocess.DEVNULL)
        for name in ["gm.mid", "gs.mid"]:
            shutil.copy(devices / name, cls.files)
        example_map = (ROOT / "data" / "patchcnv.txt").read_text().splitlines()
        # Line 3 is outside 1 to 128; line 5 is long enough to be read as two entries.
        suspect = example_map[:]
        suspect[2] = "0"
        suspect[4] = "    12"
        (cls.files / "suspect.txt").write_text("\n".join(suspect) + "\n")
        (cls.files / "short.txt").write_text(short_map_lines(12))
        cls.music = sorted(p.name for p in cls.files.iterdir() if p.suffix in (".mid", ".xmi", ".bin"))
        cls.console = []
        cls.requests = []

        cls.driver = browser(cls.downloads)
        cls.open_page()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    @classmethod
    def open_page(cls):
        cls.driver.get(PAGE.as_uri())
        cls.wait_for(lambda: cls.body("pending") == "0", "the page to start")

    @staticmethod
    def wait_for(condition, what):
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
        # The logs are read (and emptied) after every test, and judged by the last.
        for entry in self.driver.get_log("browser"):
            self.console.append(entry)
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                self.requests.append(message["params"]["request"]["url"])

    # Helpers

    def rows(self):
        return {row.get_attribute("data-file"): row for row in self.driver.find_elements(By.CSS_SELECTOR, "article.file")}

    def settled(self, count):
        def done():
            if self.body("pending") != "0":
                return False
            rows = self.driver.find_elements(By.CSS_SELECTOR, "article.file")
            return len(rows) == count and all(
                r.get_attribute("data-verdict") or r.find_elements(By.CSS_SELECTOR, ".messages li") for r in rows)
        self.wait_for(done, f"{count} rows to be checked")

    def clear(self):
        if self.rows():
            self.driver.find_element(By.ID, "clear").click()
        self.wait_for(lambda: not self.rows(), "the list to empty")

    def choose(self, *paths):
        self.driver.find_element(By.ID, "files").send_keys("\n".join(str(p) for p in paths))

    def choose_files(self, names):
        self.clear()
        self.choose(*(self.files / n for n in names))
        self.settled(len(names))

    def change_map(self, action):
        before = self.body("run")
        action()
        self.wait_for(lambda: self.body("run") != before and self.body("pending") == "0", "the map to be applied")

    def load_map(self, path):
        self.change_map(lambda: self.driver.find_element(By.ID, "map-file").send_keys(str(path)))

    def example_map(self):
        self.change_map(lambda: self.driver.find_element(By.ID, "map-example").click())

    def text(self, row, selector):
        return row.find_element(By.CSS_SELECTOR, selector).get_attribute("textContent")

    def messages(self, row):
        return [li.get_attribute("textContent") for li in row.find_elements(By.CSS_SELECTOR, ".messages li")]

    def download(self, click, names):
        for old in self.downloads.iterdir():
            old.unlink()
        click()
        paths = [self.downloads / n for n in names]
        self.wait_for(lambda: all(p.exists() for p in paths) and not list(self.downloads.glob("*.crdownload")),
                      f"the downloads {names}")
        return {p.name: p.read_bytes() for p in paths}

    def handed_over(self, click, name):
        """The bytes the page hands the browser to save as `name`, read from
        the blob itself: Chromium may hold back, unasked, a download that
        comes long after its click, as a zip of many files can."""
        self.driver.execute_script("""
            window.kalvenBlobs = [];
            const make = URL.createObjectURL;
            URL.createObjectURL = (blob) => { window.kalvenBlobs.push(blob); return make(blob); };
            window.kalvenMakeBack = () => { URL.createObjectURL = make; };""")
        try:
            click()
            self.wait_for(lambda: self.driver.execute_script("return window.kalvenBlobs.length") > 0,
                          f"the page to hand over {name}")
            self.driver.set_script_timeout(WAIT)
            data = self.driver.execute_async_script("""
                const done = arguments[arguments.length - 1];
                const reader = new FileReader();
                reader.onload = () => done(reader.result.slice(reader.result.indexOf(",") + 1));
                reader.readAsDataURL(window.kalvenBlobs[0]);""")
        finally:
            self.driver.execute_script("window.kalvenMakeBack()")
        self.assertIn(name, self.driver.find_element(By.ID, "summary").text)
        return base64.b64decode(data)

    def refusal(self, option, name, cwd=None):
        """kalven-check's refusal to write `name` with `option` (--write-smf or --write-exact)."""
        status, _, said = run([CHECK, option, self.scratch / "refused.mid", name], cwd or self.files)
        self.assertNotEqual(status, 0, f"{option} {name}")
        return said.removeprefix("kalven-check: ").strip()

    def downloads_enabled(self, row):
        return {b.get_attribute("class"): b.is_enabled() for b in row.find_elements(By.CSS_SELECTOR, ".downloads button")}

    def refusals(self, row):
        return [li.get_attribute("textContent") for li in row.find_elements(By.CSS_SELECTOR, ".refusals li")]

    def left_out(self):
        return [li.text for li in self.driver.find_elements(By.CSS_SELECTOR, "#left-out li") if li.is_displayed()]

    def open_row(self, row):
        details = row.find_element(By.TAG_NAME, "details")
        if not details.get_attribute("open"):
            row.find_element(By.TAG_NAME, "summary").click()

    def assert_rows_say(self, cwd, map_name):
        rows = self.rows()
        self.assertEqual(sorted(rows), self.music)
        for name, row in rows.items():
            with self.subTest(file=name, map=map_name):
                said = check_says(cwd, name, map_name)
                self.assertEqual(row.get_attribute("data-verdict"), said["verdict"])
                self.assertEqual(row.get_attribute("data-written-for"), said["written_for"])
                report = self.text(row, ".report")
                self.assertEqual(report, said["text"])
                verdict_line = [line for line in said["text"].splitlines() if not line.startswith("Warning: ")][0]
                self.assertEqual(self.text(row, ".verdict-line"), verdict_line)

    # The tests

    def test_1_rows_say_what_the_command_line_says(self):
        self.choose_files(self.music)
        for map_name in [None, "plus-one.txt", "suspect.txt"]:
            if map_name:
                self.load_map(self.files / map_name)
            else:
                self.example_map()
            self.assert_rows_say(self.files, map_name)
        marked = [row.find_element(By.CSS_SELECTOR, "td").get_attribute("textContent")
                  for row in self.driver.find_elements(By.CSS_SELECTOR, "#map-table tr.suspect")]
        self.assertEqual(marked, ["3", "5"])
        warnings = [li.text for li in self.driver.find_elements(By.CSS_SELECTOR, "#map-warnings li")]
        _, text, _ = run([CHECK, "--map", "suspect.txt", "example.mid"], self.files)
        self.assertEqual(warnings, [line.removeprefix("Warning: ").removesuffix(".")
                                    for line in text.splitlines() if line.startswith("Warning: ")])
        self.assertEqual(len(warnings), 2)
        self.example_map()

    def test_2_downloads_are_the_command_lines_files_under_distinct_names(self):
        # example.mid and example.xmi would both render to example-gm.mid:
        # the later in the list's order is called "example (2)".
        self.choose_files(["two-songs.2.xmi", "truncated.2.mid", "example.xmi", "example.mid"])
        made = self.scratch / "made"
        made.mkdir()
        rows = self.rows()
        stems = {"example.mid": "example", "example.xmi": "example (2)", "two-songs.2.xmi": "two-songs.2",
                 "truncated.2.mid": "truncated.2"}
        renderings, everything, names = {}, {}, []
        for name in ["example.mid", "example.xmi", "two-songs.2.xmi"]:
            stem, extension = stems[name], os.path.splitext(name)[1]
            row = rows[name]
            buttons = row.find_elements(By.CSS_SELECTOR, ".downloads button")
            # What plays anywhere first, then the exact copy, then KALVEN's.
            self.assertEqual([b.get_attribute("class") for b in buttons], ["smf", "exact", "kalven"])
            self.assertTrue(buttons[0].text.startswith("Plays anywhere: "), buttons[0].text)
            kalven_name, exact_name = f"{stem}-kalven{extension}", f"{stem}-exact{extension}"
            status, _, _ = run([KALVEN, name, made / kalven_name], self.files)
            self.assertEqual(status, 0)
            status, _, _ = run([CHECK, "--write-exact", made / exact_name, name], self.files)
            self.assertEqual(status, 0)
            before = set(made.iterdir())
            status, said, _ = run([CHECK, "--write-smf", made / f"{stem}-gm.mid", name], self.files)
            self.assertEqual(status, 0)
            songs = sorted(p.name for p in set(made.iterdir()) - before)
            got = self.download(lambda: buttons[0].click(), songs)
            for song in songs:
                self.assertEqual(got[song], (made / song).read_bytes(), f"{song} of {name}")
                renderings[song] = got[song]
            self.assertEqual(self.messages(row), [line.replace(str(made) + "/", "") for line in said.splitlines()])
            got = self.download(lambda: buttons[1].click(), [exact_name])
            self.assertEqual(got[exact_name], (made / exact_name).read_bytes(), f"the exact copy of {name}")
            got = self.download(lambda: buttons[2].click(), [kalven_name])
            self.assertEqual(got[kalven_name], (made / kalven_name).read_bytes(), f"KALVEN's copy of {name}")
            everything[exact_name] = got.get(exact_name, (made / exact_name).read_bytes())
            everything[kalven_name] = (made / kalven_name).read_bytes()
            names += songs + [exact_name, kalven_name]
        self.assertEqual(sorted(n for n in renderings if n.startswith("two-songs")),
                         ["two-songs.2-gm-1.mid", "two-songs.2-gm-2.mid"])
        self.assertEqual(len({n.lower() for n in names}), len(names))
        # The truncated file has no exact copy and no Standard MIDI file: the
        # command line's refusals, beside buttons that cannot be clicked.
        row = rows["truncated.2.mid"]
        refusals = {kind: self.refusal(option, "truncated.2.mid")
                    for kind, option in [("smf", "--write-smf"), ("exact", "--write-exact")]}
        self.assertEqual(self.downloads_enabled(row), {"smf": False, "exact": False, "kalven": True})
        self.assertEqual(self.refusals(row), [refusals["smf"], refusals["exact"]])
        self.assertEqual(self.messages(row), [])
        # The zip holds what plays: the Standard MIDI files alone. Everything
        # on request: KALVEN's copy and the exact copy of each file too,
        # KALVEN's copy of the truncated file among them. Each says what it
        # leaves out, and why.
        status, _, _ = run([KALVEN, "truncated.2.mid", made / "truncated.2-kalven.mid"], self.files)
        everything["truncated.2-kalven.mid"] = (made / "truncated.2-kalven.mid").read_bytes()
        everything.update(renderings)
        for button, zip_name, expected, left_out in [
                ("zip", "kalven-gm.zip", renderings, [refusals["smf"]]),
                ("zip-all", "kalven-everything.zip", everything, [refusals["smf"], refusals["exact"]])]:
            zip_path = self.scratch / zip_name
            zip_path.write_bytes(self.handed_over(lambda: self.driver.find_element(By.ID, button).click(), zip_name))
            with zipfile.ZipFile(zip_path) as archive:
                self.assertEqual({n: archive.read(n) for n in archive.namelist()}, expected, zip_name)
            self.assertEqual(self.driver.find_element(By.ID, "summary").text,
                             f"{len(expected)} files in {zip_name}; {len(left_out)} "
                             f"file{'s' if len(left_out) > 1 else ''} left out, "
                             f"{'each as it says' if len(left_out) > 1 else 'as it says'} below.")
            self.assertEqual(self.left_out(), left_out, zip_name)

    def test_2b_music_for_general_midi_is_offered_as_it_is(self):
        self.choose_files(["gm.mid"])
        row = self.rows()["gm.mid"]
        smf, exact = (row.find_element(By.CSS_SELECTOR, f"button.{kind}") for kind in ["smf", "exact"])
        self.assertEqual(smf.text, "Plays anywhere, as it is: gm-gm.mid")
        got = self.download(lambda: smf.click(), ["gm-gm.mid"])
        self.assertEqual(got["gm-gm.mid"], (self.files / "gm.mid").read_bytes())
        # The exact copy is refused in the page's words: the checkbox, not the option.
        self.assertFalse(exact.is_enabled())
        refusal = exact.get_attribute("title")
        self.assertIn("“write a file made for General MIDI, GS or XG all the same”", refusal)
        self.assertNotIn("--any-device", refusal)
        status, _, said = run([CHECK, "--write-exact", self.scratch / "gm-refused.mid", "gm.mid"], self.files)
        self.assertNotEqual(status, 0)
        self.assertIn("--any-device", said)
        # Ticked, the box gives what --any-device gives.
        self.change_map(lambda: self.driver.find_element(By.ID, "any-device").click())
        try:
            row = self.rows()["gm.mid"]
            self.assertTrue(row.find_element(By.CSS_SELECTOR, "button.exact").is_enabled())
            self.assertEqual(row.find_element(By.CSS_SELECTOR, "button.smf").text, "Plays anywhere: gm-gm.mid")
            for option, kind, name in [("--write-exact", "exact", "gm-exact.mid"), ("--write-smf", "smf", "gm-gm.mid")]:
                status, _, _ = run([CHECK, "--any-device", option, self.scratch / name, "gm.mid"], self.files)
                self.assertEqual(status, 0)
                got = self.download(lambda: row.find_element(By.CSS_SELECTOR, f"button.{kind}").click(), [name])
                self.assertEqual(got[name], (self.scratch / name).read_bytes(), name)
                (self.scratch / name).unlink()
        finally:
            self.change_map(lambda: self.driver.find_element(By.ID, "any-device").click())

    def test_3_bad_input_gets_the_command_lines_message(self):
        self.choose_files(["not-music.3.bin", "empty.mid", "example.mid"])
        for name in ["not-music.3.bin", "empty.mid"]:
            said = check_says(self.files, name)
            self.assertEqual(said["verdict"], "unreadable")
            self.assertEqual(self.rows()[name].get_attribute("data-verdict"), "unreadable")
            self.assertEqual(self.text(self.rows()[name], ".verdict-line"), said["text"].splitlines()[0])
        # A short map: the command line's message once, in one banner above
        # the list, not on each row.
        self.load_map(self.files / "short.txt")
        said = check_says(self.files, "example.mid", "short.txt")
        self.assertEqual(said["error"], "the map short.txt is shorter than 128 lines")
        banner = self.driver.find_element(By.ID, "map-banner")
        self.assertTrue(banner.is_displayed())
        self.assertIn(said["error"], banner.text)
        for name, row in self.rows().items():
            self.assertIsNone(row.get_attribute("data-verdict"), name)
            self.assertEqual(self.messages(row), [], name)
        banners = [e for e in self.driver.find_elements(By.CSS_SELECTOR, "#music *")
                   if e.is_displayed() and said["error"] in e.get_attribute("textContent")
                   and not e.find_elements(By.XPATH, "./*")]
        self.assertEqual(len(banners), 1, [e.get_attribute("outerHTML") for e in banners])
        # Its button brings the example map back, and the verdicts with it.
        self.change_map(lambda: banner.find_element(By.TAG_NAME, "button").click())
        self.assertFalse(banner.is_displayed())
        self.assertEqual(self.rows()["example.mid"].get_attribute("data-verdict"), "exact")
        self.assertEqual(self.driver.find_element(By.ID, "map-name").text, "the example map")
        self.assertNotIn("data/patchcnv.txt", self.driver.find_element(By.TAG_NAME, "body").get_attribute("textContent"))

    def test_3b_what_would_be_refused_cannot_be_clicked_and_says_why(self):
        # An empty file and a photograph named .mid, beside a good file.
        refused = self.scratch / "refused"
        refused.mkdir()
        (refused / "empty.mid").write_bytes(b"")
        (refused / "photo.mid").write_bytes(b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
                                           + bytes(range(256)) * 4 + b"\xff\xd9")
        for name in ["example.mid", "patchcnv.txt"]:
            shutil.copy(self.files / name, refused)
        self.clear()
        self.choose(*(refused / n for n in ["photo.mid", "empty.mid", "example.mid"]))
        self.settled(3)
        rows = self.rows()
        said = {name: {option: self.refusal(option, name, refused) for option in ["--write-smf", "--write-exact"]}
                for name in ["empty.mid", "photo.mid"]}
        # KALVEN writes an empty file of an empty one, and of a photograph refuses.
        self.assertIn("KALVEN refuses it", check_says(refused, "photo.mid")["text"])
        self.assertNotIn("KALVEN refuses it", check_says(refused, "empty.mid")["text"])
        kalven_refusal = "photo.mid: KALVEN refuses it and leaves just its first four bytes in its copy"
        cases = [("empty.mid", {"smf": False, "exact": False, "kalven": True},
                  [said["empty.mid"]["--write-smf"], said["empty.mid"]["--write-exact"]],
                  "empty.mid: nothing to play: it is neither a Standard MIDI nor an XMI file"),
                 ("photo.mid", {"smf": False, "exact": False, "kalven": False},
                  [said["photo.mid"]["--write-smf"], said["photo.mid"]["--write-exact"], kalven_refusal],
                  "photo.mid: nothing to play: it is neither a Standard MIDI nor an XMI file"),
                 ("example.mid", {"smf": True, "exact": True, "kalven": True}, [], "")]
        for name, enabled, reasons, play_says in cases:
            with self.subTest(file=name):
                row = rows[name]
                self.assertEqual(self.downloads_enabled(row), enabled)
                self.assertEqual(self.refusals(row), reasons)
                for button in row.find_elements(By.CSS_SELECTOR, ".downloads button"):
                    if not button.is_enabled():
                        self.assertIn(button.get_attribute("title"), reasons)
                play = row.find_element(By.CSS_SELECTOR, "button.play")
                self.assertEqual(play.is_enabled(), not play_says)
                self.assertEqual(self.text(row, ".player-message"), play_says)
                if reasons:
                    self.assertTrue(row.find_element(By.CSS_SELECTOR, ".refusals").is_displayed())
        # KALVEN's copy of the empty file is its own, empty.
        got = self.download(lambda: rows["empty.mid"].find_element(By.CSS_SELECTOR, "button.kalven").click(),
                            ["empty-kalven.mid"])
        self.assertEqual(got["empty-kalven.mid"], b"")
        # The zip of everything: what the good file gives and the empty
        # file's KALVEN copy; the five refusals, said.
        archive_bytes = self.handed_over(lambda: self.driver.find_element(By.ID, "zip-all").click(),
                                         "kalven-everything.zip")
        (self.scratch / "refused.zip").write_bytes(archive_bytes)
        with zipfile.ZipFile(self.scratch / "refused.zip") as archive:
            self.assertEqual(sorted(archive.namelist()),
                             ["empty-kalven.mid", "example-exact.mid", "example-gm.mid", "example-kalven.mid"])
        self.assertEqual(self.driver.find_element(By.ID, "summary").text,
                         "4 files in kalven-everything.zip; 5 files left out, each as it says below.")
        self.assertEqual(self.left_out(), cases[0][2] + cases[1][2])
        # What plays: the good file alone.
        self.handed_over(lambda: self.driver.find_element(By.ID, "zip").click(), "kalven-gm.zip")
        self.assertEqual(self.driver.find_element(By.ID, "summary").text,
                         "1 file in kalven-gm.zip; 2 files left out, each as it says below.")
        self.assertEqual(self.left_out(), [said["empty.mid"]["--write-smf"], said["photo.mid"]["--write-smf"]])
        # A new list no longer shows what an old zip left out.
        self.choose_files(["example.mid"])
        self.assertEqual(self.left_out(), [])

    def test_4_a_large_file_is_checked(self):
        large = self.scratch / "large"
        large.mkdir()
        shutil.copy(self.files / "patchcnv.txt", large)
        subprocess.run([sys.executable, ROOT / "bench" / "make_smf.py", "100M", large / "large.mid"], check=True)
        self.clear()
        self.choose(large / "large.mid")
        self.settled(1)
        row = self.rows()["large.mid"]
        said = check_says(large, "large.mid")
        self.assertEqual(row.get_attribute("data-verdict"), said["verdict"])
        self.assertEqual(self.text(row, ".report"), said["text"])

    def test_5_an_edited_line_changes_the_verdict(self):
        self.choose_files(["delta-time.1.mid", "clean.0.mid"])
        editor = self.driver.find_element(By.ID, "map-editor")
        editor.find_element(By.TAG_NAME, "summary").click()
        # The table names each line's sounds as data/patchcnv.md does.
        table = self.driver.find_elements(By.CSS_SELECTOR, "#map-table tbody tr")
        self.assertEqual(len(table), 128)
        for line in (ROOT / "data" / "patchcnv.md").read_text().splitlines():
            cells = [c.strip() for c in line.split("|")]
            if len(cells) >= 6 and cells[1].isdigit():
                row = table[int(cells[1]) - 1]
                tds = row.find_elements(By.TAG_NAME, "td")
                self.assertEqual(tds[1].get_attribute("textContent"), cells[2])
                self.assertEqual(tds[3].get_attribute("textContent"), f"{cells[3]} {cells[4]}")
        # Line 6 (ElecPiano3 -> 5) turned into 6: the byte of the delta time
        # that the pass takes for a program number stays as it is.
        edited = self.scratch / "edited"
        edited.mkdir()
        lines = (ROOT / "data" / "patchcnv.txt").read_text().splitlines(keepends=True)
        lines[5] = "6\n"
        (edited / "patchcnv.txt").write_text("".join(lines))
        for name in ["delta-time.1.mid", "clean.0.mid"]:
            shutil.copy(self.files / name, edited)
        before = {n: r.get_attribute("data-verdict") for n, r in self.rows().items()}
        field = self.driver.find_element(By.ID, "map-line-6")
        self.change_map(lambda: (field.clear(), field.send_keys("6", Keys.TAB)))
        after = {n: r.get_attribute("data-verdict") for n, r in self.rows().items()}
        for name in before:
            self.assertEqual(before[name], check_says(self.files, name)["verdict"])
            self.assertEqual(after[name], check_says(edited, name)["verdict"])
            self.assertEqual(self.text(self.rows()[name], ".report"), check_says(edited, name)["text"])
        self.assertNotEqual(before["delta-time.1.mid"], after["delta-time.1.mid"])
        self.assertEqual(table[5].find_elements(By.TAG_NAME, "td")[3].get_attribute("textContent"), "6 Electric Piano 2")
        got = self.download(lambda: self.driver.find_element(By.ID, "map-save").click(), ["patchcnv.txt"])
        self.assertEqual(got["patchcnv.txt"], (edited / "patchcnv.txt").read_bytes())
        editor.find_element(By.TAG_NAME, "summary").click()
        self.example_map()

    def test_6_a_folder_skips_what_is_not_music(self):
        folder = self.scratch / "folder" / "music"
        shutil.copytree(self.files, folder)
        (folder / "deeper").mkdir()
        shutil.copy(ROOT / "data" / "example.xmi", folder / "deeper" / "copy.xmi")
        (folder / "notes.txt").write_text("not music")
        self.clear()
        self.driver.find_element(By.ID, "folder").send_keys(str(folder))
        music = [p for p in folder.rglob("*") if p.is_file() and
                 (p.read_bytes()[:4] == b"MThd" or p.read_bytes()[8:12] in (b"XDIR", b"XMID"))]
        others = [p for p in folder.rglob("*") if p.is_file() and p not in music]
        self.settled(len(music))
        self.assertEqual(sorted(self.rows()), sorted(str(p.relative_to(folder.parent)) for p in music))
        self.assertIn("music/deeper/copy.xmi", self.rows())
        summary = self.driver.find_element(By.ID, "summary").text
        self.assertIn(f"{len(others)} files skipped: not music", summary)
        self.assertGreaterEqual(len(others), 5)

    def test_7_the_keyboard_alone_works(self):
        self.open_page()
        chooser = self.driver.find_element(By.ID, "files")
        keys = ActionChains(self.driver)
        for _ in range(3):
            if self.driver.switch_to.active_element == chooser:
                break
            keys.send_keys(Keys.TAB).perform()
        self.assertEqual(self.driver.switch_to.active_element, chooser)
        self.choose(self.files / "example.mid")
        self.settled(1)
        summary = self.rows()["example.mid"].find_element(By.TAG_NAME, "summary")
        for _ in range(40):
            if self.driver.switch_to.active_element == summary:
                break
            keys.send_keys(Keys.TAB).perform()
        self.assertEqual(self.driver.switch_to.active_element, summary)
        details = self.rows()["example.mid"].find_element(By.TAG_NAME, "details")
        self.assertIsNone(details.get_attribute("open"))
        keys.send_keys(Keys.ENTER).perform()
        self.assertIsNotNone(details.get_attribute("open"))
        self.assertTrue(self.rows()["example.mid"].find_element(By.CSS_SELECTOR, ".report").is_displayed())

    def test_8_screenshots_and_the_picture(self):
        self.choose_files(["example.mid", "example.xmi", "delta-time.1.mid", "two-songs.2.xmi", "gm.mid",
                           "clean.0.mid", "running-status.1.mid", "truncated.2.mid"])
        self.driver.execute_script("window.scrollTo(0, 0)")
        SCREENSHOTS.mkdir(parents=True, exist_ok=True)
        self.assertTrue(self.driver.save_screenshot(str(SCREENSHOTS / "page-list.png")))
        row = self.rows()["example.mid"]
        self.open_row(row)
        self.driver.execute_script("arguments[0].scrollIntoView()", row)
        self.assertTrue(self.driver.save_screenshot(str(SCREENSHOTS / "page-row.png")))
        for name in ["page-list.png", "page-row.png"]:
            self.assertEqual((SCREENSHOTS / name).read_bytes()[:8], b"\x89PNG\r\n\x1a\n")
        # The picture is drawn as a row opens.
        self.assertFalse(self.rows()["clean.0.mid"].find_elements(By.CSS_SELECTOR, ".picture svg"))
        for row in self.rows().values():
            self.open_row(row)
        # Each file's picture marks what its verdict says, in the right colour;
        # a program the map keeps is marked too.
        marks = {n: {m.get_attribute("class") for m in r.find_elements(By.CSS_SELECTOR, ".picture rect")}
                 - {"track", "notes"} for n, r in self.rows().items()}
        self.assertEqual(marks["example.mid"], {"mapped"})
        self.assertEqual(marks["clean.0.mid"], {"mapped"})
        self.assertIn("timing", marks["delta-time.1.mid"])
        self.assertIn("structure", marks["two-songs.2.xmi"])
        self.assertIn("missed", marks["running-status.1.mid"])
        # Each mark's tooltip is the report's line for it.
        for name, row in self.rows().items():
            _, report, _ = run([CHECK, "--all", name], self.files)
            lines = {line.strip() for line in report.splitlines()}
            titles = row.find_elements(By.CSS_SELECTOR, ".picture rect > title")
            with self.subTest(file=name):
                self.assertEqual(bool(titles), bool(marks[name]))
                for title in titles:
                    line = title.get_attribute("textContent").split(" (and ")[0]
                    self.assertIn(line, lines)
        # The music itself shows, however exact the conversion: its notes.
        for name in ["clean.0.mid", "gm.mid", "example.mid"]:
            self.assertTrue(self.rows()[name].find_elements(By.CSS_SELECTOR, ".picture .notes"), name)
        # Time is labelled every few seconds, from 0 on.
        labels = [t.get_attribute("textContent")
                  for t in self.rows()["example.mid"].find_elements(By.CSS_SELECTOR, ".picture text.time")]
        self.assertGreaterEqual(len(labels), 3, labels)
        self.assertEqual(labels[0], "0 s")
        seconds = [float(label.split()[0]) for label in labels]
        steps = {b - a for a, b in zip(seconds, seconds[1:])}
        self.assertEqual(len(steps), 1, labels)

    def test_8b_a_kept_program_is_marked(self):
        same = self.scratch / "same"
        same.mkdir()
        (same / "patchcnv.txt").write_text(short_map_lines(128))
        shutil.copy(self.files / "example.mid", same)
        self.load_map(same / "patchcnv.txt")
        try:
            self.choose_files(["example.mid"])
            row = self.rows()["example.mid"]
            self.open_row(row)
            _, report, _ = run([CHECK, "--all", "example.mid"], same)
            self.assertIn("5 real program changes, 5 of them mapped as the map says.", report)
            kept = row.find_elements(By.CSS_SELECTOR, ".picture rect.kept")
            self.assertTrue(kept)
            self.assertEqual({m.get_attribute("class") for m in row.find_elements(By.CSS_SELECTOR, ".picture rect")}
                             - {"track", "notes"}, {"kept"})
            lines = {line.strip() for line in report.splitlines()}
            for mark in kept:
                line = mark.find_element(By.TAG_NAME, "title").get_attribute("textContent").split(" (and ")[0]
                self.assertIn(line, lines)
                self.assertIn("(the map keeps it)", line)
        finally:
            self.example_map()

    def test_10_rows_in_the_order_of_the_paths(self):
        folder = self.scratch / "order"
        folder.mkdir()
        names = ["b.mid", "B.mid", "a.mid", "é.mid", "z.mid", "a b.mid", "10.mid", "9.mid", "_.mid"]
        for name in names:
            shutil.copy(self.files / "clean.0.mid", folder / name)
        shutil.copy(self.files / "patchcnv.txt", folder)
        _, listing, _ = run([CHECK, "."], folder)
        expected = [line.split(": ")[0] for line in listing.splitlines() if line.endswith((".", "]")) and ": " in line]
        self.assertEqual(expected, in_path_order(names))
        # Chosen in two goes, each in another order than the paths'.
        self.clear()
        self.choose(*(folder / n for n in reversed(names[4:])))
        self.settled(len(names) - 4)
        self.choose(*(folder / n for n in names[:4]))
        self.settled(len(names))
        order = [r.get_attribute("data-file") for r in self.driver.find_elements(By.CSS_SELECTOR, "article.file")]
        self.assertEqual(order, expected)

    def test_11_each_count_of_the_table_shows_its_files(self):
        folder = self.scratch / "counted"
        shutil.copytree(self.files, folder)
        (folder / "notes.txt").write_text("not music")
        self.clear()
        self.driver.find_element(By.ID, "folder").send_keys(str(folder))
        _, listing, _ = run([CHECK, "--map", "patchcnv.txt", "."], folder)
        table = {}
        heading = ""
        for line in listing.splitlines():
            label, _, number = line.rpartition(" ")
            if number.isdigit() and label.strip():
                table[(heading if line.startswith("  ") else "") + label.strip()] = int(number)
            elif line and not line.startswith(" ") and ":" not in line:
                heading = line.strip() + "/"
        _, documents, _ = run([CHECK, "--map", "patchcnv.txt", "--json", "."], folder)
        files = [json.loads(line) for line in documents.splitlines()][:-1]
        self.settled(table["Files"] - table["skipped (not music)"])
        prefix = "counted/"
        shown = lambda: [r.get_attribute("data-file").removeprefix(prefix)
                         for r in self.driver.find_elements(By.CSS_SELECTOR, "article.file") if r.is_displayed()]
        self.assertEqual(shown(), [f["source"] for f in files])
        counts = self.driver.find_element(By.ID, "counts")
        page_table = {}
        heading = ""
        for row in counts.find_elements(By.CSS_SELECTOR, "tbody tr"):
            label = row.find_element(By.TAG_NAME, "th").text
            value = row.find_element(By.TAG_NAME, "td").text
            if row.get_attribute("class") == "top" and not value:
                heading = label + "/"
                continue
            page_table[(heading if row.get_attribute("class") == "under" else "") + label] = int(value)
        self.assertEqual(page_table, table)
        wanted = {"exact": ("verdict", "exact"), "data": ("verdict", "data"), "timing": ("verdict", "timing"),
                  "structure": ("verdict", "structure"), "unreadable": ("verdict", "unreadable"),
                  "Written for/MT-32": ("written_for", "mt32"), "Written for/General MIDI": ("written_for", "gm"),
                  "Written for/GS": ("written_for", "gs"), "Written for/XG": ("written_for", "xg"),
                  "Written for/unknown": ("written_for", "unknown")}
        for label, button in [(b.get_attribute("data-filter"), b)
                              for b in counts.find_elements(By.CSS_SELECTOR, "button.count")]:
            key = next((k for k in wanted if k.split("/")[-1] == label), label)
            with self.subTest(count=key):
                button.click()
                if key == "Files":
                    expected = [f["source"] for f in files]
                elif key in wanted:
                    field, value = wanted[key]
                    expected = [f["source"] for f in files if f.get(field) == value]
                else:
                    expected = [f["source"] for f in files if "error" in f]
                self.assertEqual(shown(), expected)
                # The files counted include those skipped, which have no row.
                self.assertEqual(len(expected) + (table["skipped (not music)"] if key == "Files" else 0), table[key])
                if key != "Files":
                    button.click()
                self.assertEqual(len(shown()), len(files))

    def test_12_the_editor_gives_each_suspect_lines_reasons(self):
        lines = (ROOT / "data" / "patchcnv.txt").read_text().splitlines()
        # Line 7 is read as three entries, two of them outside 1 to 128.
        lines[6] = "  300  2001"
        (self.scratch / "split.txt").write_text("\n".join(lines) + "\n")
        self.load_map(self.scratch / "split.txt")
        try:
            cells = {row.find_element(By.CSS_SELECTOR, "td").get_attribute("textContent"):
                     row.find_elements(By.TAG_NAME, "td")[4].get_attribute("textContent")
                     for row in self.driver.find_elements(By.CSS_SELECTOR, "#map-table tr.suspect")}
            self.assertEqual(list(cells), ["7"])
            self.assertTrue(cells["7"].startswith("read as 3 entries (programs 7 to 9)"), cells["7"])
            self.assertIn("program 7 gets 300, outside 1 to 128", cells["7"])
            self.assertIn("program 8 gets 200, outside 1 to 128", cells["7"])
        finally:
            self.example_map()

    def test_13_the_page_without_its_folder_says_to_unpack_it(self):
        # As it opens whole, it says nothing of it.
        self.assertFalse(self.driver.find_elements(By.ID, "unpacked"))
        alone = self.scratch / "alone"
        alone.mkdir()
        shutil.copy(PAGE, alone)
        # Styled, but with no script to say it: the style shows it, a little later.
        styled = self.scratch / "styled"
        styled.mkdir()
        for name in ["index.html", "page.css", "player.css"]:
            shutil.copy(PAGE.parent / name, styled)
        partly = self.scratch / "partly"
        partly.mkdir()
        for name in ["index.html", "page.css", "page.js", "player.js", "timbres.js"]:
            shutil.copy(PAGE.parent / name, partly)
        # Its own browser: the missing scripts are errors in its console.
        driver = browser(self.scratch)
        try:
            for folder, says in [(alone, "unpack the whole folder"), (styled, "unpack the whole folder"),
                                 (partly, "page-data.js, kalven.js, jszip.js are not beside index.html. "
                                          "Unpack the whole folder")]:
                with self.subTest(folder=folder.name):
                    driver.get((folder / "index.html").as_uri())
                    notice = driver.find_element(By.ID, "unpacked")
                    Page.wait_for(lambda: notice.is_displayed(), "the notice")
                    self.assertIn(says, notice.text)
        finally:
            driver.quit()

    def test_9_no_console_error_and_no_request_leaves_the_page(self):
        self.tearDown()
        errors = [entry for entry in self.console if entry["level"] == "SEVERE"]
        self.assertEqual(errors, [])
        self.assertTrue(self.requests, "the performance log saw no request at all")
        self.assertTrue(any(url.endswith("index.html") for url in self.requests))
        leaving = [url for url in self.requests if not url.startswith(("file://", "data:", "blob:"))]
        self.assertEqual(leaving, [])


class Opens(unittest.TestCase):
    """The page where a package puts it (KALVEN_PAGE), with no command line
    beside it: it starts, checks the example music and hands out what plays."""

    def test_the_page_opens_and_converts(self):
        scratch = pathlib.Path(tempfile.mkdtemp(prefix="kalven-page-opens-"))
        self.addCleanup(shutil.rmtree, scratch, ignore_errors=True)
        driver = browser(scratch)
        self.addCleanup(driver.quit)
        driver.get(PAGE.as_uri())
        pending = lambda: driver.execute_script("return document.body.dataset.pending")
        Page.wait_for(lambda: pending() == "0", "the page to start")
        driver.find_element(By.ID, "files").send_keys(
            "\n".join(str(ROOT / "data" / n) for n in ["example.xmi", "example.mid"]))
        rows = lambda: driver.find_elements(By.CSS_SELECTOR, "article.file[data-verdict]")
        Page.wait_for(lambda: pending() == "0" and len(rows()) == 2, "the example music to be checked")
        self.assertEqual([r.get_attribute("data-file") for r in rows()], ["example.mid", "example.xmi"])
        for row in rows():
            self.assertEqual(row.get_attribute("data-verdict"), "exact")
        rows()[0].find_element(By.CSS_SELECTOR, "button.smf").click()
        made = scratch / "example-gm.mid"
        Page.wait_for(lambda: made.exists() and not list(scratch.glob("*.crdownload")), "the download")
        self.assertEqual(made.read_bytes()[:4], b"MThd")
        severe = [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
        self.assertEqual(severe, [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
