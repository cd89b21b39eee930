#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The page with a long list, in headless Chromium (bench/web.sh): a folder
of files chosen at once, timed from the choice to every file checked; how
long a click waits to be taken while it works; the page's elements after;
then rounds of loading the first 100 files and clearing them, the page's
elements and JavaScript heap after each (after a garbage collection).

    web_many.py PAGE FOLDER CLI_SECONDS

CLI_SECONDS: kalven-check -j 1's time over the same folder.
Targets: every file checked within 10 s and within 50 times the command
line's time; at most 10,000 elements; a click taken within 100 ms; Clear
back within 10 % of the empty page's elements, and three rounds growing
the heap by less than 1 MB.
"""
import pathlib
import shutil
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By


def main():
    page, folder, cli = sys.argv[1], pathlib.Path(sys.argv[2]), float(sys.argv[3])
    files = sorted(str(p) for p in folder.rglob("*") if p.is_file())
    options = webdriver.ChromeOptions()
    for argument in ["--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1200,1400",
                     "--enable-precise-memory-info", "--js-flags=--expose-gc"]:
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"), options=options)
    script = driver.execute_script

    def wait(test, limit=600):
        end = time.time() + limit
        while not test():
            if time.time() > end:
                raise SystemExit("web_many.py: the page did not finish")
            time.sleep(0.01)

    def heap():
        script("gc(); gc();")
        time.sleep(0.2)
        script("gc();")
        return script("return performance.memory.usedJSHeapSize")

    elements = lambda: script('return document.getElementsByTagName("*").length')
    done = lambda: script("return document.body.dataset.pending") == "0"
    try:
        driver.get(pathlib.Path(page).as_uri())
        wait(done)
        empty = elements()
        # A click's wait: a timer that asks every 50 ms how late it is called.
        script("""
            window.benchLate = [];
            document.getElementById('folder').addEventListener('change', () => {
                window.benchStart = performance.now();
                let last = performance.now();
                window.benchTimer = setInterval(() => {
                    const now = performance.now();
                    benchLate.push(now - last - 50);
                    last = now;
                }, 50);
            }, { capture: true, once: true });""")
        driver.find_element(By.ID, "folder").send_keys(str(folder))
        wait(lambda: script("return window.benchStart !== undefined && entries.length + skipped") == len(files)
             and done())
        whole = script("clearInterval(benchTimer); return (performance.now() - benchStart) / 1000")
        late = script("return Math.max(0, ...benchLate)")
        checked = script("return entries.filter((e) => e.result || e.problem).length")
        skipped = script("return skipped")
        after = elements()
        rounds = []
        script("document.getElementById('clear').click()")
        wait(lambda: elements() <= empty * 1.1)
        start = heap()
        for _ in range(3):
            driver.find_element(By.ID, "files").send_keys("\n".join(files[:100]))
            wait(done)
            script("document.getElementById('clear').click()")
            wait(lambda: not script("return document.querySelector('article.file')"))
            rounds.append((elements(), heap()))
    finally:
        driver.quit()
    ok = lambda good: "ok" if good else "OVER TARGET"
    print(f"{len(files)} files ({checked} checked, {skipped} skipped: not music) in the page: {whole:6.2f} s from choosing to the last checked; "
          f"kalven-check -j 1 {cli:6.3f} s; {whole / cli:5.1f} times   targets 10 s, 50 times   "
          f"{ok(whole <= 10 and whole <= 50 * cli)}")
    print(f"a click waits at most {late:6.1f} ms while it works   target 100 ms   {ok(late <= 100)}")
    print(f"page elements: {empty} empty, {after} with every row   target 10000   {ok(after <= 10000)}")
    grown = rounds[-1][1] - start
    print(f"three rounds of 100 files loaded and cleared: elements {', '.join(str(e) for e, _ in rounds)} "
          f"(empty {empty}); heap {start / 1e6:.2f} MB before, {', '.join(f'{h / 1e6:.2f}' for _, h in rounds)} MB "
          f"after each, grown {grown / 1e6:+.3f} MB   target < 1 MB   "
          f"{ok(grown < 1e6 and all(abs(e - empty) <= empty / 10 for e, _ in rounds))}")


if __name__ == "__main__":
    main()
