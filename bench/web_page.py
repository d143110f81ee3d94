"""Figures of the web page in Debian's headless chromium (no GPU), served
from 127.0.0.1 at 1024x800: the .wasm's size, start-up to the first frame,
and the CPU the page takes for the title animation (no sound yet), while the
role menu waits for a key with the music playing, and with it silenced (F2).
Prints "FIGURE name|value|unit" lines for tools/run-bench.sh.

usage: web_page.py PAGE_DIR"""

import glob
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
import cdp  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def process_tree_cpu(root):
    """CPU seconds used so far by a process and all its descendants."""
    children, times = {}, {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(pid))
        times[int(pid)] = (int(fields[11]) + int(fields[12])) / TICKS
    total, todo = 0.0, [root]
    while todo:
        p = todo.pop()
        total += times.get(p, 0.0)
        todo += children.get(p, [])
    return total


def metrics(browser):
    return {m["name"]: m["value"] for m in browser.send("Performance.getMetrics")["metrics"]}


def measure(browser, what, seconds=5.0):
    m0, c0, f0, w0 = metrics(browser), process_tree_cpu(browser.proc.pid), \
        browser.evaluate("koltStatus.framesPresented"), time.monotonic()
    time.sleep(seconds)
    m1, c1, f1, w1 = metrics(browser), process_tree_cpu(browser.proc.pid), \
        browser.evaluate("koltStatus.framesPresented"), time.monotonic()
    wall = w1 - w0
    main_thread = (m1["TaskDuration"] - m0["TaskDuration"]) / wall * 100
    print("FIGURE web page, %s: the page's main thread / all of chromium|%.1f / %.1f|%% of one core" % (
        what, main_thread, (c1 - c0) / wall * 100))
    print("FIGURE web page, %s: pictures drawn|%.1f|per second" % (what, (f1 - f0) / wall))


def main(page_dir):
    def size(pattern):
        return sum(os.path.getsize(f) for f in glob.glob(os.path.join(page_dir, pattern)))
    print("FIGURE web page: kolt-apply.wasm / the page's scripts|%s / %s|KiB" % (
        format(size("kolt-apply.*.wasm") // 1024, ","),
        format((size("*.js") + size("index.html")) // 1024, ",")))
    server = cdp.StaticServer(page_dir)
    try:
        starts = []
        for _ in range(3):
            browser = cdp.Browser()
            try:
                browser.open_page(server.url)
                starts.append(browser.wait_for("window.koltStatus && koltStatus.firstFrameMs", timeout=30))
            finally:
                browser.close()
        print("FIGURE web page: start-up to the first frame (median of 3, from navigation)|%.0f|ms" %
              statistics.median(starts))

        browser = cdp.Browser(width=1024, height=800)
        try:
            browser.open_page(server.url)
            browser.send("Performance.enable")
            browser.wait_for("window.koltStatus && koltStatus.framesPresented > 0", timeout=30)
            time.sleep(3)  # past the fade-in
            measure(browser, "title animation")
            browser.press("Enter")  # to the menu; the sound starts with this key
            time.sleep(4)
            measure(browser, "menu waiting for a key, music playing")
            browser.press("F2")
            time.sleep(2)
            measure(browser, "menu waiting for a key, music off (F2)")
        finally:
            browser.close()
    finally:
        server.close()


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    main(sys.argv[1])
