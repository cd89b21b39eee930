#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""A long list in the page, in headless Chromium: a thousand small files
make a bounded number of page elements, their rows' controls made only as
a row comes into view, the list's text, filters and counts still over
every file; Clear gives back the empty page.

Environment: as tests/web/test_page.py (KALVEN_BUILD_DIR, KALVEN_PAGE).
"""
import pathlib
import shutil
import sys
import tempfile
import unittest

from selenium.webdriver.common.by import By

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
import test_page  # noqa: E402  (its helpers; its tests are its own file's)
from make_check_fixtures import NOTE, smf  # noqa: E402

FILES = 1000
# Every tenth file is no music: it is read, found unreadable, and its bytes let go.
NOT_MUSIC = 100
ELEMENTS = 10000


def music(k):
    return smf(bytes([0x00, 0xc1, k % 128]) + b"\x00" + NOTE)


class Many(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = pathlib.Path(tempfile.mkdtemp(prefix="kalven-many-"))
        cls.files = []
        for k in range(FILES):
            path = cls.scratch / f"song-{k:04}.{'bin' if k % (FILES // NOT_MUSIC) == 0 else 'mid'}"
            path.write_bytes(b"not music at all " * 4 if path.suffix == ".bin" else music(k))
            cls.files.append(path)
        cls.driver = test_page.browser(cls.scratch)
        cls.driver.get(test_page.PAGE.as_uri())
        cls.wait_for(lambda: cls.body("pending") == "0", "the page to start")

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    wait_for = staticmethod(test_page.Page.wait_for)

    @classmethod
    def body(cls, key):
        return cls.driver.execute_script(f"return document.body.dataset.{key}")

    def elements(self):
        return self.driver.execute_script('return document.getElementsByTagName("*").length')

    def load(self, paths):
        self.driver.find_element(By.ID, "files").send_keys("\n".join(str(p) for p in paths))
        # At work from the moment the files are chosen, done only once every one is checked.
        self.assertNotEqual(self.body("pending"), "0")
        self.wait_for(lambda: self.body("pending") == "0", f"{len(paths)} files to be checked")

    def clear(self):
        self.driver.find_element(By.ID, "clear").click()
        self.wait_for(lambda: not self.driver.find_elements(By.CSS_SELECTOR, "article.file"), "the list to empty")

    def test_a_thousand_files_stay_few_elements_and_clear_gives_them_back(self):
        empty = self.elements()
        self.load(self.files)
        rows = self.driver.find_elements(By.CSS_SELECTOR, "article.file")
        self.assertEqual(len(rows), FILES)
        self.assertLessEqual(self.elements(), ELEMENTS)
        verdicts = self.driver.execute_script("""
            const counts = {};
            for (const row of document.querySelectorAll("article.file"))
                counts[row.dataset.verdict || "none"] = (counts[row.dataset.verdict || "none"] || 0) + 1;
            return counts;""")
        self.assertEqual(verdicts, {"exact": FILES - NOT_MUSIC, "unreadable": NOT_MUSIC})
        # The rows out of view have their line alone; the browser's find reads every name and verdict.
        made = self.driver.find_elements(By.CSS_SELECTOR, "article.file button.play")
        self.assertGreater(len(made), 0)
        self.assertLess(len(made), 100)
        said = self.driver.execute_script("""
            return Array.from(document.querySelectorAll("article.file")).filter((row) =>
                row.textContent.includes(row.dataset.file) &&
                row.textContent.includes(row.dataset.verdict === "exact" ? "converts exactly" : "cannot be converted"))
                .length;""")
        self.assertEqual(said, FILES)
        last = f"song-{FILES - 1:04}.mid"
        # A row brought into view gets its controls, named with its file.
        row = self.driver.find_element(By.CSS_SELECTOR, f'article.file[data-file="{last}"]')
        self.assertFalse(row.find_elements(By.CSS_SELECTOR, "button.smf"))
        self.driver.execute_script("arguments[0].scrollIntoView()", row)
        self.wait_for(lambda: row.find_elements(By.CSS_SELECTOR, "button.smf"), "the row's controls")
        self.assertEqual(row.find_element(By.CSS_SELECTOR, "button.smf").get_attribute("aria-label"),
                         f"Plays anywhere: song-{FILES - 1:04}-gm.mid, from {last}")
        self.assertTrue(row.find_element(By.CSS_SELECTOR, "button.play").is_enabled())
        # The keyboard on a row not yet made makes it and goes on to its line.
        middle = self.driver.find_element(By.CSS_SELECTOR, 'article.file[data-file="song-0501.mid"]')
        self.assertFalse(middle.find_elements(By.TAG_NAME, "summary"))
        self.driver.execute_script("arguments[0].querySelector('.line').focus()", middle)
        self.assertEqual(self.driver.switch_to.active_element, middle.find_element(By.TAG_NAME, "summary"))
        # The bytes of a file that cannot be used are not held; those of music are.
        held = self.driver.execute_script(
            "return entries.filter((e) => e.bytes).map((e) => e.name.endsWith('.bin'))")
        self.assertNotIn(True, held)
        # Scrolled through, the rows left far behind are their lines again.
        for at in range(0, 1001, 100):
            self.driver.execute_script("window.scrollTo(0, document.body.scrollHeight * arguments[0] / 1000)", at)
            self.wait_for(lambda: self.driver.execute_script(
                "return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))"),
                "a frame")
            self.assertLessEqual(self.elements(), ELEMENTS)
        first = self.driver.find_element(By.CSS_SELECTOR, 'article.file[data-file="song-0001.mid"]')
        self.wait_for(lambda: first.find_elements(By.CSS_SELECTOR, ".line"), "the first rows to be lines again")
        self.driver.execute_script("window.scrollTo(0, 0)")
        self.wait_for(lambda: first.find_elements(By.CSS_SELECTOR, "button.play"), "the first rows to be made again")
        # A filter goes over every row, made or not.
        self.driver.find_element(By.CSS_SELECTOR, 'button.count[data-filter="unreadable"]').click()
        shown = self.driver.execute_script(
            'return Array.from(document.querySelectorAll("article.file")).filter((r) => !r.hidden).length')
        self.assertEqual(shown, NOT_MUSIC)
        self.assertLessEqual(self.elements(), ELEMENTS)
        self.clear()
        self.assertLessEqual(abs(self.elements() - empty), empty // 10)
        self.assertEqual(self.driver.execute_script("return entries.length"), 0)
        # Again and again: nothing left behind.
        for _ in range(3):
            self.load(self.files[:100])
            self.clear()
        self.assertLessEqual(abs(self.elements() - empty), empty // 10)


if __name__ == "__main__":
    unittest.main()
