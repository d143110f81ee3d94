"""The page in a real browser: Debian's chromium, headless, over its DevTools
protocol, the page served from 127.0.0.1. One visit follows the README's key
script; a headless run of the same script (kolt-web-reference) gives the
pictures and the saved file the page must match.

usage: browser_test.py PAGE_DIR REFERENCE_TOOL"""

import base64
import os
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cdp  # noqa: E402
from pictures import COLS, ROWS, Picture, decode_png, differing_cells, screenshot_mismatches, stable_cells  # noqa: E402

# The README's script: intro, the first role, a form with the alias Neo
# (the page gets the second field's "Zion" and its Enter as a paste), saved,
# then Esc to the Upload listing.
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
# Model times (ms) at which the reference keeps the picture: the intro after
# its fade-in, and the menu once it is in, before its first key.
INTRO_AT = (2300, 2600, 2900)
MENU_AT = (5500, 5590)
PASTED = "Zion\r\n"  # the second field, as "Zion" Enter in SCRIPT


def cells_text(cells):
    return ", ".join("col %d row %d" % (c + 1, r + 1) for c, r in cells[:12]) + (" ..." if len(cells) > 12 else "")


class Run:
    def __init__(self, page_dir, reference_tool):
        self.page_dir, self.tool = page_dir, os.path.abspath(reference_tool)
        self.results = []
        self.work = tempfile.mkdtemp(prefix="kolt-web-test-")
        self.reference_dir = os.path.join(self.work, "headless")
        self.downloads = os.path.join(self.work, "downloads")
        os.makedirs(self.reference_dir)
        os.makedirs(self.downloads)

    def reference(self):
        keys = os.path.join(self.work, "keys.txt")
        with open(keys, "w") as f:
            f.write(SCRIPT)
        out = os.path.join(self.reference_dir, "page")
        subprocess.run([self.tool, keys, out] + [str(t) for t in INTRO_AT + MENU_AT], check=True,
                       cwd=self.reference_dir, stdout=subprocess.DEVNULL)

        def load(name):
            with open(os.path.join(self.reference_dir, name), "rb") as f:
                return Picture.from_rgba(720, 400, f.read())

        self.intro = [load("page-%d.rgba" % t) for t in INTRO_AT]
        self.menu = [load("page-%d.rgba" % t) for t in MENU_AT]
        self.final = load("page.rgba")
        self.final_blink = load("page-blink.rgba")
        with open(os.path.join(self.reference_dir, "page.txt"), encoding="utf-8") as f:
            self.final_text = f.read()
        with open(os.path.join(self.reference_dir, "NEO.PPC"), "rb") as f:
            self.saved = f.read()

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

    def picture(self):
        p = self.browser.evaluate("koltStatus.picture()")
        return Picture.from_rgba(p["width"], p["height"], base64.b64decode(p["rgba"]))

    def wait_for_picture(self, want, cells, timeout=15):
        """Until the page's picture matches `want` in `cells`; the last differences otherwise."""
        end = time.monotonic() + timeout
        while True:
            got = self.picture()
            diff = differing_cells(got, want, cells) if got.width == want.width else sorted(cells)
            if not diff or time.monotonic() > end:
                return got, diff
            time.sleep(0.1)

    def run(self):
        self.reference()
        self.server = cdp.StaticServer(self.page_dir)
        self.browser = cdp.Browser()
        try:
            self.browser.open_page(self.server.url, download_dir=self.downloads)
            self.browser.wait_for("window.koltStatus && koltStatus.framesPresented > 0", timeout=30)
            for name, f in [("the intro appears, cell by cell as the headless run shows it", self.intro_appears),
                            ("before a key the page says that a tap or key starts the sound", self.sound_line),
                            ("the scaled canvas on the screen shows that picture", self.screenshot_matches),
                            ("Enter leads to the menu", self.enter_leads_to_menu),
                            ("the audio graph runs and the synthesiser is heard after the first key",
                             self.audio_runs),
                            ("a form filled in by key events and a paste is downloaded as the headless run saves it",
                             self.form_downloads),
                            ("Esc ends at the Upload listing", self.esc_ends_at_upload),
                            ("nothing but the page's own files is fetched", self.nothing_leaves)]:
                self.check(name, f)
        finally:
            self.browser.close()
        try:
            self.check("without AudioWorklet the sound plays through a ScriptProcessorNode", self.fallback_audio)
            self.check("silenced (F2) the sound graph rests, and the next tune (F1) is heard", self.sound_rests)
            self.check("opened as a file the page says in one line that it must be served", self.from_a_file)
        finally:
            self.server.close()
        failed = [n for n, e in self.results if e]
        print("%d passed, %d failed" % (len(self.results) - len(failed), len(failed)))
        return 1 if failed else 0

    def intro_appears(self):
        self.intro_cells = stable_cells(self.intro)
        # Rows 1-24 hold the picture; row 25 the prompt that moves along.
        assert len(self.intro_cells) >= 24 * COLS, "the reference intro is not still"
        got, diff = self.wait_for_picture(self.intro[-1], self.intro_cells)
        assert not diff, "cells differ from the headless run: " + cells_text(diff)
        self.intro_picture = got
        text = self.browser.evaluate("koltStatus.pageText()")
        assert "H I T   A N Y   K E Y" in text.splitlines()[24], "no prompt on row 25: %r" % text.splitlines()[24]

    def screenshot_matches(self):
        rect = self.browser.evaluate("koltStatus.canvasRect()")
        assert abs(rect["width"] / rect["height"] - 4 / 3) < 0.01, "not 4:3: %r" % rect
        shot = decode_png(self.browser.screenshot_png())
        # Row 25's prompt moves on between frames: the rows above it are the still picture.
        cells = {(c, r) for (c, r) in self.intro_cells if r < ROWS - 1}
        bad = screenshot_mismatches(shot, rect, self.intro[-1], cells)
        assert not bad, "the screen differs in " + cells_text(bad)

    def key(self, name, after_ms=100):
        """A key at least after_ms of model time after the one before, as the script has it
        (the model, not the wall clock: a loaded machine may run the page slower)."""
        self.browser.wait_for("koltStatus.modelMs() >= %f" % (self.last_key_ms + after_ms), timeout=60,
                              interval=0.01)
        self.browser.press(name)
        self.last_key_ms = self.browser.evaluate("koltStatus.modelMs()")

    def enter_leads_to_menu(self):
        self.last_key_ms = 0
        self.key("Enter", 3000)
        cells = stable_cells(self.menu)
        assert len(cells) == ROWS * COLS, "the reference menu is not still"
        _, diff = self.wait_for_picture(self.menu[-1], cells)
        assert not diff, "the menu differs from the headless run in " + cells_text(diff)
        assert "[.....PPE.CODER.....]" in self.browser.evaluate("koltStatus.pageText()")
        if os.environ.get("KOLT_SCREENSHOT_DIR"):  # for the README
            with open(os.path.join(os.environ["KOLT_SCREENSHOT_DIR"], "web-menu.png"), "wb") as f:
                f.write(self.browser.screenshot_png())

    def audio_runs(self):
        audio = self.browser.wait_for(
            "koltStatus.audio.state === 'running' && koltStatus.audio.played > 0 && koltStatus.audio", timeout=10)
        assert audio["kind"] in ("worklet", "script-processor"), audio
        assert audio["rate"] >= 8000, audio
        played = audio["played"]
        time.sleep(0.5)
        later = self.browser.evaluate("koltStatus.audio")
        assert later["played"] > played, "the graph stopped: %r then %r" % (audio, later)
        assert later["peak"] > 0.01, "silent: %r" % later
        level = max(self.browser.evaluate("koltStatus.measureAudio()") for _ in range(5))
        assert level > 0.001, "the graph's output is silent (rms %g)" % level
        print("  audio:", later["kind"], later["rate"], "Hz, peak %.3f, rms %.4f" % (later["peak"], level))

    def form_downloads(self):
        # The script's keys and pauses: a field drops keys typed before it opens.
        self.key("Enter", 2600)
        self.key("N", 1600)
        self.key("e")
        self.key("o")
        self.key("Enter")
        self.browser.wait_for("koltStatus.modelMs() >= %f" % (self.last_key_ms + 100), interval=0.01)
        self.browser.paste(PASTED)
        self.last_key_ms = self.browser.evaluate("koltStatus.modelMs()") + 400
        for _ in range(8):
            self.key("Enter")
        self.key("y")
        path = os.path.join(self.downloads, "NEO.PPC")
        end = time.monotonic() + 15
        while not os.path.exists(path) and time.monotonic() < end:
            time.sleep(0.1)
        assert os.path.exists(path), "no download; saved: %r" % self.browser.evaluate("koltStatus.saved")
        time.sleep(0.3)
        with open(path, "rb") as f:
            got = f.read()
        assert got == self.saved, "the download differs from the headless run's NEO.PPC (%d and %d bytes)" % (
            len(got), len(self.saved))
        assert os.listdir(self.downloads) == ["NEO.PPC"], os.listdir(self.downloads)

    def esc_ends_at_upload(self):
        self.key("Escape", 5100)
        self.key("Enter", 5100)
        ended = self.browser.wait_for("koltStatus.ended", timeout=30)
        assert ended["code"] == 1, ended
        text = self.browser.evaluate("koltStatus.pageText()")
        assert text.splitlines()[:2] == ["Upload", "NEO.PPC"], text
        assert text == self.final_text, "the final page differs from the headless run's"
        got = self.picture()
        diff = differing_cells(got, self.final, {(c, r) for r in range(ROWS) for c in range(COLS)})
        diff = differing_cells(got, self.final_blink, set(diff))  # the cursor may be in either phase
        assert not diff, "the final picture differs in " + cells_text(diff)

    def fallback_audio(self):
        # As on a page served over plain http: the context has no audioWorklet.
        self.browser = cdp.Browser()
        try:
            self.browser.open_page(self.server.url, before_load=(
                "Object.defineProperty(BaseAudioContext.prototype, 'audioWorklet', {get: () => undefined});"))
            self.browser.wait_for("window.koltStatus && koltStatus.framesPresented > 0", timeout=30)
            self.browser.press("Enter")
            audio = self.browser.wait_for("koltStatus.audio.played > 0 && koltStatus.audio", timeout=10)
            assert audio["kind"] == "script-processor", audio
            audio = self.browser.wait_for("koltStatus.audio.peak > 0.01 && koltStatus.audio", timeout=10)
            print("  audio:", audio["kind"], audio["rate"], "Hz, peak %.3f" % audio["peak"])
        finally:
            self.browser.close()

    def sound_line(self):
        line = self.browser.wait_for("koltStatus.soundLine && document.getElementById('message').textContent",
                                     timeout=10)
        assert "tap" in line, line

    def sound_rests(self):
        self.browser = cdp.Browser()
        try:
            self.browser.open_page(self.server.url)
            self.browser.wait_for("window.koltStatus && koltStatus.framesPresented > 0", timeout=30)
            self.last_key_ms = 0
            self.key("Enter", 3000)
            self.browser.wait_for("koltStatus.audio.state === 'running' && koltStatus.audio.peak > 0.01", timeout=20)
            self.key("F2", 2600)
            self.browser.wait_for("koltStatus.audio.state === 'suspended'", timeout=20)
            played = self.browser.evaluate("koltStatus.audio.played")
            self.key("F1")
            self.browser.wait_for("koltStatus.audio.state === 'running' && koltStatus.audio.played > %d" % played,
                                  timeout=20)
            level = 0
            end = time.monotonic() + 10
            while level <= 0.001 and time.monotonic() < end:
                level = self.browser.evaluate("koltStatus.measureAudio()")
                time.sleep(0.1)
            assert level > 0.001, "silent after F1 (rms %g)" % level
        finally:
            self.browser.close()

    def from_a_file(self):
        self.browser = cdp.Browser()
        try:
            self.browser.open_page("file://" + os.path.abspath(os.path.join(self.page_dir, "index.html")))
            # Polled from before the document is there.
            line = self.browser.wait_for("(() => { const m = document.getElementById('message');"
                                         " return m && m.textContent.includes('HTTP') && m.textContent; })()",
                                         timeout=20)
            assert "make serve-web" in line, line
        finally:
            self.browser.close()

    def nothing_leaves(self):
        # The page's files (the assets under their hashed names) and the board's address.
        own = os.listdir(self.page_dir) + ["board.json"]
        others = [u for u in self.browser.requests
                  if not u.startswith("blob:" + self.server.url) and
                  u not in [self.server.url] + [self.server.url + f for f in own]]
        assert not others, "requests beyond the page: %r" % others
        assert any(u.endswith(".wasm") for u in self.browser.requests), self.browser.requests


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(2)
    sys.exit(Run(sys.argv[1], sys.argv[2]).run())
