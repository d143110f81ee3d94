#!/usr/bin/env python3
"""The telnet service as installed, under Debian's xinetd, with many callers.

    tests/services/xinetd_test.py BUILD_DIR

Installs BUILD_DIR into a temporary prefix, runs xinetd in the foreground with
the installed snippet (bound to 127.0.0.1 on a free port, run as a user made
for the test, its log going to a syslog socket the test binds), then:
  - 300 telnet callers at once, every one of whom must reach the menu, 50 of
    them saving an application: every file whole;
  - a read-only directory: every caller who saves is told on one line, and the
    log has the reason.
Needs root (to make the user) and xinetd; says why and passes without them.
"""
import asyncio
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

CALLERS = 300
SAVERS = 50
READ_ONLY_CALLERS = 10
IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
TTYPE, NAWS, BINARY, SGA, ECHO = 24, 31, 0, 3, 1
CSI = re.compile(rb"\x1b\[[0-9;?]*[ -/]*[@-~]")
FAILED_LINE = b"Your application could not be saved; the sysop has been told."


def fail(why):
    print(f"xinetd_test: {why}", file=sys.stderr)
    sys.exit(1)


class Caller:
    """A BBS client: agrees to what a BBS client agrees to, names itself ANSI,
    reports 80x25, and keeps what it was shown with the protocol taken out."""

    def __init__(self, port, name):
        self.port, self.name = port, name
        self.shown = bytearray()
        self.closed = False

    async def connect(self):
        self.reader, self.writer = await asyncio.open_connection("127.0.0.1", self.port)
        self.task = asyncio.ensure_future(self.pump())

    def send(self, data):
        if not self.closed:
            self.writer.write(data)

    async def pump(self):
        state, verb, sb = 0, 0, bytearray()
        agreed, offered = set(), set()
        try:
            while True:
                data = await self.reader.read(65536)
                if not data:
                    break
                for b in data:
                    if state == 0:
                        if b == IAC:
                            state = 1
                        else:
                            self.shown.append(b)
                    elif state == 1:
                        if b == IAC:
                            self.shown.append(b)
                            state = 0
                        elif b >= WILL:
                            verb, state = b, 2
                        elif b == SB:
                            sb, state = bytearray(), 3
                        else:
                            state = 0
                    elif state == 2:
                        state = 0
                        if verb == DO and b not in agreed:
                            agreed.add(b)
                            ok = b in (TTYPE, NAWS, BINARY, SGA)
                            self.send(bytes([IAC, WILL if ok else WONT, b]))
                            if b == NAWS:
                                self.send(bytes([IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE]))
                        elif verb == WILL and b not in offered:
                            offered.add(b)
                            self.send(bytes([IAC, DO if b in (ECHO, SGA, BINARY) else DONT, b]))
                    elif state == 3:
                        if b == IAC:
                            state = 4
                        else:
                            sb.append(b)
                    elif state == 4:
                        if b == SE:
                            if bytes(sb) == bytes([TTYPE, 1]):
                                self.send(bytes([IAC, SB, TTYPE, 0]) + b"ANSI" + bytes([IAC, SE]))
                            state = 0
                        else:
                            sb.append(b)
                            state = 3
        except (ConnectionError, OSError):
            pass
        self.closed = True

    def text(self):
        return CSI.sub(b"", bytes(self.shown))

    async def wait_for(self, what, timeout, after=0):
        end = time.monotonic() + timeout
        while what not in self.text()[after:]:
            if time.monotonic() > end or self.closed:
                return what in self.text()[after:]
            await asyncio.sleep(0.05)
        return True

    async def wait_closed(self, timeout):
        end = time.monotonic() + timeout
        while not self.closed and time.monotonic() < end:
            await asyncio.sleep(0.05)
        return self.closed

    def hang_up(self):
        self.writer.close()


MENU = b".PPE.CODER."


async def reach_menu(c, delay=0):
    # xinetd listens with a queue of 64: callers come 5 ms apart, not in one
    # burst that leaves the rest to TCP's retries.
    await asyncio.sleep(delay)
    await c.connect()
    end = time.monotonic() + 60
    while not c.shown and time.monotonic() < end and not c.closed:
        await asyncio.sleep(0.05)
    if not c.shown:
        return False
    await asyncio.sleep(3)
    c.send(b"\r\n")
    return await c.wait_for(MENU, 60)


async def apply(c, alias):
    """Chooses the first role, fills in the form as `alias` and confirms."""
    await asyncio.sleep(2.5)
    before = len(c.text())
    c.send(b"\r\n")
    if not await c.wait_for(b"Alias", 30, before):
        return False
    await asyncio.sleep(1.5)
    c.send(alias.encode() + b"\r\n")
    for _ in range(9):
        await asyncio.sleep(0.1)
        c.send(b"\r\n")
    await asyncio.sleep(0.7)
    c.send(b"y")
    return True


class SyslogSocket:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(path)
        os.chmod(path, 0o666)
        self.lines = []
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        while True:
            try:
                self.lines.append(self.sock.recv(8192).decode("ascii", "replace"))
            except OSError:
                return

    def close(self):
        self.sock.close()


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def service_config(installed, port, user, apps, log):
    """The installed snippet, with what a test machine needs changed."""
    text = open(installed).read()
    changes = {
        "port": str(port),
        "user": user,
        "env": f"KOLT_DIR={apps} KOLT_LOG=syslog:{log}",
        # Every test caller comes from 127.0.0.1.
        "per_source": "UNLIMITED",
    }
    for key, value in changes.items():
        text, n = re.subn(rf"^(\s*){key}\s*=.*$", rf"\g<1>{key} = {value}", text, flags=re.M)
        if n != 1:
            fail(f"the installed snippet has no single {key} line")
    return text.replace("{", "{\n    bind = 127.0.0.1", 1)


async def many_callers(port, apps):
    callers = [Caller(port, i) for i in range(CALLERS)]
    started = time.monotonic()
    reached = await asyncio.gather(*(reach_menu(c, i * 0.005) for i, c in enumerate(callers)))
    missing = [i for i, ok in enumerate(reached) if not ok]
    if missing:
        c = callers[missing[0]]
        fail(f"{len(missing)} of {CALLERS} callers never reached the menu; caller {missing[0]} saw "
             f"{bytes(c.text()[-300:])!r}")
    print(f"xinetd_test: {CALLERS} callers at the menu within {time.monotonic() - started:.1f} s")
    savers, others = callers[:SAVERS], callers[SAVERS:]
    for c in others:
        c.hang_up()
    aliases = [f"C{i:03d}" for i in range(SAVERS)]
    ok = await asyncio.gather(*(apply(c, a) for c, a in zip(savers, aliases)))
    if not all(ok):
        fail(f"{ok.count(False)} callers never saw the form")
    back = await asyncio.gather(*(c.wait_for(MENU, 30, len(c.text()) - 200) for c in savers))
    await asyncio.sleep(1)
    for c in savers:
        c.hang_up()
    await asyncio.gather(*(c.wait_closed(10) for c in callers))
    files = sorted(os.listdir(apps))
    if files != sorted(f"{a}.PPC" for a in aliases):
        fail(f"the directory holds {len(files)} files, not the {SAVERS} saved: {files[:10]}")
    # Every file whole: the same form with another alias of the same length.
    reference = open(os.path.join(apps, files[0]), "rb").read()
    for name in files:
        data = open(os.path.join(apps, name), "rb").read()
        if data.replace(name[:4].encode(), b"C000") != reference.replace(files[0][:4].encode(), b"C000"):
            fail(f"{name} is not the whole form ({len(data)} bytes, {len(reference)} expected)")
    print(f"xinetd_test: {SAVERS} applications saved, each whole ({len(reference)} bytes)")
    return all(back)


async def read_only(port):
    callers = [Caller(port, i) for i in range(READ_ONLY_CALLERS)]
    reached = await asyncio.gather(*(reach_menu(c) for c in callers))
    if not all(reached):
        fail("a caller never reached the menu in the read-only test")
    await asyncio.gather(*(apply(c, f"R{i:03d}") for i, c in enumerate(callers)))
    await asyncio.gather(*(c.wait_closed(20) for c in callers))
    for c in callers:
        if FAILED_LINE not in c.text():
            fail(f"a caller was not told that the save failed: {bytes(c.text()[-300:])!r}")
    print(f"xinetd_test: {READ_ONLY_CALLERS} callers told their application could not be saved")


def wait_listening(port, proc, timeout=10):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if proc.poll() is not None:
            fail(f"xinetd ended with {proc.returncode}")
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return
        except OSError:
            time.sleep(0.1)
    fail("xinetd never listened")


def main():
    if len(sys.argv) != 2:
        fail("usage: xinetd_test.py BUILD_DIR")
    build = os.path.abspath(sys.argv[1])
    xinetd = shutil.which("xinetd") or (os.path.exists("/usr/sbin/xinetd") and "/usr/sbin/xinetd")
    if not xinetd:
        print("xinetd_test: skipped, xinetd is not installed (tools/install-deps.sh test)")
        return
    if os.geteuid() != 0:
        print("xinetd_test: skipped, making the service's user needs root")
        return
    tmp = tempfile.mkdtemp(prefix="kolt-xinetd-")
    os.chmod(tmp, 0o755)
    user = f"koltt{os.getpid() % 100000}"
    proc = None
    log = None
    try:
        subprocess.run(["useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent",
                        "--shell", "/usr/sbin/nologin", user], check=True)
        subprocess.run(["cmake", "--install", build, "--prefix", f"{tmp}/usr"], check=True,
                       stdout=subprocess.DEVNULL)
        # The README's steps: the group's directory, owned by the service's user.
        apps = f"{tmp}/apps"
        subprocess.run(["install", "-d", "-o", user, "-g", user, "-m", "0750", apps], check=True)
        log = SyslogSocket(f"{tmp}/log")
        port = free_port()
        service = service_config(f"{tmp}/usr/share/kolt-apply/xinetd/kolt-apply", port, user, apps, f"{tmp}/log")
        with open(f"{tmp}/xinetd.conf", "w") as f:
            f.write(f"defaults\n{{\n    log_type = FILE {tmp}/xinetd.log\n}}\n\n{service}")
        proc = subprocess.Popen([xinetd, "-dontfork", "-pidfile", f"{tmp}/xinetd.pid", "-f", f"{tmp}/xinetd.conf"])
        wait_listening(port, proc)

        asyncio.run(many_callers(port, apps))
        time.sleep(1)
        starts = [l for l in log.lines if "start host=telnet peer=\"127.0.0.1:" in l]
        ends = [l for l in log.lines if " end host=telnet " in l]
        saved = [l for l in ends if re.search(r'saved="C\d{3}\.PPC" size=\d+ ended="hung up" code=100', l)]
        if len(starts) != CALLERS + 1 or len(ends) != CALLERS + 1:  # the probe that saw it listen
            fail(f"{len(starts)} start and {len(ends)} end lines for {CALLERS + 1} sessions")
        if len(saved) != SAVERS:
            fail(f"{len(saved)} end lines name a saved file, not {SAVERS}: {ends[:2]}")
        if any("Disk read error" in l for l in log.lines):
            fail("a hang-up was logged as a read error")
        print(f"xinetd_test: the log has a start and an end line for every session")

        # The directory read-only for the service's user.
        os.chown(apps, 0, 0)
        os.chmod(apps, 0o755)
        before = len(log.lines)
        asyncio.run(read_only(port))
        time.sleep(1)
        failed = [l for l in log.lines[before:] if 'why="the save failed" ended="error" code=5' in l and
                  'report="Runtime error 5: File access denied' in l]
        if len(failed) != READ_ONLY_CALLERS:
            fail(f"{len(failed)} log lines give the failed save's reason: {log.lines[before:][-2:]}")
        appeared = [n for n in os.listdir(apps) if not re.fullmatch(r"C\d{3}\.PPC", n)]
        if appeared:
            fail(f"files appeared in the read-only directory: {appeared}")
        print("xinetd_test: the log has each failed save's reason")
    finally:
        if proc:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
        # Sessions still running belong to the test's user; they end before it goes.
        try:
            uid = pwd.getpwnam(user).pw_uid
            for entry in os.listdir("/proc"):
                if entry.isdigit():
                    try:
                        if os.stat(f"/proc/{entry}").st_uid == uid:
                            os.kill(int(entry), signal.SIGKILL)
                    except OSError:
                        pass
            time.sleep(0.5)
            subprocess.run(["userdel", user], check=False)
        except KeyError:
            pass
        if log:
            log.close()
        if os.environ.get("KOLT_KEEP_TEST_DIR"):
            print(f"xinetd_test: kept {tmp}")
        else:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
