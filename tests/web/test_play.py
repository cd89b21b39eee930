#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The page's Play and kalvenPage.render in headless Chromium from file://,
with the autoplay policy that lets a page sound unasked: every version of
each file renders to sound of the asked length, the map's change is heard,
the same version renders alike twice, Play plays, seeks and switches
version at the same place and is heard there (the samples handed to the
audio output listened to), and nothing but file:, data: and blob: is
requested, the sound font only once something is played.

    tests/web/test_play.py          (after scripts/web.sh and a build of
                                     the command line in build/)
Environment: KALVEN_BUILD_DIR (default build), KALVEN_PAGE (default
build-web/index.html), KALVEN_PLAY_SCREENSHOT (where the screenshot of a
row playing goes; default build-web-work/page-playing.png).
"""
import json
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from make_check_fixtures import chunk, smf, xmi, xmi_song  # noqa: E402
from midi_bytes import vlq  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = ROOT / os.environ.get("KALVEN_BUILD_DIR", "build")
PAGE = ROOT / os.environ.get("KALVEN_PAGE", "build-web/index.html")
SCREENSHOT = ROOT / os.environ.get("KALVEN_PLAY_SCREENSHOT", "build-web-work/page-playing.png")
CHECK = BUILD / "kalven-check"
WAIT = 120
VERSIONS = ["source", "kalven", "rendered"]


def long_smf(seconds=30):
    """Two tracks at 120 beats a minute, a note every eighth on three
    channels, one of them with program 62, which the example map's line 62
    makes 27."""
    events = []
    for channel, program in [(1, 0), (2, 48), (3, 61)]:
        events.append((0, bytes([0xC0 | channel, program])))
    for beat in range(seconds * 4):
        t = beat * 60
        for channel in (1, 2, 3):
            note = 48 + channel * 7 + (beat * 5 + channel) % 12
            events.append((t, bytes([0x90 | channel, note, 100])))
            events.append((t + 55, bytes([0x80 | channel, note, 0])))
    events.sort(key=lambda e: e[0])
    track, last = bytearray(), 0
    for t, data in events:
        track += vlq(t - last) + data
        last = t
    return smf(b"\x00\xff\x51\x03\x07\xa1\x20", bytes(track), division=120)


def late_smf(silent=20, seconds=40):
    """Silent for its first `silent` seconds, then a piano note every tenth
    of a second (at 120 beats a minute and 120 ticks a beat, 24 ticks) on
    the MT-32's first part, channel 2."""
    track, last = bytearray(b"\x00\xc1\x00"), 0
    for t in range(silent * 240, seconds * 240, 24):
        note = 60 + (t // 24) % 12
        track += vlq(t - last) + bytes([0x91, note, 100]) + vlq(20) + bytes([0x81, note, 0])
        last = t + 20
    return smf(bytes(track), division=120)


def sounding_xmi():
    """Two songs with notes: a delay byte is ticks at 120 a second."""
    notes = lambda key: b"".join(bytes([0x91, key + k, 0x60, 0x3C, 0x3C]) for k in range(8))
    return xmi(xmi_song(b"\xc1\x05" + notes(60)), xmi_song(b"\xc1\x30" + notes(48)))


class Play(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = pathlib.Path(tempfile.mkdtemp(prefix="kalven-play-"))
        cls.files = cls.scratch / "files"
        subprocess.run([sys.executable, ROOT / "tests" / "make_check_fixtures.py", cls.files], check=True)
        for name in ["example.mid", "example.xmi", "patchcnv.txt"]:
            shutil.copy(ROOT / "data" / name, cls.files)
        (cls.files / "long.mid").write_bytes(long_smf())
        (cls.files / "songs.xmi").write_bytes(sounding_xmi())
        (cls.files / "late.mid").write_bytes(late_smf())
        cls.console = []
        cls.requests = []
        options = webdriver.ChromeOptions()
        for argument in ["--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1200,900",
                         "--disable-dev-shm-usage", "--autoplay-policy=no-user-gesture-required"]:
            options.add_argument(argument)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        cls.driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                                      options=options)
        cls.driver.set_script_timeout(WAIT)
        cls.driver.get(PAGE.as_uri())
        cls.wait_for(lambda: cls.driver.execute_script("return document.body.dataset.pending") == "0",
                     "the page to start")

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    @classmethod
    def wait_for(cls, condition, what, wait=WAIT):
        deadline = time.time() + wait
        while time.time() < deadline:
            if condition():
                return
            time.sleep(0.05)
        raise AssertionError(f"waited {wait} s for {what}")

    def tearDown(self):
        self.read_logs()

    def read_logs(self):
        for entry in self.driver.get_log("browser"):
            self.console.append(entry)
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                self.requests.append(message["params"]["request"]["url"])

    # Helpers

    def rows(self):
        return {r.get_attribute("data-file"): r for r in self.driver.find_elements(By.CSS_SELECTOR, "article.file")}

    def choose_files(self, names):
        if self.rows():
            self.driver.find_element(By.ID, "clear").click()
        self.driver.find_element(By.ID, "files").send_keys("\n".join(str(self.files / n) for n in names))
        self.wait_for(lambda: self.driver.execute_script("return document.body.dataset.pending") == "0"
                      and len(self.rows()) == len(names)
                      and all(r.get_attribute("data-verdict") for r in self.rows().values()), "the rows")

    def render(self, name, version, seconds, song=1, script=""):
        """What render gives, summed up in the page: the lengths, the
        loudness of each tenth of a second, and the samples' own digest."""
        return self.driver.execute_async_script("""
            const [name, version, seconds, song, done] = arguments;
            kalvenPage.render(name, version, seconds, song).then((sound) => {
                const tenth = Math.round(sound.sampleRate / 10);
                const loudness = [];
                for (let at = 0; at < sound.left.length; at += tenth) {
                    let sum = 0;
                    for (let i = at; i < Math.min(at + tenth, sound.left.length); ++i)
                        sum += sound.left[i] * sound.left[i] + sound.right[i] * sound.right[i];
                    loudness.push(Math.sqrt(sum / (2 * tenth)));
                }
                let digest = 0;
                for (let i = 0; i < sound.left.length; ++i)
                    digest = (digest * 31 + Math.round(sound.left[i] * 1e6) + 7 * Math.round(sound.right[i] * 1e6)) % 1000000007;
                done({ sampleRate: sound.sampleRate, left: sound.left.length, right: sound.right.length,
                       left_type: sound.left.constructor.name, loudness, digest });
            }, (error) => done({ error: error.message }));""", name, version, seconds, song)

    def state(self, name):
        return self.driver.execute_script("return kalvenPlayer.state(arguments[0])", name)

    def player(self, name):
        return self.rows()[name].find_element(By.CSS_SELECTOR, ".player")

    def playhead_x(self, name, where=".strip"):
        lines = self.rows()[name].find_elements(By.CSS_SELECTOR, where + " line.playhead")
        return float(lines[0].get_attribute("x1")) if lines else None

    # The tests, in order: the first sees the page before anything played.

    def test_1_the_sound_font_is_read_only_once_asked_for(self):
        self.choose_files(["example.mid"])
        self.read_logs()
        self.assertFalse([u for u in self.requests if u.endswith(("soundfont.js", "synth.js"))], self.requests)
        self.assertTrue(any(u.endswith("player.js") for u in self.requests))
        sound = self.render("example.mid", "source", 1)
        self.assertNotIn("error", sound)
        self.read_logs()
        self.assertEqual([u.rsplit("/", 1)[1] for u in self.requests if u.endswith(("soundfont.js", "synth.js"))],
                         ["synth.js", "soundfont.js"])

    def test_2_every_version_renders_sound_of_the_asked_length(self):
        cases = [("example.mid", 1), ("example.xmi", 1), ("long.mid", 1), ("songs.xmi", 1), ("songs.xmi", 2)]
        self.choose_files(sorted({name for name, _ in cases}))
        for name, song in cases:
            for version in VERSIONS:
                with self.subTest(file=name, song=song, version=version):
                    sound = self.render(name, version, 1.5, song)
                    self.assertNotIn("error", sound)
                    self.assertEqual(sound["left"], round(1.5 * sound["sampleRate"]))
                    self.assertEqual(sound["right"], sound["left"])
                    self.assertEqual(sound["left_type"], "Float32Array")
                    self.assertGreater(max(sound["loudness"]), 0.005, "silent")
        # A song shorter than asked is followed by silence.
        sound = self.render("example.mid", "rendered", 8)
        self.assertEqual(sound["left"], 8 * sound["sampleRate"])
        self.assertGreater(max(sound["loudness"][:20]), 0.005)
        self.assertLess(max(sound["loudness"][-10:]), 1e-4)
        # The two songs of an XMI file are different music.
        self.assertNotEqual(self.render("songs.xmi", "source", 1, 1)["digest"],
                            self.render("songs.xmi", "source", 1, 2)["digest"])

    def test_3_the_maps_change_is_heard_and_a_version_renders_alike_twice(self):
        self.choose_files(["example.mid", "long.mid", "example.xmi"])
        for name in ["example.mid", "long.mid", "example.xmi"]:
            with self.subTest(file=name):
                source = self.render(name, "source", 2)
                kalven = self.render(name, "kalven", 2)
                rendered = self.render(name, "rendered", 2)
                self.assertNotEqual(source["digest"], kalven["digest"])
                self.assertNotEqual(source["digest"], rendered["digest"])
                self.assertNotEqual(source["loudness"], rendered["loudness"])
                for version, first in [("source", source), ("rendered", rendered)]:
                    again = self.render(name, version, 2)
                    self.assertEqual(again["digest"], first["digest"], version)
                    self.assertEqual(again["loudness"], first["loudness"], version)

    def test_4_what_cannot_be_played_gets_the_command_lines_message(self):
        self.choose_files(["truncated.2.mid", "example.xmi"])
        made = self.scratch / "made"
        made.mkdir(exist_ok=True)
        cases = [("truncated.2.mid", 1, ["--write-smf", made / "t.mid", "truncated.2.mid"]),
                 ("example.xmi", 2, ["--write-smf", made / "x.mid", "--song", "2", "example.xmi"])]
        for name, song, command in cases:
            with self.subTest(file=name):
                done = subprocess.run([str(CHECK), *map(str, command)], cwd=self.files, capture_output=True, text=True)
                self.assertNotEqual(done.returncode, 0)
                said = done.stderr.splitlines()[0].removeprefix("kalven-check: ").strip()
                self.assertEqual(self.render(name, "rendered", 1, song), {"error": said})
        # Of the truncated file, the rendering cannot be chosen, and says why.
        rendered = {name: self.player(name).find_element(By.CSS_SELECTOR, 'select.version option[value="rendered"]')
                    for name in ["truncated.2.mid", "example.xmi"]}
        self.assertFalse(rendered["truncated.2.mid"].is_enabled())
        refusal = subprocess.run([str(CHECK), "--write-smf", str(made / "t.mid"), "truncated.2.mid"], cwd=self.files,
                                 capture_output=True, text=True).stderr.removeprefix("kalven-check: ").strip()
        self.assertEqual(rendered["truncated.2.mid"].get_attribute("title"), refusal)
        self.assertTrue(rendered["example.xmi"].is_enabled())
        # An XMI song that is not there, in the versions the page makes itself.
        self.assertIn("error", self.render("example.xmi", "source", 1, 2))

    def test_5_play_moves_seeks_and_switches_at_the_same_place(self):
        self.choose_files(["long.mid", "songs.xmi", "example.mid"])
        rows = self.rows()
        self.assertTrue(rows["songs.xmi"].find_element(By.CSS_SELECTOR, ".song-choice").is_displayed())
        self.assertFalse(rows["long.mid"].find_element(By.CSS_SELECTOR, ".song-choice").is_displayed())
        self.assertEqual(len(Select(rows["songs.xmi"].find_element(By.CSS_SELECTOR, "select.song")).options), 2)
        bar = self.player("long.mid")
        bar.find_element(By.CSS_SELECTOR, "button.play").click()
        self.wait_for(lambda: self.state("long.mid")["playing"] and self.state("long.mid")["position"] > 0.3,
                      "Play to start", 20)
        state = self.state("long.mid")
        self.assertGreater(state["soundingAt"], state["pressedAt"])
        self.assertAlmostEqual(state["duration"], 30, delta=0.6)
        first = self.playhead_x("long.mid")
        before = state["position"]
        self.wait_for(lambda: self.state("long.mid")["position"] > before + 0.5, "the music to go on", 10)
        self.assertGreater(self.playhead_x("long.mid"), first)
        # Opened, the row's picture has the playhead too, and it moves.
        self.rows()["long.mid"].find_element(By.CSS_SELECTOR, "summary").click()
        self.wait_for(lambda: self.playhead_x("long.mid", ".picture") is not None, "the picture's playhead", 10)
        opened = self.playhead_x("long.mid", ".picture")
        self.wait_for(lambda: self.playhead_x("long.mid", ".picture") > opened, "the picture's playhead to move", 10)
        self.assertGreater(float(bar.find_element(By.CSS_SELECTOR, ".position").get_attribute("value")), before)
        # The slider seeks.
        self.driver.execute_script("""
            const slider = arguments[0];
            slider.value = "20";
            slider.dispatchEvent(new Event("input"));""", bar.find_element(By.CSS_SELECTOR, ".position"))
        self.wait_for(lambda: self.state("long.mid")["position"] >= 20, "the seek", 10)
        self.assertLess(self.state("long.mid")["position"], 21.5)
        # A slider dragged asks for many places; the music goes on from the last.
        self.driver.execute_script("""
            const slider = arguments[0];
            for (let at = 5; at <= 16; ++at) {
                slider.value = String(at);
                slider.dispatchEvent(new Event("input"));
            }""", bar.find_element(By.CSS_SELECTOR, ".position"))
        self.wait_for(lambda: 16 <= self.state("long.mid")["position"] < 17.5, "the dragged slider's place", 10)
        seeked = self.state("long.mid")["position"]
        self.wait_for(lambda: self.state("long.mid")["position"] > seeked + 0.3, "the music to go on after the seek", 10)
        # Another version, at the same place.
        at = self.state("long.mid")["position"]
        Select(bar.find_element(By.CSS_SELECTOR, "select.version")).select_by_value("rendered")
        self.wait_for(lambda: self.state("long.mid")["version"] == "rendered", "the switch", 10)
        after = self.state("long.mid")
        self.assertTrue(after["playing"])
        self.assertGreaterEqual(after["position"], at - 0.05)
        self.assertLess(after["position"], at + 1.0)
        self.wait_for(lambda: self.state("long.mid")["position"] > after["position"] + 0.3,
                      "the rendering to go on", 10)
        self.assertEqual(self.rows()["long.mid"].get_attribute("data-playing"), "true")
        SCREENSHOT.parent.mkdir(parents=True, exist_ok=True)
        self.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", self.rows()["long.mid"])
        self.assertTrue(self.driver.save_screenshot(str(SCREENSHOT)))
        # Play in another row pauses this one.
        self.player("example.mid").find_element(By.CSS_SELECTOR, "button.play").click()
        self.wait_for(lambda: self.state("example.mid")["playing"], "the other row to play", 20)
        self.assertFalse(self.state("long.mid")["playing"])
        paused = self.state("long.mid")["position"]
        time.sleep(0.3)
        self.assertEqual(self.state("long.mid")["position"], paused)
        # A short song plays to its end and stops there.
        self.wait_for(lambda: not self.state("example.mid")["playing"], "the short song's end", 20)
        end = self.state("example.mid")
        self.assertAlmostEqual(end["position"], end["duration"], delta=0.01)

    def test_6_a_sound_font_from_the_disk_plays_for_the_session(self):
        other = pathlib.Path("/usr/share/sounds/sf2/FluidR3_GM.sf2")
        if not other.exists():
            self.skipTest(f"{other} (Debian's fluid-soundfont-gm) is not installed")
        self.choose_files(["long.mid"])
        built_in = self.render("long.mid", "rendered", 1)
        self.driver.find_element(By.ID, "sound-font").send_keys(str(other))
        self.wait_for(lambda: "FluidR3_GM.sf2" in self.driver.find_element(By.CSS_SELECTOR, ".sound-font").text,
                      "the sound font to be read")
        chosen = self.render("long.mid", "rendered", 1)
        self.assertNotIn("error", chosen)
        self.assertNotEqual(chosen["digest"], built_in["digest"])
        self.assertEqual(self.render("long.mid", "rendered", 1)["digest"], chosen["digest"])
        # Another file chosen later keeps it.
        self.choose_files(["example.mid", "long.mid"])
        self.assertEqual(self.render("long.mid", "rendered", 1)["digest"], chosen["digest"])

    def test_6b_a_sound_font_that_cannot_be_read_is_said_and_undone(self):
        self.choose_files(["long.mid"])
        built_in = self.driver.find_element(By.ID, "sound-font-built-in")
        if built_in.is_displayed():
            built_in.click()
        line = lambda: self.driver.find_element(By.CSS_SELECTOR, ".sound-font").text
        self.assertIn("TimGM6mb, built in", line())
        heard = self.render("long.mid", "rendered", 1)
        self.assertNotIn("error", heard)
        bad = self.scratch / "bad.sf2"
        bad.write_bytes(b"RIFF\x10\x00\x00\x00sfbkLIST" + bytes(range(256)))
        self.driver.find_element(By.ID, "sound-font").send_keys(str(bad))
        self.wait_for(lambda: "bad.sf2, for this session" in line(), "the sound font to be chosen")
        self.assertEqual(self.render("long.mid", "rendered", 1), {"error": "the sound font bad.sf2 could not be read"})
        self.assertIn("bad.sf2 cannot be read as a sound font", line())
        # Play says so too.
        bar = self.player("long.mid")
        bar.find_element(By.CSS_SELECTOR, "button.play").click()
        self.wait_for(lambda: "could not be read" in bar.find_element(By.CSS_SELECTOR, ".player-message").text,
                      "Play to fail", 20)
        self.assertFalse(self.state("long.mid")["playing"])
        # The built-in one, back for the session: the sound as before, and Play plays.
        self.assertTrue(built_in.is_displayed())
        built_in.click()
        self.assertIn("TimGM6mb, built in", line())
        self.assertFalse(built_in.is_displayed())
        self.assertEqual(self.render("long.mid", "rendered", 1)["digest"], heard["digest"])
        bar.find_element(By.CSS_SELECTOR, "button.play").click()
        self.wait_for(lambda: self.state("long.mid")["playing"] and self.state("long.mid")["position"] > 0.3,
                      "Play to play", 20)
        self.assertEqual(bar.find_element(By.CSS_SELECTOR, ".player-message").text, "")
        bar.find_element(By.CSS_SELECTOR, "button.play").click()

    def listen(self, name):
        """From here on, each block the page hands the audio output, with
        where the row's player stood as it was asked for it and the place it
        was last put at, and the first of its samples that sounds. Set
        before the page's output is made: it is made at the first Play."""
        self.driver.execute_script("""
            const name = arguments[0];
            window.kalvenHeard = [];
            const make = AudioContext.prototype.createScriptProcessor;
            const slot = Object.getOwnPropertyDescriptor(ScriptProcessorNode.prototype, "onaudioprocess");
            AudioContext.prototype.createScriptProcessor = function (...sizes) {
                const node = make.apply(this, sizes);
                Object.defineProperty(node, "onaudioprocess", {
                    get: () => slot.get.call(node),
                    set: (handler) => slot.set.call(node, (event) => {
                        const before = kalvenPlayer.state(name);
                        handler(event);
                        const out = event.outputBuffer;
                        const left = out.getChannelData(0);
                        const right = out.getChannelData(1);
                        let first = -1;
                        for (let i = 0; i < left.length && first < 0; ++i)
                            if (Math.abs(left[i]) > 1e-3 || Math.abs(right[i]) > 1e-3)
                                first = i;
                        window.kalvenHeard.push({ playing: before.playing, start: before.start, at: before.position,
                                                  first, rate: out.sampleRate });
                    }),
                });
                return node;
            };""", name)

    def heard_from(self, start):
        """When the output first sounds after the player was put at `start`,
        in the music's seconds; None when it stays silent."""
        blocks = [b for b in self.driver.execute_script("return window.kalvenHeard")
                  if b["playing"] and abs(b["start"] - start) < 1e-6]
        self.assertTrue(blocks, f"no block played from {start}")
        self.assertAlmostEqual(blocks[0]["at"], start, delta=1e-6)
        sounding = [b for b in blocks if b["first"] >= 0]
        return sounding[0]["at"] + sounding[0]["first"] / sounding[0]["rate"] if sounding else None

    def test_7_a_seek_a_switch_and_a_resume_are_heard_where_the_slider_says(self):
        # late.mid is silent for 20 s: what sounds after 25 s is played from there.
        self.driver.get(PAGE.as_uri())
        self.wait_for(lambda: self.driver.execute_script("return document.body.dataset.pending") == "0",
                      "the page to start again")
        self.listen("late.mid")
        self.choose_files(["late.mid"])
        bar = self.player("late.mid")
        play = bar.find_element(By.CSS_SELECTOR, "button.play")
        play.click()
        self.wait_for(lambda: self.state("late.mid")["position"] > 1, "Play to start", 20)
        self.assertIsNone(self.heard_from(0), "the first 20 s are silent")
        self.driver.execute_script("""
            const slider = arguments[0];
            slider.value = "25";
            slider.dispatchEvent(new Event("input"));""", bar.find_element(By.CSS_SELECTOR, ".position"))
        self.wait_for(lambda: self.state("late.mid")["start"] == 25 and self.state("late.mid")["position"] > 25.5,
                      "the seek", 10)
        heard = self.heard_from(25)
        self.assertIsNotNone(heard, "silent after the seek to 25 s")
        self.assertLess(heard, 25.2)
        # Another version, where the last left off.
        Select(bar.find_element(By.CSS_SELECTOR, "select.version")).select_by_value("rendered")
        self.wait_for(lambda: self.state("late.mid")["start"] > 25
                      and self.state("late.mid")["position"] > self.state("late.mid")["start"] + 0.5, "the switch", 10)
        switched = self.state("late.mid")["start"]
        self.assertLess(switched, 27)
        heard = self.heard_from(switched)
        self.assertIsNotNone(heard, f"silent after the switch at {switched} s")
        self.assertLess(heard, switched + 0.2)
        # Paused and played again.
        play.click()
        self.wait_for(lambda: not self.state("late.mid")["playing"], "the pause", 10)
        paused = self.state("late.mid")["position"]
        play.click()
        self.wait_for(lambda: self.state("late.mid")["playing"] and self.state("late.mid")["position"] > paused + 0.5,
                      "Play again", 10)
        resumed = self.state("late.mid")["start"]
        self.assertAlmostEqual(resumed, paused, delta=1e-6)
        heard = self.heard_from(resumed)
        self.assertIsNotNone(heard, f"silent after Play again at {resumed} s")
        self.assertLess(heard, resumed + 0.2)
        play.click()

    def test_9_no_console_error_and_no_request_leaves_the_page(self):
        self.read_logs()
        errors = [entry for entry in self.console if entry["level"] == "SEVERE"]
        self.assertEqual(errors, [])
        self.assertTrue(any(url.endswith("soundfont.js") for url in self.requests))
        leaving = [url for url in self.requests if not url.startswith(("file://", "data:", "blob:"))]
        self.assertEqual(leaving, [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
