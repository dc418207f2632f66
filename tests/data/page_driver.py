"""The browser side of thermgate's page test (tests/apps/thermgate/PageBrowserTest.cpp).

    python3 page_driver.py TOOLS_DIR SCENARIO PORT [ARG...]

Opens http://127.0.0.1:PORT/ in headless Chromium (tools/page_browser.py) and
plays one scenario against the page as a user meets it. It tells the test
where it is with lines on its output ("READY", "SHOWN ..."), on which the
test acts on the bus, and waits for what the page then shows. Ends with
"PASS" and status 0, "FAIL: why" and 1, or "SKIP: why" and 77 when there is
no browser to drive.
"""
import http.server
import json
import os
import sys
import threading
import time
import urllib.request

WAIT = 60  # seconds for anything the page is to show: generous for a loaded machine


def say(text):
    print(text, flush=True)


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


class Page:
    def __init__(self, browser, port):
        self.browser = browser
        self.port = port
        self.base = "http://127.0.0.1:%d" % port

    def open(self):
        self.browser.get(self.base + "/")
        self.wait(lambda: "live" in self.text("stream-state"), "the frame stream did not open")
        self.wait(lambda: self.text("gw-version") not in ("", "–"), "the gateway's figures did not show")

    def wait(self, condition, what, seconds=WAIT):
        from selenium.common.exceptions import TimeoutException
        from selenium.webdriver.support.ui import WebDriverWait

        try:
            return WebDriverWait(self.browser, seconds, poll_frequency=0.1).until(lambda _: condition())
        except TimeoutException:
            raise Failure(what + " (within %d s)" % seconds)

    def js(self, script, *args):
        return self.browser.execute_script(script, *args)

    def text(self, element_id):
        return self.js("const e = document.getElementById(arguments[0]); return e ? e.textContent : '';", element_id)

    def visible(self, element_id):
        return self.js("const e = document.getElementById(arguments[0]);"
                       "return !!e && e.getClientRects().length > 0;", element_id)

    def value_row(self, controller, index):
        """[name, table name, value, age] of a row of the controllers' tables, or None."""
        return self.js("const row = document.querySelector('#controller-list tr[data-key=\"' + arguments[0] + '\"]');"
                       "return row ? [...row.cells].map((c) => c.textContent) : null;",
                       "%s/%d" % (controller, index))

    def type_into(self, element_id, text):
        field = self.browser.find_element("id", element_id)
        field.clear()
        field.send_keys(text)

    def click(self, element_id):
        self.browser.find_element("id", element_id).click()

    def console_errors(self):
        return [entry for entry in self.browser.get_log("browser") if entry.get("level") == "SEVERE"]

    def get(self, path):
        with urllib.request.urlopen(self.base + path, timeout=30) as reply:
            return json.load(reply)


def no_console_errors(page, provoked=()):
    """No error on the browser's console but the refusals the scenario asked for."""
    errors = [e for e in page.console_errors()
              if not (e.get("source") == "network" and any(p in e.get("message", "") for p in provoked))]
    check(not errors, "the browser's console has errors: %s" % errors)


def no_markup_from_data(page):
    """Nothing the gateway sent became an element: the page's own markup only."""
    found = page.js("return document.querySelectorAll('main script, main img, main iframe, main object, "
                    "#controller-list b, main [onerror], main [onload]').length;")
    check(found == 0, "%d elements were made from outside text" % found)


def scenario_simulation(page, args):
    """Values of the simulation, the search box's read, a write, a phone's width."""
    page.open()
    no_console_errors(page)
    check(page.text("gw-device") == "simulation", "device shows %r" % page.text("gw-device"))
    check(page.text("gw-identification").startswith("0x"), "identification shows %r" % page.text("gw-identification"))
    check("http" in page.text("gw-clients"), "clients show %r" % page.text("gw-clients"))
    check(page.text("gw-busload").endswith("%"), "bus load shows %r" % page.text("gw-busload"))
    # What the test read before the page opened: from the cache.
    page.wait(lambda: page.value_row("0x180", 12) is not None, "the outside temperature did not show")
    row = page.value_row("0x180", 12)
    check(row[0] == "Outside temperature" and row[1] == "AUSSENTEMP" and row[2] == "0.2",
          "the outside temperature's row is %r" % row)
    check(row[3].endswith(" s"), "its age shows %r" % row[3])
    check("Controller 0x180" in page.text("controller-list"), "no block of controller 0x180")
    page.js("window.notReloaded = true;")

    # A read elsewhere comes to the page through the stream, without a reload.
    page.get("/api/v1/controllers/0x180/elements/SPEICHERISTTEMP")
    page.wait(lambda: page.value_row("0x180", 14) is not None, "a value read elsewhere did not show")
    check(page.value_row("0x180", 14)[2] == "50.0", "the hot water row is %r" % page.value_row("0x180", 14))
    summary = lambda: page.js("return document.querySelector('#controller-list h3 .quiet').textContent;")
    page.wait(lambda: summary().startswith("2 values, heard "), "the controller's summary shows %r" % summary())

    # The search box: the table's matches, and the one picked read on the bus.
    page.type_into("read-element", "outside temp")
    page.wait(lambda: "AUSSENTEMP" in page.text("search-results"), "the search found no AUSSENTEMP")
    page.js("[...document.querySelectorAll('#search-results button')]"
            ".find((b) => b.textContent.startsWith('AUSSENTEMP')).click();")
    page.wait(lambda: "read on the bus" in page.text("read-result"), "the picked element was not read")
    check(page.text("read-result") == "Outside temperature (AUSSENTEMP) = 0.2, read on the bus",
          "the read shows %r" % page.text("read-result"))
    page.type_into("read-element", "NO_SUCH_ELEMENT")
    page.click("read-button")
    page.wait(lambda: page.text("read-result").startswith("not read: "), "an unknown element was not refused")
    check("unknown element NO_SUCH_ELEMENT" in page.text("read-result"), "the refusal shows %r" % page.text("read-result"))

    # A write of a set point: the confirmation, and the table follows.
    check(page.visible("write-card"), "the write box is not shown")
    page.type_into("write-element", "RAUMSOLLTEMP_I")
    page.type_into("write-value", "21.5")
    page.click("write-button")
    page.wait(lambda: page.text("write-result").startswith(("confirmed", "refused")), "the write was not answered")
    check(page.text("write-result") == "confirmed: RAUMSOLLTEMP_I = 21.5", "the write shows %r" % page.text("write-result"))
    page.wait(lambda: (page.value_row("0x180", 5) or [None] * 3)[2] == "21.5", "the set point's row did not follow")
    page.type_into("write-value", "warm")
    page.click("write-button")
    page.wait(lambda: page.text("write-result").startswith("refused"), "a value the type does not take was not refused")

    check(page.js("return window.notReloaded === true;"), "the page was reloaded")
    # A phone's width: one column, nothing wider than the screen.
    page.browser.set_window_size(390, 844)
    page.wait(lambda: page.js("return window.innerWidth;") <= 400, "the window did not shrink")
    overflow = page.js("return document.documentElement.scrollWidth - window.innerWidth;")
    check(overflow <= 0, "at a phone's width the page is %d px too wide" % overflow)
    # The frame view too: each frame's element and value without scrolling sideways.
    check(page.js("return document.getElementById('frames-body').children.length;") > 0, "no frame shows")
    wide = page.js("const view = document.querySelector('#frames-card .scroll');"
                   "return view.scrollWidth - view.clientWidth;")
    check(wide <= 0, "at a phone's width the frame view is %d px wider than its box" % wide)
    check(page.visible("controller-list") and page.visible("read-card"), "at a phone's width parts are hidden")
    no_console_errors(page, ("/elements/NO_SUCH_ELEMENT - Failed to load resource: the server responded with a status of 404",
                             "/elements/RAUMSOLLTEMP_I - Failed to load resource: the server responded with a status of 422"))


def scenario_read_only(page, args):
    page.open()
    page.wait(lambda: not page.visible("write-card"), "the write box shows under --read-only")
    check(page.visible("read-card"), "the read box is hidden too")
    no_console_errors(page)


def scenario_display(page, args):
    """A display's reads on the bus update a row live; device texts stay text."""
    first, second = args[0], args[1]
    page.open()
    page.js("window.notReloaded = true;")
    say("READY")
    page.wait(lambda: (page.value_row("0x180", 12) or [None] * 3)[2] == first,
              "the display's read of the outside temperature did not show %s" % first)
    say("SHOWN " + first)
    page.wait(lambda: (page.value_row("0x180", 12) or [None] * 3)[2] == second,
              "the outside temperature did not change to %s" % second)
    check(page.js("return window.notReloaded === true;"), "the page was reloaded")
    if len(args) > 2:
        device = args[2]
        check(page.text("gw-device") == device, "the device shows %r, not %r" % (page.text("gw-device"), device))
        # Outside text typed into the page comes back as text too.
        name = os.path.basename(device)
        page.type_into("read-element", name)
        page.click("read-button")
        page.wait(lambda: page.text("read-result").startswith("not read: "), "the odd name was not refused")
        check(page.text("read-result") == "not read: unknown element " + name,
              "the refusal shows %r" % page.text("read-result"))
        no_markup_from_data(page)
        no_console_errors(page, ("Failed to load resource: the server responded with a status of 404",))
    else:
        no_console_errors(page)


def scenario_load(page, args):
    """100 frames/s: at most 1000 rows, hardly a long task, a bounded heap."""
    seconds = float(args[0])
    page.open()
    page.browser.execute_cdp_cmd("Performance.enable", {})
    page.js("window.longTasks = [];"
            "new PerformanceObserver((list) => { for (const e of list.getEntries())"
            " window.longTasks.push(Math.round(e.duration)); })"
            ".observe({type: 'longtask'});")
    received = lambda: int(page.js("return Number(document.getElementById('frames-status').dataset.received || 0);"))
    rows = lambda: int(page.js("return document.getElementById('frames-body').children.length;"))
    say("READY")
    started = time.monotonic()
    page.wait(lambda: received() >= 2000, "2000 frames did not arrive", seconds=120)
    check(rows() == 1000, "after %d frames the view holds %d rows" % (received(), rows()))

    # Paused, the view holds still while the frames go on.
    page.click("frames-pause")
    held = page.js("return document.getElementById('frames-body').firstElementChild.textContent;")
    at = received()
    page.wait(lambda: received() >= at + 200, "the frames stopped while paused")
    check(page.js("return document.getElementById('frames-body').firstElementChild.textContent;") == held,
          "the paused view changed")
    check("paused" in page.text("frames-status"), "the status does not say paused: %r" % page.text("frames-status"))
    page.click("frames-pause")
    page.wait(lambda: page.js("return document.getElementById('frames-body').firstElementChild.textContent;") != held,
              "the view did not go on after the pause")

    # The run lasts as many frames as 100 a second bring in its time; the
    # heap is read at every 500 of them.
    target = int(100 * seconds)
    heaviest = 0
    while True:
        metrics = {m["name"]: m["value"] for m in page.browser.execute_cdp_cmd("Performance.getMetrics", {})["metrics"]}
        heaviest = max(heaviest, metrics.get("JSHeapUsedSize", 0))
        check(rows() <= 1000, "the view holds %d rows" % rows())
        at = received()
        if at >= target:
            break
        page.wait(lambda: received() >= min(target, at + 500), "the frames stopped after %d" % at)
    long_tasks = page.js("return window.longTasks;")
    frames = received()
    say("FIGURES frames=%d seconds=%.0f heap_mb=%.1f long_tasks=%s" %
        (frames, time.monotonic() - started, heaviest / 1e6, long_tasks))
    check(heaviest < 50e6, "the heap grew to %.1f MB" % (heaviest / 1e6))
    # The goal is no task over 50 ms (the benchmark's figure). A loaded
    # machine stalls the browser now and then, so the test takes a few such
    # tasks; a page that renders per frame instead of per animation frame
    # makes hundreds of them.
    check(len(long_tasks) <= 10 and not [d for d in long_tasks if d > 500],
          "tasks of the main thread took %s ms" % long_tasks)
    no_console_errors(page)


def scenario_soak(page, args):
    """As a user leaves the page open: a value in the chart, the frames going
    on at the bus's rate. At every minute's worth of frames (6000 at 100 a
    second) a line "SAMPLE minute=N ..." tells the heap, the DOM's nodes and
    the longest task so far; the caller reads its own figures of thermgate at
    each. The run ends after args[0] seconds' worth of frames; args[1], when
    given, is the window's width (a phone's: 390)."""
    seconds = float(args[0])
    page.open()
    page.browser.execute_cdp_cmd("Performance.enable", {})
    page.js("window.longTasks = [];"
            "new PerformanceObserver((list) => { for (const e of list.getEntries())"
            " window.longTasks.push(Math.round(e.duration)); })"
            ".observe({type: 'longtask'});")
    # What a long task was made of, where the browser tells it: the
    # animation frame's script, style and layout, and rendering times.
    page.js("window.longFrames = [];"
            "if (PerformanceObserver.supportedEntryTypes.includes('long-animation-frame'))"
            " new PerformanceObserver((list) => { for (const e of list.getEntries()) {"
            "  if (e.duration <= 50 || window.longFrames.length >= 20) continue;"
            "  window.longFrames.push({duration: Math.round(e.duration), blocking: Math.round(e.blockingDuration),"
            "   render: Math.round(e.renderStart ? e.startTime + e.duration - e.renderStart : 0),"
            "   layout: Math.round(e.styleAndLayoutStart ? e.startTime + e.duration - e.styleAndLayoutStart : 0),"
            "   scripts: e.scripts.map((s) => s.invoker + ' ' + (s.sourceFunctionName || '') + ' '"
            "    + Math.round(s.duration) + ' ms')}); } })"
            " .observe({type: 'long-animation-frame'});")
    received = lambda: int(page.js("return Number(document.getElementById('frames-status').dataset.received || 0);"))
    rows = lambda: int(page.js("return document.getElementById('frames-body').children.length;"))
    say("READY")
    page.wait(lambda: page.value_row("0x180", 12) is not None, "the outside temperature did not show")
    page.js("document.querySelector('#controller-list tr[data-key=\"0x180/12\"]').click();")
    check(page.js("return document.getElementById('chart-value').value;") == "0x180/12", "the chart's value was not chosen")
    started = time.monotonic()
    first = received()
    minute = 0
    heaviest = 0
    while True:
        minute += 1
        target = first + 6000 * minute
        page.wait(lambda: received() >= target, "the frames stopped after %d" % received(), seconds=240)
        metrics = {m["name"]: m["value"] for m in page.browser.execute_cdp_cmd("Performance.getMetrics", {})["metrics"]}
        heap = metrics.get("JSHeapUsedSize", 0)
        heaviest = max(heaviest, heap)
        tasks = page.js("return window.longTasks;")
        check(rows() <= 1000, "the view holds %d rows" % rows())
        say("SAMPLE minute=%d seconds=%.0f frames=%d heap_mb=%.2f memory_mb=%.2f nodes=%d listeners=%d "
            "long_tasks=%d longest_ms=%d" %
            (minute, time.monotonic() - started, received() - first, heap / 1e6,
             page.js("return performance.memory ? performance.memory.usedJSHeapSize : 0;") / 1e6,
             metrics.get("Nodes", 0), metrics.get("JSEventListeners", 0), len(tasks), max(tasks or [0])))
        if 6000 * minute >= 100 * seconds:
            break
    long_tasks = page.js("return window.longTasks;")
    for frame in page.js("return window.longFrames;"):
        say("LONG FRAME %s" % json.dumps(frame))
    say("FIGURES frames=%d seconds=%.0f heap_mb=%.1f long_tasks=%s" %
        (received() - first, time.monotonic() - started, heaviest / 1e6, long_tasks))
    check(heaviest < 50e6, "the heap grew to %.1f MB" % (heaviest / 1e6))
    check(not [d for d in long_tasks if d > 50], "tasks of the main thread took %s ms" % long_tasks)
    no_console_errors(page)


# Another web site's page, as a visitor's browser would run it: every way a
# page can make the browser send a read or a write to the gateway without
# asking it, each told as "NAME: outcome" in window.results.
FOREIGN_PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>elsewhere</title></head><body><script>
const gateway = %s;
const element = (name) => gateway + '/api/v1/controllers/0x180/elements/' + name;
window.results = {};
async function attempt(name, request) {
  try {
    const reply = await request();
    window.results[name] = reply.type === 'opaque' ? 'opaque' : 'status ' + reply.status;
  } catch (e) {
    window.results[name] = 'failed';
  }
}
(async () => {
  await attempt('read', () => fetch(element('AUSSENTEMP')));
  await attempt('read without cors', () => fetch(element('AUSSENTEMP'), {mode: 'no-cors'}));
  // An image's request carries no Origin; what comes back is never an image.
  await attempt('read as an image', () => new Promise((done, fail) => {
    const image = new Image();
    image.onload = () => done({status: 'loaded'});
    image.onerror = fail;
    image.src = element('SPEICHERISTTEMP');
  }));
  await attempt('write', () => fetch(element('RAUMSOLLTEMP_I'), {method: 'PUT',
      headers: {'Content-Type': 'application/json'}, body: '{"value": "25.0"}'}));
  await attempt('write without cors', () => fetch(element('RAUMSOLLTEMP_I'), {mode: 'no-cors', method: 'POST',
      headers: {'Content-Type': 'text/plain'}, body: '{"value": "25.0"}'}));
  window.done = true;
})();
</script></body></html>"""


def scenario_other_sites(page, args):
    """Pages of other origins try to read and write through the browser: one
    on another port of the gateway's host (same-site to the browser) and one
    under another name (cross-site). The test sees on the bus that nothing
    reached it; the page shows what the browser let it learn."""
    body = (FOREIGN_PAGE % json.dumps(page.base)).encode()

    class ForeignSite(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ForeignSite)
    threading.Thread(target=site.serve_forever, daemon=True).start()
    try:
        for origin in ("http://127.0.0.1:%d/" % site.server_port, "http://localhost:%d/" % site.server_port):
            page.browser.get(origin)
            page.wait(lambda: page.js("return window.done === true;"), "the foreign page did not finish at " + origin)
            results = page.js("return window.results;")
            say("TRIED %s %s" % (origin, json.dumps(results, sort_keys=True)))
            # What a page may read needs CORS, which the gateway never grants.
            for name in ("read", "write"):
                check(results.get(name) == "failed", "%s from %s: %s" % (name, origin, results.get(name)))
            check(results.get("read as an image") == "failed", "the image from %s: %r" % (origin, results))
    finally:
        site.shutdown()


def scenario_reconnect(page, args):
    """A gateway that goes away and comes back: the page tells it and streams again."""
    page.open()
    page.js("window.notReloaded = true;")
    say("READY")
    page.wait(lambda: "reconnecting" in page.text("stream-state"), "the page did not notice the stream's loss")
    say("LOST")
    page.wait(lambda: "live" in page.text("stream-state"), "the page did not open the stream again")
    say("LIVE")
    page.wait(lambda: page.value_row("0x180", 14) is not None, "a frame of the new stream did not show")
    check(page.js("return window.notReloaded === true;"), "the page was reloaded")
    no_console_errors(page, ("/api/v1/", "ERR_CONNECTION_REFUSED", "ERR_INCOMPLETE_CHUNKED_ENCODING"))


def scenario_token(page, args):
    """Every request needs the token: the page asks once, then keeps it for the session."""
    token = args[0]
    page.browser.get(page.base + "/")
    asking = lambda: page.js("return document.getElementById('token-dialog').open;")
    page.wait(asking, "the page did not ask for the token")
    page.type_into("token-input", token)
    page.click("token-button")
    page.wait(lambda: "live" in page.text("stream-state"), "the frame stream did not open with the token")
    page.wait(lambda: page.text("gw-version") not in ("", "–"), "the gateway's figures did not show with the token")
    check(page.js("return sessionStorage.getItem('thermgate.token');") == token, "the token is not kept")
    # Once for the session: a reload asks no more.
    page.browser.refresh()
    page.wait(lambda: "live" in page.text("stream-state"), "the frame stream did not open after the reload")
    page.wait(lambda: page.text("gw-version") not in ("", "–"), "the figures did not show after the reload")
    check(not asking(), "the page asked for the token again")
    page.type_into("write-element", "RAUMSOLLTEMP_I")
    page.type_into("write-value", "21.5")
    page.click("write-button")
    page.wait(lambda: page.text("write-result").startswith(("confirmed", "refused")), "the write was not answered")
    check(page.text("write-result") == "confirmed: RAUMSOLLTEMP_I = 21.5", "the write shows %r" % page.text("write-result"))
    no_console_errors(page, ("the server responded with a status of 401",))


SCENARIOS = {
    "reconnect": scenario_reconnect,
    "token": scenario_token,
    "simulation": scenario_simulation,
    "read-only": scenario_read_only,
    "display": scenario_display,
    "load": scenario_load,
    "soak": scenario_soak,
    "other-sites": scenario_other_sites,
}

# Scenarios whose window is not the desktop's: its width from their arguments.
WINDOW_WIDTH = {"soak": lambda args: int(args[1]) if len(args) > 1 else 1280}


def main():
    if len(sys.argv) < 4 or (sys.argv[2] not in SCENARIOS and sys.argv[2] != "probe"):
        say("usage: page_driver.py TOOLS_DIR (probe|%s) PORT [ARG...]" % "|".join(SCENARIOS))
        return 2
    sys.path.insert(0, sys.argv[1])
    import page_browser

    found, why = page_browser.find_chromium()
    if found is None:
        say("SKIP: " + why)
        return 77
    try:
        import selenium  # noqa: F401
    except ImportError:
        say("SKIP: python3-selenium is not installed (Debian: apt-get install python3-selenium)")
        return 77
    if sys.argv[2] == "probe":
        return 0
    width = WINDOW_WIDTH.get(sys.argv[2], lambda args: 1280)(sys.argv[4:])
    # Below a desktop's width, a phone's screen as Chromium emulates it.
    browser = page_browser.open_chromium(width, 1000 if width >= 800 else 844, mobile=width < 800)
    try:
        SCENARIOS[sys.argv[2]](Page(browser, int(sys.argv[3])), sys.argv[4:])
    except Failure as failure:
        say("FAIL: %s" % failure)
        return 1
    finally:
        page_browser.close_chromium(browser)
    say("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
