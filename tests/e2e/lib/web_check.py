#!/usr/bin/env python3
"""Drives headless chromium over the DevTools protocol (on a pipe, standard library only)
against the web player served from a local static server.

  web_check.py SITE render SECONDS SEED [FROM [MIDI]]
                                               prints the page's render hash and speed (of
                                               MIDI, a file in SITE, as the page imports it)
  web_check.py SITE drop FILE                  drops FILE (an image or a MIDI file) on the page,
                                               prints what it shows
  web_check.py SITE play                       plays, seeks near the end and back, prints the times

Each prints one JSON object on stdout. Exit 77 when chromium is missing.
"""
import functools
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

DEADLINE = 120.0   # seconds the page may take before the check gives up


class Browser:
    """One headless chromium, commands on fd 3 and replies on fd 4, NUL-separated JSON."""

    def __init__(self, profile):
        exe = shutil.which("chromium") or shutil.which("chromium-browser")
        if not exe:
            print("skipped: chromium is not installed", file=sys.stderr)
            sys.exit(77)
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--autoplay-policy=no-user-gesture-required", "--disable-audio-output",
                 "--user-data-dir=" + profile,
                 "--remote-debugging-pipe"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        to_browser, self.commands = os.pipe()
        self.replies, from_browser = os.pipe()

        def wire():
            # Move the two ends out of the way first, then onto 3 and 4.
            a, b = os.dup(to_browser), os.dup(from_browser)
            os.dup2(a, 3)
            os.dup2(b, 4)

        self.process = subprocess.Popen([exe, *flags, "about:blank"], preexec_fn=wire, pass_fds=(3, 4),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=open(os.path.join(profile, "chromium.log"), "wb"))
        os.close(to_browser)
        os.close(from_browser)
        self.buffer = b""
        self.next_id = 0
        self.session = None

    def send(self, method, params=None, session=True):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.commands, json.dumps(message).encode() + b"\0")
        while True:
            reply = self.read()
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply.get("result", {})

    def read(self):
        while b"\0" not in self.buffer:
            chunk = os.read(self.replies, 65536)
            if not chunk:
                raise RuntimeError("chromium closed the pipe; see chromium.log in the profile")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def open(self, url):
        target = self.send("Target.createTarget", {"url": url}, session=False)["targetId"]
        self.session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True},
                                 session=False)["sessionId"]

    def evaluate(self, expression):
        result = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True})
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait_for(self, expression, what):
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            try:
                value = self.evaluate(expression)
            except RuntimeError:   # the page is still loading
                value = None
            if value:
                return value
            time.sleep(0.1)
        raise RuntimeError(f"gave up waiting for {what}")

    def close(self):
        try:
            self.send("Browser.close", session=False)
            self.process.wait(timeout=20)
        except Exception:
            self.process.kill()
            self.process.wait()


def text(browser, element):
    return browser.evaluate(f"document.getElementById('{element}').textContent")


def page_state(browser):
    return {name: text(browser, name) for name in ("title", "song", "time", "image-error", "import-note")}


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def main():
    site, mode, args = sys.argv[1], sys.argv[2], sys.argv[3:]
    handler = functools.partial(QuietHandler, directory=site)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{server.server_address[1]}/index.html"

    with tempfile.TemporaryDirectory(prefix="canto-web-") as profile:
        browser = Browser(profile)
        try:
            result = run(browser, base, mode, args)
        finally:
            browser.close()
            server.shutdown()
    print(json.dumps(result))


def run(browser, base, mode, args):
    if mode == "render":
        seconds, seed, *more = args
        browser.open(f"{base}?render={seconds}&seed={seed}" + (f"&from={more[0]}" if more else "") +
                     (f"&midi={more[1]}" if len(more) > 1 else "") + ("&sustain=1" if "sustain" in more[2:] else ""))
        browser.wait_for("document.getElementById('render-hash').textContent || "
                         "document.getElementById('render-error').textContent", "the render hash")
        return {"hash": text(browser, "render-hash"), "speed": text(browser, "render-speed"),
                "error": text(browser, "render-error")}

    browser.open(base)
    browser.wait_for("document.getElementById('title').textContent", "the title")
    if mode == "drop":
        before = page_state(browser)
        # A real drag and drop of the file through the browser's input path.
        data = {"items": [], "files": [os.path.abspath(args[0])], "dragOperationsMask": 1}
        for kind in ("dragEnter", "dragOver", "drop"):
            browser.send("Input.dispatchDragEvent", {"type": kind, "x": 100, "y": 100, "data": data})
        browser.wait_for("document.getElementById('image-error').textContent || "
                         f"document.getElementById('song').textContent !== {json.dumps(before['song'])}",
                         "the page to take the dropped image")
        result = {"before": before, "after": page_state(browser), "credits": text(browser, "credits")}
        if "toggle" in args[1:]:
            # The sustain box changed by a click: the file is imported again.
            browser.evaluate("document.getElementById('sustain').click()")
            browser.wait_for("document.getElementById('import-note').textContent !== "
                             f"{json.dumps(result['after']['import-note'])}", "the file to be imported again")
            result["toggled"] = page_state(browser)
        return result

    if mode == "play":
        browser.evaluate("document.getElementById('play').click()")
        browser.wait_for("!document.getElementById('time').textContent.startsWith('0:00 ')",
                         "the time to advance")
        # Once the scout has covered the song, seeks resume from its snapshots.
        browser.wait_for("document.getElementById('seek-ready').textContent === 'the end'",
                         "the snapshots of the whole song")
        length = int(browser.evaluate("document.getElementById('seek').max"))
        result = {"length": length}
        for name, frame in (("end", length - 44100), ("back", 60 * 44100)):
            browser.evaluate("(() => { const s = document.getElementById('seek');"
                             f" document.getElementById('seek-time').textContent = '-';"
                             f" s.value = '{frame}'; s.dispatchEvent(new Event('change')); }})()")
            seek = browser.wait_for("(t => t !== '-' && t)(document.getElementById('seek-time').textContent)",
                                    "the seek to finish")
            result[name] = {"time": text(browser, "time"), "seek_ms": int(seek)}
        # Then the keys: space pauses, the left arrow seeks 5 s back.
        for key, code, number in ((" ", "Space", 32), ("ArrowLeft", "ArrowLeft", 37)):
            browser.evaluate("document.getElementById('seek-time').textContent = '-'")
            for kind in ("keyDown", "keyUp"):
                browser.send("Input.dispatchKeyEvent", {"type": kind, "key": key, "code": code,
                                                        "windowsVirtualKeyCode": number})
        browser.wait_for("document.getElementById('seek-time').textContent !== '-'", "the seek by key to finish")
        result["keys"] = {"play": text(browser, "play"), "time": text(browser, "time")}
        return result
    raise SystemExit(f"unknown mode {mode}")


if __name__ == "__main__":
    main()
