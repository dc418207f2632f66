"""Headless Chromium under Selenium for thermgate's page: the browser test
(tests/data/page_driver.py) and make screenshot (tools/screenshot.py).

Debian's chromium and chromium-driver, driven by Debian's python3-selenium;
the browser's own network chatter (updates, sync, first-run pages) is
switched off, so it talks to nothing but the page it is sent to. A browser
elsewhere is named by THERMGATE_CHROMIUM and THERMGATE_CHROMEDRIVER.
"""
import os
import shutil
import subprocess
import tempfile
import threading


def find_chromium():
    """The browser and its driver, or (None, why) when one is missing."""
    browser = os.environ.get("THERMGATE_CHROMIUM") or shutil.which("chromium") or "/usr/bin/chromium"
    driver = os.environ.get("THERMGATE_CHROMEDRIVER") or shutil.which("chromedriver") or "/usr/bin/chromedriver"
    if not os.access(browser, os.X_OK):
        return None, "chromium is not installed (Debian: apt-get install chromium chromium-driver)"
    if not os.access(driver, os.X_OK):
        return None, "chromedriver is not installed (Debian: apt-get install chromium-driver)"
    return (browser, driver), ""


def open_chromium(width, height, mobile=False):
    """A headless Chromium of that window size with its console log kept."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    found, why = find_chromium()
    if found is None:
        raise RuntimeError(why)
    browser, driver = found
    options = webdriver.ChromeOptions()
    options.binary_location = browser
    profile = tempfile.mkdtemp(prefix="thermgate-chromium-")
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-default-apps", "--disable-extensions", "--enable-precise-memory-info",
                 "--user-data-dir=" + profile, "--window-size=%d,%d" % (width, height)):
        options.add_argument(flag)
    # Chromium refuses to start as root with its sandbox; users are not root.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    if mobile:
        options.add_experimental_option("mobileEmulation", {"deviceMetrics": {"width": width, "height": height,
                                                                              "pixelRatio": 2.0}})
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    session = webdriver.Chrome(service=Service(executable_path=driver), options=options)
    session._thermgate_profile = profile
    return session


def close_chromium(session):
    profile = getattr(session, "_thermgate_profile", None)
    try:
        session.quit()
    finally:
        if profile:
            shutil.rmtree(profile, ignore_errors=True)


def start_thermgate(binary, args):
    """thermgate with the arguments; returns (process, http port) once it serves."""
    process = subprocess.Popen([binary] + args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    seen = ""
    for line in process.stdout:
        seen += line
        if line.startswith("http established: "):
            # The rest of its console is read, so that it never blocks on it.
            threading.Thread(target=lambda: [None for _ in process.stdout], daemon=True).start()
            return process, int(line.strip().rsplit(":", 1)[1])
    process.wait()
    raise RuntimeError("thermgate did not start its HTTP server:\n" + seen)


def wait_for(condition, seconds, what):
    """Asks condition until it gives a true value or the time is up."""
    from selenium.webdriver.support.ui import WebDriverWait

    return WebDriverWait(None, seconds, poll_frequency=0.1).until(lambda _: condition(), message=what)
