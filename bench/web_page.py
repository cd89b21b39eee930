#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The page's half of bench/web.sh: opens the page in headless Chromium,
times the check of one file there and sets it against the command line's
median from hyperfine's JSON.

    web_page.py PAGE FILE RUNS CLI_JSON
"""
import json
import pathlib
import shutil
import statistics
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By


def main():
    page, music, runs, cli_json = sys.argv[1:5]
    runs = int(runs)
    cli = json.load(open(cli_json))["results"][0]["median"]
    options = webdriver.ChromeOptions()
    for argument in ["--headless=new", "--no-sandbox", "--disable-gpu"]:
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"), options=options)
    try:
        driver.get(pathlib.Path(page).as_uri())
        wait = lambda test: [time.sleep(0.002) for _ in iter(lambda: test(), True)]
        wait(lambda: driver.execute_script("return document.body.dataset.pending") == "0")
        whole = []
        for _ in range(5):
            driver.execute_script("""
                document.getElementById('clear').click();
                window.benchTimes = {};
                document.getElementById('files').addEventListener('change', () => {
                    benchTimes.start = performance.now();
                }, { capture: true, once: true });
                new MutationObserver((changes, observer) => {
                    if (document.querySelector('article.file[data-verdict]')) {
                        benchTimes.end = performance.now();
                        observer.disconnect();
                    }
                }).observe(document.getElementById('rows'), { subtree: true, attributes: true });""")
            driver.find_element(By.ID, "files").send_keys(music)
            wait(lambda: driver.execute_script("return window.benchTimes.end !== undefined"))
            # The picture and the report are drawn before the verdict is set.
            whole.append(driver.execute_script("return (benchTimes.end - benchTimes.start) / 1000"))
        # The check alone, over the bytes the row holds.
        alone = driver.execute_script("""
            const entry = entries[0];
            const times = [];
            for (let i = 0; i < arguments[0]; ++i) {
                const start = performance.now();
                kalven.hold(entry.bytes.length).set(entry.bytes);
                JSON.parse(kalven.checkFile(entry.name, options()));
                kalven.releaseHeld();
                times.push(performance.now() - start);
            }
            return times;""", runs)
    finally:
        driver.quit()
    check = statistics.median(alone) / 1000
    page_whole = statistics.median(whole)
    ratio = page_whole / cli
    size = pathlib.Path(music).stat().st_size
    print(f"checking {size} bytes: kalven-check {cli * 1000:7.2f} ms (whole process); "
          f"the page {page_whole * 1000:7.2f} ms from choosing to the row (reading, checking, drawing), "
          f"{check * 1000:7.2f} ms the check alone")
    print(f"the page against the command line: {ratio:4.2f} times   target 3   "
          f"{'ok' if ratio <= 3 else 'OVER TARGET'}")


if __name__ == "__main__":
    main()
