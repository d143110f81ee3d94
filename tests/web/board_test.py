"""The page as the board's front door: Debian's lighttpd started through
`make serve-web` on 127.0.0.1, the page in Debian's headless chromium (over
its DevTools protocol), the board's directory checked against headless runs
of the same keys (kolt-web-reference). Then 50 submissions at once, every
kind of bad input, and a phone (touch emulation at 390x844).

usage: board_test.py PAGE_DIR REFERENCE_TOOL"""

import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cdp  # noqa: E402

REPO = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPT = """\
+3000 Enter
+2500 Enter
+1500 "Neo" Enter
"Zion" Enter
Enter Enter Enter Enter Enter Enter Enter Enter
"y"
+5000 Esc
+5000 Enter
"""
# BIOS scan/ASCII pairs of the keys the load changes.
KEY_N, KEY_E, KEY_O, KEY_Y = 0x314E, 0x1265, 0x186F, 0x1579
DIGIT_SCAN = {str(d): (0x0B if d == 0 else d + 1) for d in range(10)}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Run:
    def __init__(self, page_dir, tool):
        self.page_dir, self.tool = os.path.abspath(page_dir), os.path.abspath(tool)
        self.work = tempfile.mkdtemp(prefix="kolt-board-test-")
        self.apps = os.path.join(self.work, "applications")
        self.downloads = os.path.join(self.work, "downloads")
        os.makedirs(self.downloads)
        self.results = []

    def check(self, name, f):
        try:
            f()
            self.results.append((name, None))
            print("PASS", name, flush=True)
        except Exception as e:  # noqa: BLE001 - every failure is reported, the run goes on
            self.results.append((name, e))
            print("FAIL", name + ":", e, flush=True)
            if not isinstance(e, AssertionError):
                traceback.print_exc()

    # --- the board ---------------------------------------------------------
    def serve(self):
        self.port = free_port()
        self.url = "http://127.0.0.1:%d/" % self.port
        self.server = subprocess.Popen(["make", "--no-print-directory", "-s", "serve-web", "PORT=%d" % self.port,
                                        "DIR=" + self.apps], cwd=REPO, start_new_session=True,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        end = time.monotonic() + 600  # make may still build
        while time.monotonic() < end:
            if self.server.poll() is not None:
                raise RuntimeError("make serve-web ended: " + self.server.stderr.read().decode(errors="replace"))
            try:
                urllib.request.urlopen(self.url, timeout=2).read()
                return
            except OSError:
                time.sleep(0.3)
        raise RuntimeError("make serve-web did not answer")

    def stop(self):
        os.killpg(self.server.pid, signal.SIGTERM)
        try:
            self.server.wait(timeout=20)
        except subprocess.TimeoutExpired:
            os.killpg(self.server.pid, signal.SIGKILL)
            self.server.wait()

    def post(self, body, method="POST", headers=None):
        """The receiver's status and answer."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            data = body if isinstance(body, bytes) else json.dumps(body).encode()
            conn.request(method, "/apply", body=data if method == "POST" else None,
                         headers=headers or {"Content-Type": "application/json"})
            r = conn.getresponse()
            text = r.read().decode(errors="replace")
            try:
                answer = json.loads(text)
            except ValueError:
                answer = {"raw": text}
            return r.status, answer
        finally:
            conn.close()

    def board(self):
        """The board's directory: name to bytes."""
        out = {}
        for name in sorted(os.listdir(self.apps)):
            with open(os.path.join(self.apps, name), "rb") as f:
                out[name] = f.read()
        return out

    def replay(self, body):
        """The file a session saves, by a headless run of its keys: (name, bytes, sha256)."""
        d = tempfile.mkdtemp(dir=self.work)
        b = dict(body, file="X", sha256="0" * 64)
        path = os.path.join(d, "session.json")
        with open(path, "w") as f:
            json.dump(b, f)
        out = subprocess.run([self.tool, "--session", path], cwd=d, check=True, capture_output=True,
                             text=True).stdout.split()
        with open(os.path.join(d, out[0]), "rb") as f:
            return out[0], f.read(), out[1]

    # --- the checks --------------------------------------------------------
    def reference(self):
        d = os.path.join(self.work, "headless")
        os.makedirs(d)
        keys = os.path.join(d, "keys.txt")
        with open(keys, "w") as f:
            f.write(SCRIPT)
        subprocess.run([self.tool, keys, os.path.join(d, "page")], check=True, cwd=d, stdout=subprocess.DEVNULL)
        with open(os.path.join(d, "NEO.PPC"), "rb") as f:
            self.saved = f.read()
        with open(os.path.join(d, "page.txt"), encoding="utf-8") as f:
            self.final_text = f.read()

    def key(self, name, after_ms=100):
        self.browser.wait_for("koltStatus.modelMs() >= %f" % (self.last_key_ms + after_ms), timeout=60,
                              interval=0.01)
        self.browser.press(name)
        self.last_key_ms = self.browser.evaluate("koltStatus.modelMs()")

    def served_as_a_page_should_be(self):
        html = urllib.request.urlopen(self.url).read().decode()
        wasm = html.split('data-wasm="')[1].split('"')[0]
        r = urllib.request.urlopen(urllib.request.Request(self.url, headers={"Accept-Encoding": "gzip"}))
        assert r.headers["Cache-Control"] == "no-cache", dict(r.headers)
        req = urllib.request.Request(self.url + wasm, headers={"Accept-Encoding": "br, gzip"})
        r = urllib.request.urlopen(req)
        body = r.read()
        assert r.headers["Content-Type"] == "application/wasm", dict(r.headers)
        assert "immutable" in r.headers["Cache-Control"], dict(r.headers)
        assert r.headers.get("Content-Encoding") in ("br", "gzip"), dict(r.headers)
        assert len(body) < os.path.getsize(os.path.join(self.page_dir, wasm)) * 0.6, len(body)
        assert json.loads(urllib.request.urlopen(self.url + "board.json").read())["receiver"] == "/apply"

    def form_reaches_the_board(self):
        self.browser.open_page(self.url, download_dir=self.downloads)
        self.browser.wait_for("window.koltStatus && koltStatus.framesPresented > 0", timeout=60)
        assert self.browser.wait_for("koltStatus.board.receiver", timeout=10) == "/apply"
        self.last_key_ms = 0
        self.key("Enter", 3000)
        self.key("Enter", 2600)
        self.key("N", 1600)
        self.key("e")
        self.key("o")
        self.key("Enter")
        self.browser.wait_for("koltStatus.modelMs() >= %f" % (self.last_key_ms + 100), interval=0.01)
        self.browser.paste("Zion\r\n")
        self.last_key_ms = self.browser.evaluate("koltStatus.modelMs()") + 400
        for _ in range(8):
            self.key("Enter")
        self.key("y")
        sent = self.browser.wait_for("koltStatus.board.sent.length && koltStatus.board.sent[0].status && "
                                     "koltStatus.board.sent[0]", timeout=60)
        assert sent["status"] == 200 and sent["saved"] == "NEO.PPC", sent
        self.session = sent["body"]
        board = self.board()
        assert list(board) == ["NEO.PPC"], list(board)
        assert board["NEO.PPC"] == self.saved, "the board's NEO.PPC differs from the headless run's (%d and %d bytes)" % (
            len(board["NEO.PPC"]), len(self.saved))
        time.sleep(0.5)
        assert not os.listdir(self.downloads), "downloaded too: %r" % os.listdir(self.downloads)

    def page_shows_the_boards_listing(self):
        self.key("Escape", 5100)
        self.key("Enter", 5100)
        self.browser.wait_for("koltStatus.ended", timeout=30)
        shown = self.browser.wait_for("document.body.classList.contains('board') && "
                                      "document.getElementById('board').textContent", timeout=10)
        assert shown == self.final_text, "the board's listing on the page:\n%s\nthe headless run's:\n%s" % (
            shown, self.final_text)

    def fifty_at_once(self):
        bodies, want = [], {}
        for i in range(50):
            b = json.loads(json.dumps(self.session))
            digits = "%02d" % i
            keys = [k[1] for k in b["keys"]]
            e, o = keys.index(KEY_E), keys.index(KEY_O)
            b["keys"][e][1] = DIGIT_SCAN[digits[0]] << 8 | ord(digits[0])
            b["keys"][o][1] = DIGIT_SCAN[digits[1]] << 8 | ord(digits[1])
            name, data, sha = self.replay(b)
            b["file"], b["sha256"] = name, sha
            bodies.append(b)
            want[name] = data
        assert len(want) == 50, sorted(want)
        results = [None] * 50
        barrier = threading.Barrier(50)

        def send(i):
            barrier.wait()
            results[i] = self.post(bodies[i])

        threads = [threading.Thread(target=send, args=(i,)) for i in range(50)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        bad = [(i, r) for i, r in enumerate(results) if r[0] != 200]
        assert not bad, "refused: %r" % bad[:3]
        board = self.board()
        for name, data in want.items():
            assert board.get(name) == data, "%s is not whole on the board" % name
        assert set(board) == set(want) | {"NEO.PPC"}, sorted(set(board) - set(want))

    def bad_input_saves_nothing(self):
        before = self.board()
        good = self.session
        tampered_key = json.loads(json.dumps(good))
        for k in tampered_key["keys"]:
            if k[1] == KEY_N:
                k[1] = 0x324D  # M
        tampered_hash = dict(good, sha256=("1" if good["sha256"][0] == "0" else "0") + good["sha256"][1:])
        unconfirmed = dict(good, keys=[k for k in good["keys"] if k[1] != KEY_Y])
        cases = [("GET", lambda: self.post(b"", method="GET"), 405),
                 ("a tampered key", lambda: self.post(tampered_key), 422),
                 ("a tampered hash", lambda: self.post(tampered_hash), 422),
                 ("oversized", lambda: self.post(b"{" + b" " * 70000 + b"}"), 413),
                 ("malformed", lambda: self.post(b'{"keys": [[0, "Enter"]]}'), 400),
                 ("never confirmed", lambda: self.post(unconfirmed), 422)]
        failures = []
        for name, send, want in cases:
            status, answer = send()
            if status != want:
                failures.append("%s: %d %r (want %d)" % (name, status, answer, want))
            elif want != 405 and want != 413 and "error" not in answer:
                failures.append("%s: no reason given: %r" % (name, answer))
        # A body that stops coming: the connection is dropped, the board untouched,
        # and others are served meanwhile.
        slow = socket.create_connection(("127.0.0.1", self.port))
        slow.sendall(b"POST /apply HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                     b"Content-Length: 1000\r\n\r\n{\"clock\":")
        started = time.monotonic()
        status, _ = self.post(b"", method="GET")
        if status != 405:
            failures.append("another request during a slow body: %d" % status)
        slow.settimeout(30)
        try:
            reply = slow.recv(4096)
        except socket.timeout:
            reply = None
        slow.close()
        if reply is None or b" 200 " in reply.split(b"\r\n")[0]:
            failures.append("a slow body: %r after %.1f s" % (reply, time.monotonic() - started))
        assert not failures, "; ".join(failures)
        assert self.board() == before, "the board's directory changed"

    def phone(self):
        browser = cdp.Browser(width=390, height=844)
        try:
            browser.open_page("about:blank")
            for w, h in [(390, 844), (360, 740), (740, 360)]:
                browser.send("Emulation.setDeviceMetricsOverride",
                             {"width": w, "height": h, "deviceScaleFactor": 2, "mobile": True})
                browser.send("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 5})
                browser.send("Page.navigate", {"url": self.url})
                browser.wait_for("window.koltStatus && koltStatus.framesPresented > 0", timeout=60)
                cut = browser.evaluate("""Array.from(document.querySelectorAll('#keys button, #typing'))
                    .map((b) => [b.textContent || b.id, b.getBoundingClientRect()])
                    .filter(([n, r]) => !(r.width > 0 && r.height > 0 && r.left >= 0 && r.top >= 0 &&
                                          r.right <= innerWidth && r.bottom <= innerHeight))
                    .map(([n, r]) => n + ' ' + JSON.stringify(r))""")
                assert browser.evaluate("document.body.classList.contains('touch')"), "no touch keys at %dx%d" % (w, h)
                assert not cut, "cut off at %dx%d: %r" % (w, h, cut)
                canvas = browser.evaluate("koltStatus.canvasRect()")
                assert canvas["width"] > w * 0.8 or canvas["height"] > h * 0.4, (w, h, canvas)
            # Portrait again, and a whole application by taps and the field.
            browser.send("Emulation.setDeviceMetricsOverride",
                         {"width": 390, "height": 844, "deviceScaleFactor": 2, "mobile": True})
            browser.send("Page.navigate", {"url": self.url})
            browser.wait_for("window.koltStatus && koltStatus.framesPresented > 0", timeout=60)
            last = [0.0]

            def pace(after_ms):
                browser.wait_for("koltStatus.modelMs() >= %f" % (last[0] + after_ms), timeout=60, interval=0.01)

            def done():
                last[0] = browser.evaluate("koltStatus.modelMs()")

            def tap_at(x, y):
                browser.send("Input.dispatchTouchEvent", {"type": "touchStart", "touchPoints": [{"x": x, "y": y}]})
                browser.send("Input.dispatchTouchEvent", {"type": "touchEnd", "touchPoints": []})

            def tap(selector, after_ms=100):
                pace(after_ms)
                r = browser.evaluate("(() => { const r = document.querySelector(%s).getBoundingClientRect();"
                                     " return [r.x + r.width / 2, r.y + r.height / 2]; })()" % json.dumps(selector))
                tap_at(*r)
                done()

            def type_in(text, after_ms=100):
                pace(after_ms)
                browser.send("Input.insertText", {"text": text})
                done()

            tap("#screen", 3000)
            browser.wait_for("koltStatus.pageText().includes('PPE.CODER')", timeout=30)
            tap('#keys button[data-key="Enter"]', 2600)
            tap("#typing", 1500)
            assert browser.evaluate("document.activeElement.id") == "typing"
            type_in("Tap")
            tap('#keys button[data-key="Enter"]')
            type_in("Zion")
            for _ in range(9):
                tap('#keys button[data-key="Enter"]')
            type_in("y")
            sent = browser.wait_for("koltStatus.board.sent.length && koltStatus.board.sent[0].status && "
                                    "koltStatus.board.sent[0]", timeout=60)
            assert sent["status"] == 200 and sent["saved"] == "TAP.PPC", sent
            assert browser.evaluate("document.getElementById('typing').value") == ""
            board = self.board()
            name, data, _ = self.replay(sent["body"])
            assert name == "TAP.PPC" and board.get("TAP.PPC") == data, sorted(board)
        finally:
            browser.close()

    def run(self):
        self.reference()
        self.serve()
        try:
            self.browser = cdp.Browser()
            try:
                for name, f in [("lighttpd serves the page with its types, caching and compression",
                                 self.served_as_a_page_should_be),
                                ("a form filled in the page reaches the board as the headless run saves it",
                                 self.form_reaches_the_board),
                                ("the page ends on the board's listing", self.page_shows_the_boards_listing)]:
                    self.check(name, f)
            finally:
                self.browser.close()
            if hasattr(self, "session"):
                self.check("50 submissions at once are all saved and whole", self.fifty_at_once)
                self.check("bad input is refused with its status and nothing is written",
                           self.bad_input_saves_nothing)
            self.check("on a phone: the keys fit, a tap passes the title, a form typed through the field arrives",
                       self.phone)
        finally:
            self.stop()
            shutil.rmtree(self.work, ignore_errors=True)
        failed = [n for n, e in self.results if e]
        print("%d passed, %d failed" % (len(self.results) - len(failed), len(failed)))
        return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(2)
    sys.exit(Run(sys.argv[1], sys.argv[2]).run())
