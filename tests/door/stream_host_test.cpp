// The stream host over a TCP connection on 127.0.0.1, with a small echo
// program on it in a child process: window sizes, the session's limits (and
// a local caller's on a pseudo-terminal), a raw line without telnet, the
// forms of Enter and the BBS clients' keys.
#include "host/door/stream_host.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "door/caller.h"
#include "host/terminal/terminal_host.h"
#include "platform/machine.h"
#include "runtime/run_error.h"
#include "terminal/pty_session.h"

namespace kolt {

namespace {

void PutString(Machine& m, int row, int col, const std::string& s, uint8_t attr) {
  for (size_t i = 0; i < s.size(); ++i) {
    const size_t cell = static_cast<size_t>(row * 80 + col) + i;
    m.ColourBuffer()[cell * 2] = static_cast<uint8_t>(s[i]);
    m.ColourBuffer()[cell * 2 + 1] = attr;
  }
}

// Shows READY, then every key as "KEY ssaa" on its own row; q ends with exit code 1.
[[noreturn]] void EchoProgram(const StreamSettings& s) {
  auto host = MakeStreamHost(s);
  Machine m;
  m.SetHost(host.get());
  ProgramEnd end;
  try {
    host->Start(m);
    PutString(m, 0, 0, "READY", 0x1E);
    for (int n = 0;; ++n) {
      const std::optional<KeyPair> key = m.bios().ReadKey();
      if (!key) RunError(kErrDiskRead, "input closed");
      const KeyPair k = *key;
      char text[16];
      std::snprintf(text, sizeof text, "KEY %02X%02X", k.scan, k.ascii);
      PutString(m, 1 + n % 20, 0, text, 0x07);
      if (k.ascii == 'q') m.dos().Terminate(1);
    }
  } catch (const ProgramEnd& e) {
    end = e;
  }
  host->Finish(m, end);
  _exit(end.code);
}

struct Echo {
  Connection conn;
  pid_t pid = -1;
  int status = 0;
  bool ended = false;
  explicit Echo(StreamSettings s) {
    s.inFd = s.outFd = conn.program;
    pid = fork();
    if (pid == 0) EchoProgram(s);
    close(conn.program);
    conn.program = -1;
  }
  ~Echo() {
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
  bool WaitForEnd(int ms) {
    const int64_t end = NowMs() + ms;
    while (waitpid(pid, &status, WNOHANG) != pid) {
      if (NowMs() >= end) return false;
      usleep(5000);
    }
    ended = true;
    return true;
  }
  int ExitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

bool Shows(Caller& c, const std::string& text, int ms = 5000) {
  return c.WaitFor([&] { return c.screen.All().find(text) != std::string::npos; }, ms);
}

TEST(StreamHost, TerminalTypesChooseTheDialect) {
  struct Case {
    const char* type;
    ClientKind kind;
  } const kCases[] = {
      {"", ClientKind::kAnsiBbs},
      {"ansi", ClientKind::kAnsiBbs},
      {"ansi-bbs", ClientKind::kAnsiBbs},
      {"pcansi", ClientKind::kAnsiBbs},
      {"syncterm", ClientKind::kAnsiBbs},
      {"netrunner", ClientKind::kAnsiBbs},
      {"xterm-256color", ClientKind::kTerminal},
      {"screen.xterm-256color", ClientKind::kTerminal},
      {"tmux-256color", ClientKind::kTerminal},
      {"rxvt-unicode", ClientKind::kTerminal},
      {"linux", ClientKind::kTerminal},
      {"vt100", ClientKind::kTerminal},
      {"alacritty", ClientKind::kTerminal},
      {"xterm-kitty", ClientKind::kTerminal},
      {"foot", ClientKind::kTerminal},
      {"wezterm", ClientKind::kTerminal},
      {"dumb", ClientKind::kAsciiOnly},
  };
  for (const Case& c : kCases) EXPECT_EQ(ClientKindOf(c.type), c.kind) << c.type;
}

TEST(StreamHost, ADumbTerminalIsToldInOneLine) {
  Echo echo({});
  Caller caller(echo.conn.caller, "DUMB");
  caller.WaitFor([&] { return caller.data.find('\n') != std::string::npos; }, 5000);
  ASSERT_TRUE(echo.WaitForEnd(5000));
  EXPECT_EQ(echo.ExitCode(), 2);
  caller.Wait(200);
  EXPECT_EQ(caller.data, "This door needs an ANSI terminal; yours shows plain text only.\r\n");
}

TEST(StreamHost, ASmallWindowGetsTheNoticeUntilItGrows) {
  Echo echo({});
  Caller caller(echo.conn.caller, "ANSI", 40, 20);
  ASSERT_TRUE(Shows(caller, "enlarge")) << caller.screen.All();
  EXPECT_NE(caller.screen.All().find("40x20"), std::string::npos);
  EXPECT_EQ(caller.screen.All().find("READY"), std::string::npos);
  // A key typed behind the notice waits for the page: the q that ends the
  // program ends it only once the window has grown.
  caller.Type("q");
  EXPECT_FALSE(echo.WaitForEnd(1500)) << "a key acted behind the notice";
  caller.Resize(80, 25);
  ASSERT_TRUE(echo.WaitForEnd(5000));
  EXPECT_EQ(echo.ExitCode(), 1);
  caller.Wait(300);
  EXPECT_EQ(caller.screen.All().find("enlarge"), std::string::npos);
}

// How a session ends, for a caller over the connection and a local one alike.
struct SessionEnd {
  const char* what;
  uint64_t session_us, idle_us;
  bool typing;
  const char* line;
};
const SessionEnd kSessionEnds[] = {
    {"idle", 0, 1500000, false, "No key for 1 seconds: the door closes."},
    {"time up while typing", 2000000, 60000000, true, "Your time on the board is up: the door closes."},
};

TEST(StreamHost, TheSessionEndsAfterItsMinutesOrWithoutKeys) {
  for (const SessionEnd& c : kSessionEnds) {
    SCOPED_TRACE(c.what);
    StreamSettings s;
    if (c.session_us) s.limits.session_us = c.session_us;
    s.limits.idle_us = c.idle_us;
    Echo echo(s);
    Caller caller(echo.conn.caller, "ANSI");
    ASSERT_TRUE(Shows(caller, "READY"));
    const int64_t end = NowMs() + 8000;
    while (!caller.closed && NowMs() < end && caller.screen.All().find(c.line) == std::string::npos) {
      if (c.typing) caller.Type("x");
      caller.Wait(300);
    }
    EXPECT_EQ(caller.screen.Row(24), c.line) << caller.screen.All();
    ASSERT_TRUE(echo.WaitForEnd(5000));
    EXPECT_EQ(echo.ExitCode(), 100);  // as a hang-up: input closed
  }
}

// The echo program on the terminal host, as a board's local caller has it.
[[noreturn]] void LocalEchoProgram(const TerminalSettings& s) {
  auto host = MakeTerminalHost(s);
  Machine m;
  m.SetHost(host.get());
  ProgramEnd end;
  try {
    host->Start(m);
    PutString(m, 0, 0, "READY", 0x1E);
    for (int n = 0;; ++n) {
      const std::optional<KeyPair> key = m.bios().ReadKey();
      if (!key) RunError(kErrDiskRead, "input closed");
      char text[16];
      std::snprintf(text, sizeof text, "KEY %02X%02X", key->scan, key->ascii);
      PutString(m, 1 + n % 20, 0, text, 0x07);
    }
  } catch (const ProgramEnd& e) {
    end = e;
  }
  host->Finish(m, end);
  _exit(end.code);
}

// A local caller (DOOR32.SYS comm type 0) has the terminal host: the same
// limits end the session with the same line, the terminal given back first.
TEST(StreamHost, ALocalCallersSessionEndsTheSameWay) {
  for (const SessionEnd& c : kSessionEnds) {
    SCOPED_TRACE(c.what);
    TerminalSettings t;
    t.colour = "truecolor";
    t.term = "xterm-256color";
    if (c.session_us) t.limits.session_us = c.session_us;
    t.limits.idle_us = c.idle_us;
    PtySession s({}, [t] { LocalEchoProgram(t); });
    ASSERT_TRUE(s.WaitForText("READY"));
    const int64_t end = NowMs() + 8000;
    while (NowMs() < end && s.ScreenText().find(c.line) == std::string::npos) {
      if (c.typing) s.Send("x");
      s.WaitFor([] { return false; }, 300);
    }
    ASSERT_TRUE(s.WaitForEnd());
    ASSERT_TRUE(WIFEXITED(s.WaitStatus()));
    EXPECT_EQ(WEXITSTATUS(s.WaitStatus()), 100);  // as a hang-up: input closed
    s.WaitFor([] { return false; }, 100);
    EXPECT_FALSE(s.Screen().altScreen);
    EXPECT_TRUE(s.Screen().cursorVisible);
    EXPECT_EQ(s.Modes().c_lflag, s.OriginalModes().c_lflag);
    // One line on the shell's screen, and not the last page as at an ordinary end.
    const std::string shown = s.ScreenText();
    EXPECT_NE(shown.find(std::string(c.line) + "\n"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("READY"), std::string::npos) << shown;
  }
}

TEST(StreamHost, ABoardsSessionHasItsMinutesAndTenWithoutAKey) {
  struct Case {
    uint64_t minutes, session_us;
  } const kCases[] = {{0, 0}, {1, 60000000}, {90, 5400000000}, {4294967295, 4294967295ull * 60000000}};
  for (const Case& c : kCases) {
    const SessionLimits l = SessionLimits::Door(c.minutes);
    EXPECT_EQ(l.session_us, c.session_us) << c.minutes;
    EXPECT_EQ(l.idle_us, 600000000u) << c.minutes;
  }
  // Without a board nothing ends the program but the program.
  EXPECT_FALSE(TerminalSettings{}.limits.session_us);
  EXPECT_FALSE(TerminalSettings{}.limits.idle_us);
  EXPECT_EQ(StreamSettings{}.limits.idle_us, SessionLimits::kDoorIdle_us);
}

// A theme the caller's terminal had before the door (as theme scripts set it).
std::array<std::string, 16> CallersTheme() {
  std::array<std::string, 16> theme;
  for (size_t i = 0; i < 16; ++i) {
    char rgb[32];
    std::snprintf(rgb, sizeof rgb, "rgb:%04zx/3c3c/%04zx", 0x0f0f * i, 0xf0f0 - 0x0e0e * i);
    theme[i] = rgb;
  }
  return theme;
}

// The caller's terminal: its theme first, then everything the door sent.
void ShowOnTerminal(VtScreen& vt, const std::array<std::string, 16>& theme, const std::string& data) {
  std::string set = "\x1b]4";
  for (size_t i = 0; i < 16; ++i) set += ";" + std::to_string(i) + ";" + theme[i];
  vt.Feed(set + "\x1b\\");
  vt.Feed(data);
}

// A terminal over telnet is asked what the terminal host asks its own: one
// that answers as xterm does gets palette mode and its theme back at the end;
// one that never answers gets the nearest of the 256 colours its type has
// once the wait is over (nothing says 24-bit colour shows there). Keys typed
// while the question is out reach the program either way.
TEST(StreamHost, ATerminalOverTelnetIsAskedForItsColours) {
  struct Case {
    const char* what;
    bool answers;
  } const kCases[] = {{"answers as xterm", true}, {"never answers", false}};
  const auto theme = CallersTheme();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Echo echo({});
    Caller caller(echo.conn.caller, "xterm-256color");
    caller.answerLikeXterm = c.answers;
    caller.palette = theme;
    ASSERT_TRUE(caller.WaitFor([&] { return caller.data.find("\x1b]4;0;?") != std::string::npos; }, 5000));
    caller.Type("ab");
    ASSERT_TRUE(caller.WaitFor([&] { return caller.data.find("3062") != std::string::npos; }, 5000))
        << caller.data;
    {
      VtScreen vt;
      ShowOnTerminal(vt, theme, caller.data);
      EXPECT_EQ(vt.RowText(0), "READY");
      EXPECT_EQ(vt.RowText(1), "KEY 1E61");
      EXPECT_EQ(vt.RowText(2), "KEY 3062");
      if (c.answers) {
        EXPECT_EQ(vt.Fg(0, 0), (VtScreen::Rgb{255, 255, 85}));  // yellow on blue
        EXPECT_EQ(vt.Bg(0, 0), (VtScreen::Rgb{0, 0, 170}));
        EXPECT_EQ(caller.colourQuestions, 16);
        EXPECT_EQ(caller.data.find("\x1b[38;2;"), std::string::npos);  // palette indexes, not 24-bit
        EXPECT_NE(vt.paletteSpec[4], theme[4]);  // the door's blue in the terminal's palette
      } else {
        // Yellow on blue as the cube's nearest: 255,255,95 on 0,0,175.
        EXPECT_NE(caller.data.find("\x1b[38;5;227;48;5;19m"), std::string::npos);
        EXPECT_EQ(caller.data.find("\x1b[38;2;"), std::string::npos);
        EXPECT_EQ(caller.data.find(";rgb:"), std::string::npos);  // the palette never touched
      }
    }
    caller.Type("q");
    ASSERT_TRUE(echo.WaitForEnd(5000));
    EXPECT_EQ(echo.ExitCode(), 1);
    caller.WaitFor([&] { return caller.closed; }, 5000);
    VtScreen vt;
    ShowOnTerminal(vt, theme, caller.data);
    EXPECT_FALSE(vt.altScreen);
    EXPECT_TRUE(vt.cursorVisible);
    EXPECT_FALSE(vt.paletteReset);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(vt.paletteSpec[i], theme[i]) << "colour " << i;
    if (c.answers) {
      // The page's underline cursor, then the style the terminal reported.
      const size_t page = caller.data.rfind("\x1b[3 q"), back = caller.data.rfind("\x1b[2 q");
      ASSERT_NE(page, std::string::npos);
      ASSERT_NE(back, std::string::npos);
      EXPECT_GT(back, page);
    }
  }
}

TEST(StreamHost, KeysThroughTelnetAndTheBbsClientsOwn) {
  Echo echo({});
  Caller caller(echo.conn.caller, "syncterm");
  ASSERT_TRUE(Shows(caller, "READY"));
  // CR LF is one Enter, CR NUL another, DEL the Delete key, ESC [ K End.
  caller.Raw(std::string("\r\n\r\0\x7f\x1b[K", 8));
  ASSERT_TRUE(Shows(caller, "KEY 4F00")) << caller.screen.All();
  EXPECT_EQ(caller.screen.Row(1), "KEY 1C0D");
  EXPECT_EQ(caller.screen.Row(2), "KEY 1C0D");
  EXPECT_EQ(caller.screen.Row(3), "KEY 5300");
  EXPECT_EQ(caller.screen.Row(4), "KEY 4F00");
  caller.Type("q");
  ASSERT_TRUE(echo.WaitForEnd(5000));
  EXPECT_EQ(echo.ExitCode(), 1);
  EXPECT_EQ(caller.screen.scrolls, 0);
}

TEST(StreamHost, ARawLineHasNoTelnet) {
  StreamSettings s;
  s.telnet = false;
  Echo echo(s);
  Caller caller(echo.conn.caller, "ANSI");
  ASSERT_TRUE(Shows(caller, "READY"));
  EXPECT_FALSE(caller.askedType);
  caller.Raw("a\x84");
  ASSERT_TRUE(Shows(caller, "KEY 0084")) << caller.screen.All();
  EXPECT_EQ(caller.screen.Row(1), "KEY 1E61");
  caller.Type("q");
  ASSERT_TRUE(echo.WaitForEnd(5000));
}

// A caller who types far ahead while it is still being asked about its
// terminal: the machine gets as many keys as it can hold, in order, and the
// rest are dropped with the full-buffer beep, as the BIOS drops them.
TEST(StreamHost, KeysTypedDuringTheQuestionsAreBoundedWithTheBeep) {
  Connection conn;
  const pid_t pid = fork();
  if (pid == 0) {
    StreamSettings s;
    s.inFd = s.outFd = conn.program;
    s.negotiation_us = 700000;
    s.closeAtEnd = true;  // what the caller still sends is read away: no reset
    auto host = MakeStreamHost(s);
    Machine m;
    m.SetHost(host.get());
    host->Start(m);
    const std::optional<KeyPair> first = m.bios().ReadKey();
    const bool beep = (m.timer().Port61() & 3) == 3;
    const size_t keys = 1 + m.PendingKeys() + static_cast<size_t>(m.keyboard().Count());
    char text[48];
    std::snprintf(text, sizeof text, "FIRST %02X KEYS %zu BEEP %d", first ? first->ascii : 0, keys, beep);
    PutString(m, 0, 0, text, 0x07);
    host->Finish(m, ProgramEnd{0, ""});
    _exit(0);
  }
  close(conn.program);
  conn.program = -1;
  // Sent before any answer: it all arrives while the client is still asked.
  std::string flood = "b";
  flood += std::string(Machine::kMaxPendingKeys + 2000, 'a');
  send(conn.caller, flood.data(), flood.size(), MSG_NOSIGNAL);
  Caller caller(conn.caller, "");
  const bool shown = Shows(caller, "FIRST", 10000);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_TRUE(shown) << caller.screen.All();
  EXPECT_EQ(caller.screen.Row(0),
            "FIRST 62 KEYS " + std::to_string(Machine::kMaxPendingKeys + Keyboard::kCapacity) + " BEEP 1");
}

// A paste far beyond what the machine holds, then Ctrl-C: the paste is cut
// off, the way out is not.
TEST(StreamHost, CtrlCAfterAFloodStillBreaks) {
  Connection conn;
  const pid_t pid = fork();
  if (pid == 0) {
    StreamSettings s;
    s.inFd = s.outFd = conn.program;
    s.closeAtEnd = true;
    auto host = MakeStreamHost(s);
    Machine m;
    m.SetHost(host.get());
    host->Start(m);
    PutString(m, 0, 0, "READY", 0x07);
    m.bios().Wait(1500000);
    const size_t keys = m.PendingKeys() + static_cast<size_t>(m.keyboard().Count());
    char text[48];
    std::snprintf(text, sizeof text, "KEYS %zu BREAK %d", keys, m.keyboard().BreakPending());
    PutString(m, 1, 0, text, 0x07);
    host->Finish(m, ProgramEnd{0, ""});
    _exit(0);
  }
  close(conn.program);
  conn.program = -1;
  Caller caller(conn.caller, "ansi");
  ASSERT_TRUE(Shows(caller, "READY", 10000));
  caller.Raw(std::string(Machine::kMaxPendingKeys + 2000, 'a') + "\x03");
  const bool shown = Shows(caller, "KEYS", 10000);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_TRUE(shown) << caller.screen.All();
  EXPECT_EQ(caller.screen.Row(1),
            "KEYS " + std::to_string(Machine::kMaxPendingKeys + Keyboard::kCapacity) + " BREAK 1");
}

}  // namespace

}  // namespace kolt
