#!/usr/bin/python3
"""The page in a real browser (headless Chromium through chromedriver),
opened from file://, set against the command line run on the same files:
the verdicts, the reports, the copies byte for byte, the map's messages,
the keyboard, the console and the network.

    tests/web/test_page.py            (from the repository, after
                                       scripts/web.sh and a build of the
                                       command line in build/)
Environment: KALVEN_BUILD_DIR (default build), KALVEN_PAGE (default
build-web/index.html), KALVEN_SCREENSHOT (where the screenshot with the
examples goes; default build-web/obj/page.png).
"""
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
SCREENSHOT = ROOT / os.environ.get("KALVEN_SCREENSHOT", "build-web/obj/page.png")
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

        options = webdriver.ChromeOptions()
        for argument in ["--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1200,1400",
                         "--disable-dev-shm-usage"]:
            options.add_argument(argument)
        options.add_experimental_option("prefs", {
            "download.default_directory": str(cls.downloads),
            "download.prompt_for_download": False,
            "profile.default_content_setting_values.automatic_downloads": 1,
        })
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        cls.driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                                      options=options)
        cls.driver.execute_cdp_cmd("Page.setDownloadBehavior",
                                   {"behavior": "allow", "downloadPath": str(cls.downloads)})
        cls.open_page()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    @classmethod
    def open_page(cls):
        cls.driver.get(PAGE.as_uri())
        cls.wait_for(lambda: cls.body("pending") == "0", "the page to start")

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

    def test_2_copies_are_the_command_lines_byte_for_byte(self):
        self.choose_files(["example.mid", "example.xmi", "two-songs.2.xmi", "truncated.2.mid"])
        made = self.scratch / "made"
        made.mkdir()
        rows = self.rows()
        expected = {}
        for name in ["example.mid", "example.xmi", "two-songs.2.xmi"]:
            stem, extension = os.path.splitext(name)
            row = rows[name]
            self.open_row(row)
            kalven_name, exact_name = f"{stem}-gm{extension}", f"{stem}-exact{extension}"
            status, _, _ = run([KALVEN, name, made / kalven_name], self.files)
            self.assertEqual(status, 0)
            status, _, _ = run([CHECK, "--write-exact", made / exact_name, name], self.files)
            self.assertEqual(status, 0)
            got = self.download(lambda: row.find_element(By.CSS_SELECTOR, "button.kalven").click(), [kalven_name])
            self.assertEqual(got[kalven_name], (made / kalven_name).read_bytes(), f"KALVEN's copy of {name}")
            got = self.download(lambda: row.find_element(By.CSS_SELECTOR, "button.exact").click(), [exact_name])
            self.assertEqual(got[exact_name], (made / exact_name).read_bytes(), f"the exact copy of {name}")
            expected[kalven_name] = (made / kalven_name).read_bytes()
            expected[exact_name] = (made / exact_name).read_bytes()
            if extension == ".xmi":
                before = set(made.iterdir())
                status, said, _ = run([CHECK, "--write-smf", made / f"{stem}.mid", name], self.files)
                self.assertEqual(status, 0)
                songs = sorted(p.name for p in set(made.iterdir()) - before)
                got = self.download(lambda: row.find_element(By.CSS_SELECTOR, "button.smf").click(), songs)
                for song in songs:
                    self.assertEqual(got[song], (made / song).read_bytes(), f"{song} of {name}")
                    expected[song] = got[song]
                self.assertEqual(self.messages(row), [line.replace(str(made) + "/", "") for line in said.splitlines()])
        self.assertEqual(len([n for n in expected if n.startswith("two-songs")]), 4)
        # The truncated file has no exact copy: the command line's refusal, in its row.
        row = rows["truncated.2.mid"]
        self.open_row(row)
        row.find_element(By.CSS_SELECTOR, "button.exact").click()
        self.wait_for(lambda: self.messages(row), "the refusal")
        _, _, refusal = run([CHECK, "--write-exact", made / "t.mid", "truncated.2.mid"], self.files)
        self.assertEqual(self.messages(row), [refusal.removeprefix("kalven-check: ").strip()])
        # One zip of everything: KALVEN's copy and the exact copy of each file,
        # the songs of each XMI; KALVEN's copy of the truncated file too.
        status, _, _ = run([KALVEN, "truncated.2.mid", made / "truncated.2-gm.mid"], self.files)
        expected["truncated.2-gm.mid"] = (made / "truncated.2-gm.mid").read_bytes()
        got = self.download(lambda: self.driver.find_element(By.ID, "zip").click(), ["kalven-copies.zip"])
        zip_path = self.scratch / "all.zip"
        zip_path.write_bytes(got["kalven-copies.zip"])
        with zipfile.ZipFile(zip_path) as archive:
            self.assertEqual({n: archive.read(n) for n in archive.namelist()}, expected)

    def test_3_bad_input_gets_the_command_lines_message(self):
        self.choose_files(["not-music.3.bin", "empty.mid", "example.mid"])
        for name in ["not-music.3.bin", "empty.mid"]:
            said = check_says(self.files, name)
            self.assertEqual(said["verdict"], "unreadable")
            self.assertEqual(self.rows()[name].get_attribute("data-verdict"), "unreadable")
            self.assertEqual(self.text(self.rows()[name], ".verdict-line"), said["text"].splitlines()[0])
        self.load_map(self.files / "short.txt")
        said = check_says(self.files, "example.mid", "short.txt")
        self.assertEqual(said["error"], "the map short.txt is shorter than 128 lines")
        for name, row in self.rows().items():
            self.assertIsNone(row.get_attribute("data-verdict"), name)
            self.assertEqual(self.messages(row), [said["error"]], name)
        # Still usable: the example map brings the verdicts back.
        self.example_map()
        self.assertEqual(self.rows()["example.mid"].get_attribute("data-verdict"), "exact")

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
        for _ in range(12):
            if self.driver.switch_to.active_element == summary:
                break
            keys.send_keys(Keys.TAB).perform()
        self.assertEqual(self.driver.switch_to.active_element, summary)
        details = self.rows()["example.mid"].find_element(By.TAG_NAME, "details")
        self.assertIsNone(details.get_attribute("open"))
        keys.send_keys(Keys.ENTER).perform()
        self.assertIsNotNone(details.get_attribute("open"))
        self.assertTrue(self.rows()["example.mid"].find_element(By.CSS_SELECTOR, ".report").is_displayed())

    def test_8_screenshot_with_the_examples(self):
        self.choose_files(["example.mid", "example.xmi", "delta-time.1.mid", "two-songs.2.xmi"])
        self.open_row(self.rows()["example.mid"])
        self.driver.execute_script("window.scrollTo(0, 0)")
        SCREENSHOT.parent.mkdir(parents=True, exist_ok=True)
        self.assertTrue(self.driver.save_screenshot(str(SCREENSHOT)))
        self.assertEqual(SCREENSHOT.read_bytes()[:8], b"\x89PNG\r\n\x1a\n")
        # Each file's picture marks what its verdict says, in the right colour.
        marks = {n: {m.get_attribute("class") for m in r.find_elements(By.CSS_SELECTOR, ".picture rect")} - {"track"}
                 for n, r in self.rows().items()}
        self.assertEqual(marks["example.mid"], {"mapped"})
        self.assertIn("timing", marks["delta-time.1.mid"])
        self.assertIn("structure", marks["two-songs.2.xmi"])

    def test_9_no_console_error_and_no_request_leaves_the_page(self):
        self.tearDown()
        errors = [entry for entry in self.console if entry["level"] == "SEVERE"]
        self.assertEqual(errors, [])
        self.assertTrue(self.requests, "the performance log saw no request at all")
        self.assertTrue(any(url.endswith("index.html") for url in self.requests))
        leaving = [url for url in self.requests if not url.startswith(("file://", "data:", "blob:"))]
        self.assertEqual(leaving, [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
