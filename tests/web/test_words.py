#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The page for people who know nothing of MIDI, in headless Chromium from
file://: each row's plain words for each kind of file, then the command
line's verdict line with its mark; every control named with its file; the
position slider's keys; a keyboard walk past a list of 1,001 rows to the
map editor; no sideways scroll at 1,024 px with the longest names among
Debian's MIDI files; and the contrast of every colour, computed from the
styles the browser computes.

    tests/web/test_words.py          (after scripts/web.sh and a build of
                                      the command line in build/)
Environment: KALVEN_BUILD_DIR (default build), KALVEN_PAGE (default
build-web/index.html).
"""
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions.action_builder import ActionBuilder
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
import test_page  # noqa: E402  (its helpers; its tests are its own file's)
from make_check_fixtures import xmi, xmi_song  # noqa: E402
from test_play import long_smf  # noqa: E402

ROOT = test_page.ROOT
CHECK = test_page.CHECK
PAGE = test_page.PAGE
WAIT = test_page.WAIT
run = test_page.run

# The longest names among the MIDI files of Debian 12's packages
# (bench/debian-midi.sh gathers them): a file's own name, and a path as a
# chosen folder gives it, with no space to break at.
LONGEST_NAME = "43-Driving-on-the-midnight-highway.mid"
LONGEST_PATH = ("fretsonfire-songs-muldjord/usr/share/games/fretsonfire/data/songs/muldjord/"
                "internal_degeneration/notes.mid")

# What to take, in plain words, for each kind of file; {at} is the byte
# where the command line says the structure stops being readable.
PLAIN = {
    "example.mid": "for the MT-32: take Plays anywhere for a General MIDI device.",
    "clean.0.mid": "names no device, so taken as for the MT-32: take Plays anywhere for a General MIDI device.",
    "gm.mid": "already for General MIDI: it plays as it is.",
    "gs.mid": "already for GS, Roland's General MIDI: it plays as it is.",
    "xg.mid": "already for XG, Yamaha's General MIDI: it plays as it is.",
    "likely-gm.mid": "likely already for General MIDI: it plays as it is.",
    "truncated.2.mid": "damaged at byte {at}: it cannot be converted.",
    "short-head.mid": "damaged at byte {at}: it cannot be converted.",
    "not-music.3.bin": "not a Standard MIDI or XMI file: it cannot be converted.",
}

# The WCAG's relative luminance and contrast ratio, in the page, over the
# colours its styles compute; a colour with alpha is laid over what is behind it.
CONTRAST_SCRIPT = r"""
const parse = (text) => {
    const m = /rgba?\(([^)]*)\)/.exec(text || "");
    if (!m) return null;
    const p = m[1].split(/[\s,\/]+/).filter(Boolean).map(Number);
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
};
const over = (top, bottom) => {
    const a = top[3];
    return [0, 1, 2].map((i) => top[i] * a + bottom[i] * (1 - a)).concat([1]);
};
const luminance = (c) => {
    const [r, g, b] = c.slice(0, 3).map((v) => {
        v /= 255;
        return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};
const ratio = (a, b) => {
    const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
    return (x + 0.05) / (y + 0.05);
};
// What an element's content is drawn on: its background and its ancestors'.
const backdrop = (element) => {
    const layers = [];
    for (let e = element; e && e.nodeType === 1; e = e.parentElement) {
        const colour = parse(getComputedStyle(e).backgroundColor);
        if (colour && colour[3] > 0) {
            layers.push(colour);
            if (colour[3] === 1) break;
        }
    }
    return layers.reverse().reduce((below, layer) => over(layer, below), [255, 255, 255, 1]);
};
const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility === "visible";
const named = (e) => {
    const row = e.closest("article.file");
    return `${e.tagName.toLowerCase()}.${String(e.getAttribute("class") || "").replace(/ /g, ".")}` +
        (e.id ? `#${e.id}` : "") + (row ? ` in ${row.dataset.file}` : "");
};
const found = [];
const focusOnly = arguments[0] === "focus";
const judge = (what, element, colour, behind, least) => {
    if (!colour || colour[3] === 0) return;
    const laid = over(colour, behind);
    found.push({ what, element: named(element), colour: laid.slice(0, 3), behind: behind.slice(0, 3),
                 ratio: ratio(laid, behind), least });
};
for (const e of focusOnly ? [] : document.body.querySelectorAll("*")) {
    if (!shown(e) || e.closest(":disabled") || e.closest("svg") || e.tagName === "OPTION") continue;
    const style = getComputedStyle(e);
    const text = Array.from(e.childNodes).some((n) => n.nodeType === 3 && n.textContent.trim());
    if (text) judge("text", e, parse(style.color), backdrop(e), 4.5);
    const outside = backdrop(e.parentElement);
    for (const side of ["Top", "Right", "Bottom", "Left"])
        if (parseFloat(style[`border${side}Width`]) > 0 && !["none", "hidden"].includes(style[`border${side}Style`]))
            judge(`border-${side.toLowerCase()}`, e, parse(style[`border${side}Color`]), outside, 3);
    if (e.classList.contains("key"))
        judge("legend key", e, parse(style.backgroundColor), outside, 3);
}
// The pictures: each mark and shade of notes against its bar, the bars,
// the lines and the labels against the row.
for (const svg of focusOnly ? [] : document.querySelectorAll(".picture svg, .strip svg")) {
    if (!shown(svg)) continue;
    const behind = backdrop(svg.parentElement);
    const bar = svg.querySelector("rect.track");
    const barColour = over(parse(getComputedStyle(bar).fill), behind);
    for (const e of svg.querySelectorAll("*")) {
        const style = getComputedStyle(e);
        const kind = e.getAttribute("class") || "";
        const fill = parse(style.fill);
        const stroke = style.stroke === "none" ? null : parse(style.stroke);
        if (fill) fill[3] *= Number(style.fillOpacity);
        if (e.tagName === "text") judge("picture text", e, fill, behind, 4.5);
        else if (kind === "track") judge("bar's edge", e, stroke, behind, 3);
        else if (kind === "tick") { judge("time line", e, stroke, behind, 3); judge("time line", e, stroke, barColour, 3); }
        else if (["rect", "path", "line"].includes(e.tagName)) judge(`mark ${kind}`, e, stroke || fill, barColour, 3);
    }
}
// The focus ring of what has focus, against what is around it.
const focused = document.activeElement;
if (focused && focused !== document.body) {
    const style = getComputedStyle(focused);
    if (style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0)
        judge("focus ring", focused, parse(style.outlineColor), backdrop(focused.parentElement), 3);
}
return found;
"""


def three_songs():
    return xmi(*(xmi_song(bytes([0xC1, program, 0x91, 60, 0x60, 0x3C, 0x3C])) for program in (5, 20, 40)))


class Words(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = pathlib.Path(tempfile.mkdtemp(prefix="kalven-words-"))
        cls.files = cls.scratch / "files"
        subprocess.run([sys.executable, ROOT / "tests" / "make_check_fixtures.py", cls.files], check=True)
        devices = cls.scratch / "devices"
        subprocess.run([sys.executable, ROOT / "tests" / "make_device_fixtures.py", devices], check=True,
                       stdout=subprocess.DEVNULL)
        for name in ["gm.mid", "gs.mid", "xg.mid", "likely-gm.mid", "escaped.mid"]:
            shutil.copy(devices / name, cls.files)
        for name in ["example.mid", "example.xmi", "patchcnv.txt"]:
            shutil.copy(ROOT / "data" / name, cls.files)
        # A header cut short: damaged from its first bytes.
        (cls.files / "short-head.mid").write_bytes(b"MThd\x00\x00\x00\x06\x00\x00")
        (cls.files / "long.mid").write_bytes(long_smf())
        (cls.files / "three.xmi").write_bytes(three_songs())
        (cls.files / "same.txt").write_text(test_page.short_map_lines(128))
        cls.driver = test_page.browser(cls.scratch / "downloads", "--autoplay-policy=no-user-gesture-required")
        cls.driver.set_script_timeout(WAIT)
        cls.open_page()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    @classmethod
    def open_page(cls):
        cls.driver.get(PAGE.as_uri())
        cls.wait_for(lambda: cls.body("pending") == "0", "the page to start")

    wait_for = staticmethod(test_page.Page.wait_for)
    body = test_page.Page.__dict__["body"]

    def tearDown(self):
        severe = [e for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(severe, [])

    # The row helpers are the page test's own.
    rows = test_page.Page.rows
    settled = test_page.Page.settled
    clear = test_page.Page.clear
    choose = test_page.Page.choose
    choose_files = test_page.Page.choose_files
    change_map = test_page.Page.change_map
    load_map = test_page.Page.load_map
    example_map = test_page.Page.example_map
    text = test_page.Page.text
    open_row = test_page.Page.open_row

    def choose_folder(self, folder, count):
        self.clear()
        self.driver.find_element(By.ID, "folder").send_keys(str(folder))
        self.settled(count)

    def state(self, name):
        return self.driver.execute_script("return kalvenPlayer.state(arguments[0])", name)

    def accessible(self, selector):
        """The name and value Chromium gives a screen reader for the element."""
        root = self.driver.execute_cdp_cmd("DOM.getDocument", {"depth": 0})["root"]["nodeId"]
        node = self.driver.execute_cdp_cmd("DOM.querySelector", {"nodeId": root, "selector": selector})["nodeId"]
        self.assertTrue(node, selector)
        ax = self.driver.execute_cdp_cmd("Accessibility.getPartialAXTree", {"nodeId": node, "fetchRelatives": False})
        item = ax["nodes"][0]
        return item.get("name", {}).get("value", ""), item.get("value", {}).get("value", "")

    def listing(self, folder, names):
        """kalven-check's line for each file as a folder lists it, its mark
        included; a file the folder skips, not being music, as it is told alone."""
        _, text, _ = run([CHECK, "."], folder)
        lines = {line.split(": ")[0]: line for line in text.splitlines() if ": " in line and not line.startswith(" ")}
        for name in names:
            if name not in lines:
                lines[name] = run([CHECK, name], folder)[1].splitlines()[0]
        return lines

    def press(self, *keys):
        chain = ActionChains(self.driver)
        for key in keys:
            chain.send_keys(key)
        chain.perform()

    def active(self):
        return self.driver.switch_to.active_element

    # The tests

    def test_1_each_row_says_what_to_take_then_the_command_lines_verdict(self):
        self.choose_files(list(PLAIN))
        said = self.listing(self.files, PLAIN)
        for name, row in self.rows().items():
            with self.subTest(file=name):
                _, document, _ = run([CHECK, "--json", name], self.files)
                at = re.search(r'"unparsed": \[\s*\{\s*"offset": (\d+)', document)
                words = PLAIN[name].format(at=at.group(1) if at else "")
                self.assertEqual(self.text(row, ".plain"), f"{name}: {words}")
                # The verdict after it, marked as a folder's line marks it.
                summary = row.find_element(By.TAG_NAME, "summary")
                self.assertEqual(self.text(row, ".verdict-line") + self.text(row, ".verdict-mark"), said[name])
                # All of it on the closed row, before anything is downloaded or opened.
                self.assertIsNone(row.find_element(By.TAG_NAME, "details").get_attribute("open"))
                self.assertIn(words, summary.text)
                self.assertIn(said[name], summary.text.replace("\n", ""))
        self.assertIn("[likely written for General MIDI, not the MT-32]",
                      self.rows()["likely-gm.mid"].find_element(By.TAG_NAME, "summary").text)
        self.assertEqual(self.text(self.rows()["example.mid"], ".verdict-mark"), " [written for the MT-32]")
        # Converted all the same, the words say so.
        self.change_map(lambda: self.driver.find_element(By.ID, "any-device").click())
        try:
            self.assertEqual(self.text(self.rows()["gm.mid"], ".plain-words"),
                             ": already for General MIDI, converted all the same as the options ask: Plays anywhere "
                             "treats it as music for the MT-32.")
        finally:
            self.change_map(lambda: self.driver.find_element(By.ID, "any-device").click())
        self.assertEqual(self.text(self.rows()["gm.mid"], ".plain-words"), ": already for General MIDI: it plays as it is.")

    def test_2_the_counts_the_downloads_and_the_options_are_explained_on_the_page(self):
        self.choose_files(["example.mid", "gm.mid"])
        counts = self.driver.find_elements(By.CSS_SELECTOR, "#counts tbody tr")
        self.assertEqual(len(counts), 14)
        for row in counts:
            label = row.find_element(By.TAG_NAME, "th").text
            with self.subTest(count=label):
                what = row.find_element(By.CSS_SELECTOR, "td.what")
                self.assertTrue(what.is_displayed())
                self.assertGreater(len(what.text.split()), 3, what.text)
                for button in row.find_elements(By.CSS_SELECTOR, "button.count"):
                    self.assertEqual(button.get_attribute("aria-describedby"), what.get_attribute("id"))
        explanations = [row.find_element(By.CSS_SELECTOR, "td.what").text for row in counts]
        self.assertEqual(len(set(explanations)), len(explanations))
        # Each download is explained in words on the page, with the command line's form in small type.
        for kind, heading, form in [("smf", "Plays anywhere", "--write-smf"), ("exact", "Exact copy", "--write-exact"),
                                    ("kalven", "KALVEN's copy", "KALVEN SOURCE DESTINATION")]:
            about = self.driver.find_element(By.ID, f"about-{kind}")
            self.assertTrue(about.is_displayed())
            self.assertTrue(about.text.startswith(f"{heading}: "), about.text)
            self.assertIn(form, about.find_element(By.CSS_SELECTOR, "small.option").text)
            button = self.rows()["example.mid"].find_element(By.CSS_SELECTOR, f"button.{kind}")
            self.assertTrue(button.text.startswith(heading), button.text)
        # The options say what they do; the command line's option is the small print.
        options = self.driver.find_element(By.CSS_SELECTOR, "fieldset.options")
        self.assertNotIn("command line", options.find_element(By.TAG_NAME, "legend").text)
        for label in options.find_elements(By.TAG_NAME, "label"):
            small = label.find_element(By.CSS_SELECTOR, "small.option").text
            self.assertTrue(small.startswith("--"), small)
            self.assertGreater(len(label.text.replace(small, "").split()), 5, label.text)
            size = lambda e: float(e.value_of_css_property("font-size").removesuffix("px"))
            self.assertLess(size(label.find_element(By.CSS_SELECTOR, "small.option code")), size(label))

    def test_3_each_rows_controls_are_named_with_its_file(self):
        self.choose_files(["long.mid", "three.xmi", "example.mid"])
        names = {}
        for name in ["long.mid", "three.xmi", "example.mid"]:
            row = f'article.file[data-file="{name}"]'
            controls = ["button.smf", "button.exact", "button.kalven", "button.play", "select.version",
                        "input.position", "input.volume"] + (["select.song"] if name == "three.xmi" else [])
            for control in controls:
                with self.subTest(file=name, control=control):
                    said, _ = self.accessible(f"{row} {control}")
                    self.assertIn(name, said)
                    names.setdefault(control, set()).add(said)
        for control, said in names.items():
            if control != "select.song":
                self.assertEqual(len(said), 3, (control, said))
        self.assertEqual(self.accessible('article.file[data-file="long.mid"] button.play')[0], "Play long.mid")
        # The song chooser reads as the song of how many.
        bar = self.rows()["three.xmi"]
        Select(bar.find_element(By.CSS_SELECTOR, "select.song")).select_by_value("2")
        name, value = self.accessible('article.file[data-file="three.xmi"] select.song')
        self.assertEqual(value, "song 2 of 3")
        self.assertNotIn(" of ", name.replace("the song of three.xmi", ""))

    def test_4_the_slider_moves_a_second_a_key_and_ten_a_page_and_follows_the_music(self):
        self.choose_files(["long.mid"])
        row = self.rows()["long.mid"]
        button = row.find_element(By.CSS_SELECTOR, "button.play")
        slider = row.find_element(By.CSS_SELECTOR, "input.position")
        button.click()
        self.wait_for(lambda: self.state("long.mid")["playing"] and self.state("long.mid")["position"] > 0.3,
                      "Play to start")
        button.click()
        self.wait_for(lambda: not self.state("long.mid")["playing"], "the pause")
        start = self.state("long.mid")["position"]
        duration = self.state("long.mid")["duration"]
        self.driver.execute_script("arguments[0].focus()", slider)
        for key, expected in [(Keys.ARROW_RIGHT, start + 1), (Keys.ARROW_UP, start + 2), (Keys.PAGE_UP, start + 12),
                              (Keys.ARROW_LEFT, start + 11), (Keys.PAGE_DOWN, start + 1), (Keys.ARROW_DOWN, start),
                              (Keys.END, duration), (Keys.HOME, 0)]:
            with self.subTest(key=repr(key)):
                self.press(key)
                # The slider's value is kept to its fine step, a hundredth.
                self.wait_for(lambda: abs(self.state("long.mid")["position"] - expected) < 0.011, f"{expected} s")
                self.assertAlmostEqual(float(slider.get_attribute("value")), expected, delta=0.011)
        self.press(Keys.PAGE_UP, Keys.PAGE_UP)
        self.wait_for(lambda: abs(self.state("long.mid")["position"] - 20) < 0.011, "20 s")
        self.assertTrue(re.fullmatch(r"0:20\.0 of 0:(29|30)\.\d", slider.get_attribute("aria-valuetext")),
                        slider.get_attribute("aria-valuetext"))
        # Playing, it shows where the music is while it keeps the focus.
        self.driver.execute_script("arguments[0].click()", button)
        self.wait_for(lambda: self.state("long.mid")["playing"], "Play to go on")
        self.assertEqual(self.active(), slider)
        self.wait_for(lambda: float(slider.get_attribute("value")) > 21, "the slider to follow the music")
        self.assertEqual(self.active(), slider)
        self.assertTrue(re.fullmatch(r"0:2\d\.0 of 0:(29|30)\.\d", slider.get_attribute("aria-valuetext")),
                        slider.get_attribute("aria-valuetext"))
        # A key while it plays moves the music from where it is.
        at = float(slider.get_attribute("value"))
        self.press(Keys.ARROW_LEFT)
        self.wait_for(lambda: self.state("long.mid")["position"] < at, "the step back")
        self.assertGreater(self.state("long.mid")["position"], at - 1.2)
        self.driver.execute_script("arguments[0].click()", button)
        self.wait_for(lambda: not self.state("long.mid")["playing"], "the pause")

    def test_5_the_keyboard_skips_a_long_list_to_the_map_editor(self):
        folder = self.scratch / "many"
        folder.mkdir()
        clean = (self.files / "clean.0.mid").read_bytes()
        for k in range(1001):
            (folder / f"{k:04}.mid").write_bytes(clean)
        self.choose_folder(folder, 1001)
        # Rows out of view are made when they come near it or take the focus: a stop a row at least.
        stops = self.driver.execute_script("""
            return document.querySelectorAll("#rows button:not([disabled]), #rows summary, #rows select, " +
                "#rows input, #rows [tabindex='0']").length""")
        self.assertGreater(stops, 1001)
        editor = self.driver.find_element(By.CSS_SELECTOR, "#map-editor summary")
        # From the top of the page: a click on its corner puts the keyboard there.
        self.driver.execute_script("window.scrollTo(0, 0); document.activeElement.blur()")
        corner = ActionBuilder(self.driver)
        corner.pointer_action.move_to_location(2, 2)
        corner.pointer_action.click()
        corner.perform()
        tabs, walked = 0, []
        while self.active() != editor and tabs < 20:
            self.press(Keys.TAB)
            tabs += 1
            walked.append(self.active().get_attribute("outerHTML")[:60])
            if "skip" in (self.active().get_attribute("class") or ""):
                self.press(Keys.ENTER)
        self.assertEqual(self.active(), editor, walked)
        self.assertLessEqual(tabs, 20)
        self.assertIn("Skip to the map", walked[0])
        self.press(Keys.ENTER)
        self.assertIsNotNone(self.driver.find_element(By.ID, "map-editor").get_attribute("open"))
        self.press(Keys.ENTER)
        # From the counts, the next stop skips the list.
        last_count = self.driver.find_elements(By.CSS_SELECTOR, "#counts button.count")[-1]
        self.driver.execute_script("arguments[0].focus()", last_count)
        self.press(Keys.TAB)
        self.assertEqual(self.active().text, "Skip the list, to the map")
        self.assertTrue(self.active().is_displayed())
        self.press(Keys.ENTER)
        for _ in range(4):
            self.press(Keys.TAB)
        self.assertEqual(self.active(), editor)

    def test_6_no_sideways_scroll_at_1024_px_with_the_longest_names(self):
        folder = self.scratch / "long-names" / "midi"
        deep = folder / LONGEST_PATH
        deep.parent.mkdir(parents=True)
        shutil.copy(self.files / "example.mid", deep)
        shutil.copy(self.files / "example.mid", folder / LONGEST_NAME)
        (folder / LONGEST_NAME.replace(".mid", ".xmi")).write_bytes(three_songs())
        shutil.copy(self.files / "truncated.2.mid", folder / LONGEST_NAME.replace(".mid", "-damaged.mid"))
        self.choose_folder(folder, 4)
        self.assertIn(f"midi/{LONGEST_PATH}", self.rows())
        try:
            for width in [1024, 1280, 1920]:
                self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                            {"width": width, "height": 900, "deviceScaleFactor": 1, "mobile": False})
                for opened in [False, True]:
                    if opened:
                        for row in self.rows().values():
                            self.open_row(row)
                    with self.subTest(width=width, opened=opened):
                        self.assertEqual(self.driver.execute_script("return window.innerWidth"), width)
                        wide = self.driver.execute_script(
                            "return [document.documentElement.scrollWidth, document.documentElement.clientWidth]")
                        self.assertLessEqual(wide[0], wide[1])
                        # Nothing of a row reaches past it, not even where it would be cut off.
                        past = self.driver.execute_script("""
                            const past = [];
                            for (const row of document.querySelectorAll("article.file")) {
                                const edge = row.getBoundingClientRect().right;
                                for (const e of row.querySelectorAll("*"))
                                    if (!e.closest("pre.report") && e.getClientRects().length &&
                                        e.getBoundingClientRect().right > edge + 0.5)
                                        past.push(row.dataset.file + ": " + e.outerHTML.slice(0, 80));
                            }
                            return past;""")
                        self.assertEqual(past, [])
        finally:
            self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
            for row in self.rows().values():
                if row.find_element(By.TAG_NAME, "details").get_attribute("open"):
                    row.find_element(By.TAG_NAME, "summary").click()

    def judge_colours(self, what, only=""):
        found = self.driver.execute_script(CONTRAST_SCRIPT, only)
        low = sorted({f"{f['what']} of {f['element'].split(' in ')[0]}: rgb{tuple(f['colour'])} on "
                      f"rgb{tuple(f['behind'])}, {f['ratio']:.2f}:1 under {f['least']}:1"
                      for f in found if f["ratio"] < f["least"]})
        self.assertEqual(low, [], what)
        return found

    def test_7_every_colour_has_contrast_against_its_background(self):
        names = ["example.mid", "delta-time.1.mid", "two-songs.2.xmi", "running-status.1.mid", "escaped.mid",
                 "gm.mid", "truncated.2.mid", "not-music.3.bin", "long.mid"]
        self.choose_files(names)
        for row in self.rows().values():
            self.open_row(row)
        # A playhead.
        self.rows()["long.mid"].find_element(By.CSS_SELECTOR, "button.play").click()
        self.wait_for(lambda: self.state("long.mid")["position"] > 0.5, "Play to start")
        self.rows()["long.mid"].find_element(By.CSS_SELECTOR, "button.play").click()
        found = self.judge_colours("the rows")
        kinds = {f["what"] for f in found}
        for kind in ["text", "border-left", "legend key", "picture text", "bar's edge", "time line", "mark mapped",
                     "mark data", "mark timing", "mark structure", "mark missed", "mark notes", "mark playhead"]:
            self.assertIn(kind, kinds)
        stripes = {f["element"].split(" in ")[-1]: f["colour"] for f in found if f["what"] == "border-left"
                   and f["element"].startswith("article.file")}
        self.assertEqual(len({tuple(stripes[n]) for n in ["example.mid", "delta-time.1.mid", "two-songs.2.xmi",
                                                         "escaped.mid"]}), 4)
        exact = self.driver.find_element(By.CSS_SELECTOR, '#counts button[data-filter="exact"]')
        exact.click()
        self.assertEqual(exact.get_attribute("aria-pressed"), "true")
        self.judge_colours("a count pressed")
        exact.click()
        # A program the map keeps, the map editor with suspect lines, and the map's banner.
        self.load_map(self.files / "same.txt")
        try:
            self.open_row(self.rows()["example.mid"])
            found = self.judge_colours("a kept program")
            self.assertIn("mark kept", {f["what"] for f in found})
        finally:
            self.example_map()
        lines = (ROOT / "data" / "patchcnv.txt").read_text().splitlines()
        lines[2] = "0"
        (self.files / "suspect.txt").write_text("\n".join(lines) + "\n")
        (self.files / "short.txt").write_text(test_page.short_map_lines(12))
        self.driver.find_element(By.CSS_SELECTOR, "#map-editor summary").click()
        try:
            for map_name in ["suspect.txt", "short.txt"]:
                self.load_map(self.files / map_name)
                self.judge_colours(map_name)
        finally:
            self.example_map()
            self.driver.find_element(By.CSS_SELECTOR, "#map-editor summary").click()
        # The focus ring on each of the first stops from the top.
        self.driver.execute_script("window.scrollTo(0, 0); document.activeElement.blur()")
        corner = ActionBuilder(self.driver)
        corner.pointer_action.move_to_location(2, 2)
        corner.pointer_action.click()
        corner.perform()
        rings = 0
        for _ in range(60):
            self.press(Keys.TAB)
            stop = self.active().get_attribute("outerHTML")[:80]
            rings += sum(f["what"] == "focus ring" for f in self.judge_colours(stop, "focus"))
        self.assertGreater(rings, 40)


if __name__ == "__main__":
    unittest.main(verbosity=2)
