"""make screenshot: thermgate's page on the simulation, as a desktop browser
shows it, into the PNG file named.

    python3 tools/screenshot.py build/bin/thermgate docs/screenshot.png

Starts thermgate in simulation with its HTTP server on a free loopback
port, reads a few elements through the API (the simulation's traffic fills
the cache and the stream), opens the page in headless Chromium, waits until
the values show and writes the picture.
"""
import json
import os
import signal
import sys
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_browser  # noqa: E402

ELEMENTS = ["AUSSENTEMP", "SPEICHERISTTEMP", "VORLAUFISTTEMP", "KESSELSOLLTEMP", "RAUMSOLLTEMP_I",
            "RAUMSOLLTEMP_NACHT", "RAUMISTTEMP", "UHRZEIT"]


def read(port, element):
    url = "http://127.0.0.1:%d/api/v1/controllers/0x180/elements/%s" % (port, element)
    with urllib.request.urlopen(url, timeout=30) as reply:
        return json.load(reply)


def main():
    if len(sys.argv) != 3:
        print("usage: screenshot.py THERMGATE OUTPUT.png")
        return 2
    binary, output = sys.argv[1], sys.argv[2]
    found, why = page_browser.find_chromium()
    if found is None:
        print(why)
        return 1
    process, port = page_browser.start_thermgate(
        binary, ["--port", "0", "--http-port", "0", "--http-bind", "127.0.0.1", "simulation"])
    browser = None
    try:
        for element in ELEMENTS:
            read(port, element)
        browser = page_browser.open_chromium(1280, 1500)
        browser.get("http://127.0.0.1:%d/" % port)
        page_browser.wait_for(lambda: len(browser.find_elements("css selector", "#controller-list tr.values"))
                              >= len(ELEMENTS), 30, "the values did not show")
        # The stream's live frames, the bus load's first points, a value chosen for the chart.
        page_browser.wait_for(lambda: "live" in browser.find_element("id", "stream-state").text, 30,
                              "the stream did not open")
        for round_number in range(3):
            for element in ELEMENTS[:4]:
                read(port, element)
        browser.find_element("css selector", "#controller-list tr.values[data-index='12']").click()
        page_browser.wait_for(lambda: browser.find_element("id", "gw-busload").text not in ("", "–"), 30,
                              "no bus load shown")
        # One more poll of the figures, so that the chart's load line has two points.
        page_browser.wait_for(lambda: browser.execute_script("return loadSeries.length;") >= 2, 30,
                              "the bus load was not polled twice")
        browser.execute_script("window.scrollTo(0, 0)")
        os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
        browser.save_screenshot(output)
        print("wrote " + output)
        return 0
    finally:
        if browser is not None:
            page_browser.close_chromium(browser)
        process.send_signal(signal.SIGINT)
        process.wait(timeout=30)


if __name__ == "__main__":
    sys.exit(main())
