"""A small client of Chromium's DevTools protocol over --remote-debugging-pipe
(JSON messages ending in NUL on file descriptors 3 and 4), and a static file
server on 127.0.0.1 for the page. Nothing but the Python standard library."""

import fcntl
import functools
import http.server
import json
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time

CHROMIUM = os.environ.get("KOLT_CHROMIUM", "/usr/bin/chromium")


class CdpError(RuntimeError):
    pass


class StaticServer:
    """Serves a folder on 127.0.0.1 (an ephemeral port) in a thread."""

    def __init__(self, folder):
        handler = functools.partial(_QuietHandler, directory=folder)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = "http://127.0.0.1:%d/" % self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".wasm": "application/wasm", ".js": "text/javascript"}

    def log_message(self, *args):
        pass


class Browser:
    """Debian's chromium, headless, with a fresh profile, driven over a pipe."""

    def __init__(self, width=960, height=760):
        self.profile = tempfile.mkdtemp(prefix="kolt-chromium-")
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + self.profile, "--remote-debugging-pipe",
                 "--force-color-profile=srgb", "--window-size=%d,%d" % (width, height),
                 "--hide-scrollbars", "--mute-audio"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # the sandbox refuses to start as root
        to_chrome_r, self._to_chrome = os.pipe()
        self._from_chrome, from_chrome_w = os.pipe()

        def child_fds():
            # Out of the way first: either end may already be 3 or 4.
            r = fcntl.fcntl(to_chrome_r, fcntl.F_DUPFD, 10)
            w = fcntl.fcntl(from_chrome_w, fcntl.F_DUPFD, 10)
            os.dup2(r, 3)
            os.dup2(w, 4)

        self.proc = subprocess.Popen([CHROMIUM] + flags + ["about:blank"], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     preexec_fn=child_fds, pass_fds=(3, 4, to_chrome_r, from_chrome_w))
        os.close(to_chrome_r)
        os.close(from_chrome_w)
        self._next_id = 0
        self._lock = threading.Lock()
        self._waiting = {}
        self.events = queue.Queue()
        self.console = []
        self.requests = []  # every URL the page asked for
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.session = None

    def _read(self):
        buf = b""
        while True:
            try:
                data = os.read(self._from_chrome, 1 << 16)
            except OSError:
                data = b""
            if not data:
                break
            buf += data
            while b"\0" in buf:
                raw, buf = buf.split(b"\0", 1)
                msg = json.loads(raw)
                if "id" in msg:
                    with self._lock:
                        slot = self._waiting.pop(msg["id"], None)
                    if slot:
                        slot.put(msg)
                else:
                    if msg.get("method") == "Runtime.consoleAPICalled":
                        args = msg["params"].get("args", [])
                        self.console.append(" ".join(str(a.get("value", a.get("description", ""))) for a in args))
                    elif msg.get("method") == "Network.requestWillBeSent":
                        self.requests.append(msg["params"]["request"]["url"])
                    elif msg.get("method") == "Runtime.exceptionThrown":
                        self.console.append("exception: " + json.dumps(msg["params"]["exceptionDetails"])[:2000])
                    self.events.put(msg)
        with self._lock:
            for slot in self._waiting.values():
                slot.put({"error": {"message": "the browser went away"}})
            self._waiting.clear()

    def send(self, method, params=None, session=True, timeout=60):
        with self._lock:
            self._next_id += 1
            mid = self._next_id
            slot = queue.Queue()
            self._waiting[mid] = slot
        msg = {"id": mid, "method": method, "params": params or {}}
        if session and self.session:
            msg["sessionId"] = self.session
        os.write(self._to_chrome, json.dumps(msg).encode() + b"\0")
        try:
            reply = slot.get(timeout=timeout)
        except queue.Empty:
            raise CdpError("%s: no answer in %d s" % (method, timeout))
        if "error" in reply:
            raise CdpError("%s: %s" % (method, reply["error"].get("message")))
        return reply.get("result", {})

    def open_page(self, url, download_dir=None, before_load=None):
        target = self.send("Target.createTarget", {"url": "about:blank"}, session=False)["targetId"]
        self.session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True},
                                 session=False)["sessionId"]
        self.send("Page.enable")
        self.send("Runtime.enable")
        self.send("Network.enable")
        if before_load:
            self.send("Page.addScriptToEvaluateOnNewDocument", {"source": before_load})
        if download_dir:
            self.send("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": download_dir,
                                                      "eventsEnabled": True}, session=False)
        self.send("Page.navigate", {"url": url})

    def evaluate(self, expression, timeout=60):
        result = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True}, timeout=timeout)
        if "exceptionDetails" in result:
            raise CdpError("page: " + json.dumps(result["exceptionDetails"])[:2000])
        return result["result"].get("value")

    def wait_for(self, expression, timeout=30, interval=0.05):
        """Polls a page expression until it is truthy; returns its value."""
        end = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > end:
                raise CdpError("timed out waiting for: " + expression + "\nconsole:\n" + "\n".join(self.console[-20:]))
            time.sleep(interval)

    # Key presses as the keyboard makes them: keyDown (with the text a
    # character types) and keyUp.
    _NAMED = {"Enter": 13, "Escape": 27, "Backspace": 8, "Tab": 9, "ArrowUp": 38, "ArrowDown": 40,
              "ArrowLeft": 37, "ArrowRight": 39, "Home": 36, "End": 35, "Insert": 45, "Delete": 46,
              "PageUp": 33, "PageDown": 34, **{"F%d" % i: 111 + i for i in range(1, 13)}}

    def press(self, key, modifiers=0):
        if key in self._NAMED:
            down = {"type": "rawKeyDown", "key": key, "code": key, "windowsVirtualKeyCode": self._NAMED[key]}
            if key == "Enter":
                down.update(type="keyDown", text="\r")
        else:
            code = ("Key" + key.upper()) if key.isalpha() and len(key) == 1 else ""
            vk = ord(key.upper()) if len(key) == 1 and key.isalnum() else 0
            down = {"type": "keyDown", "key": key, "code": code, "text": key, "windowsVirtualKeyCode": vk}
            if modifiers:
                down.pop("text")
                down["type"] = "rawKeyDown"
        down["modifiers"] = modifiers
        self.send("Input.dispatchKeyEvent", down)
        up = {k: v for k, v in down.items() if k not in ("text", "type")}
        up["type"] = "keyUp"
        self.send("Input.dispatchKeyEvent", up)

    def type_text(self, text):
        for ch in text:
            self.press(ch)

    def paste(self, text):
        """A paste into the page, as the browser raises it for Ctrl+V."""
        import json as _json
        self.evaluate("(() => { const d = new DataTransfer(); d.setData('text/plain', %s);"
                      " document.activeElement.dispatchEvent(new ClipboardEvent('paste',"
                      " {clipboardData: d, bubbles: true, cancelable: true})); })()" % _json.dumps(text))

    def screenshot_png(self):
        import base64
        return base64.b64decode(self.send("Page.captureScreenshot", {"format": "png"})["data"])

    def close(self):
        try:
            self.send("Browser.close", session=False, timeout=5)
        except CdpError:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self._to_chrome)
        shutil.rmtree(self.profile, ignore_errors=True)
