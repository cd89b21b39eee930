#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The page's sound, for bench/web.sh, in headless Chromium from file://
(its autoplay policy set, as for the tests): the page ready, its
data-pending mark past "loading", with the synthesizer and sound font not
yet read; Play sounding after the first press, the synthesizer and the
built-in sound font read then; and a song of SONG seconds rendered offline
by kalvenPage.render, the first time (reading them too) and after.

    web_play.py PAGE SONG RUNS
Targets: ready within 0.5 s, sounding within 1 s, a minute's song
rendered within 2 s.
"""
import pathlib
import shutil
import statistics
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By


def wait(test, limit=60):
    deadline = time.time() + limit
    while not test():
        if time.time() > deadline:
            raise SystemExit("the page did not answer in time")
        time.sleep(0.002)


def main():
    page, song, runs = pathlib.Path(sys.argv[1]).resolve().as_uri(), sys.argv[2], int(sys.argv[3])
    options = webdriver.ChromeOptions()
    for argument in ["--headless=new", "--no-sandbox", "--disable-gpu", "--autoplay-policy=no-user-gesture-required"]:
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"), options=options)
    driver.set_script_timeout(120)
    ready, sounding, first_render, renders = [], [], [], []
    song_seconds = 0
    try:
        for _ in range(runs):
            driver.get("about:blank")
            driver.get(page)
            wait(lambda: driver.execute_script("return document.body.dataset.pending") != "loading")
            # performance.now() counts from the navigation's start.
            ready.append(driver.execute_script("return performance.now()") / 1000)
            read = driver.execute_script(
                "return performance.getEntriesByType('resource').map((r) => r.name.split('/').pop())")
            if "soundfont.js" in read or "synth.js" in read:
                raise SystemExit(f"the page read {read} before anything played")
            wait(lambda: driver.execute_script("return document.body.dataset.pending") == "0")
            driver.find_element(By.ID, "files").send_keys(song)
            wait(lambda: driver.find_elements(By.CSS_SELECTOR, "article.file[data-verdict]"))
            # A row's player is made as the row comes into view.
            driver.execute_script("document.querySelector('article.file').scrollIntoView()")
            wait(lambda: driver.find_elements(By.CSS_SELECTOR, "article.file[data-verdict] .player .play"))
            driver.find_element(By.CSS_SELECTOR, "article.file .player .play").click()
            name = pathlib.Path(song).name
            wait(lambda: driver.execute_script("return kalvenPlayer.state(arguments[0]).soundingAt > 0", name))
            state = driver.execute_script("return kalvenPlayer.state(arguments[0])", name)
            sounding.append((state["soundingAt"] - state["pressedAt"]) / 1000)
            song_seconds = state["duration"]
            driver.find_element(By.CSS_SELECTOR, "article.file .player .play").click()
        # Rendering, on a page that has not played yet and then again.
        driver.get("about:blank")
        driver.get(page)
        wait(lambda: driver.execute_script("return document.body.dataset.pending") == "0")
        driver.find_element(By.ID, "files").send_keys(song)
        wait(lambda: driver.find_elements(By.CSS_SELECTOR, "article.file[data-verdict]"))
        timed = """
            const [name, seconds, done] = arguments;
            const start = performance.now();
            kalvenPage.render(name, "rendered", seconds).then(
                (sound) => done({ time: (performance.now() - start) / 1000, length: sound.left.length }),
                (error) => done({ error: error.message }));"""
        for i in range(runs + 1):
            result = driver.execute_async_script(timed, pathlib.Path(song).name, round(song_seconds))
            if "error" in result:
                raise SystemExit(result["error"])
            (first_render if i == 0 else renders).append(result["time"])
    finally:
        driver.quit()
    rendered = statistics.median(renders)
    rows = [
        ("the page ready from file://, nothing of the sound read", statistics.median(ready), 0.5),
        ("Play sounding after the first press (synthesizer and sound font read then)", statistics.median(sounding), 1.0),
        (f"a {song_seconds:.0f} s song rendered offline, the first time (reading both)", first_render[0], None),
        (f"a {song_seconds:.0f} s song rendered offline, again", rendered, 2.0 * song_seconds / 60),
    ]
    for what, seconds, target in rows:
        verdict = "" if target is None else f"   target {target:.2f} s   {'ok' if seconds <= target else 'OVER TARGET'}"
        print(f"{what}: {seconds * 1000:7.1f} ms{verdict}")
    print(f"(medians of {runs}; the song renders {song_seconds / rendered:.0f} times faster than it plays)")


if __name__ == "__main__":
    main()
