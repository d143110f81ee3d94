// The terminal host on a real pseudo-terminal: keys in, the page out, and the
// terminal given back on every way out. A small echo program runs on the host
// in a child process; the real binary gets the same treatment where it is built.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <optional>
#include <regex>
#include <string>

#include "host/core/end_signal.h"
#include "host/terminal/terminal_host.h"
#include "host/terminal/terminal_renderer.h"
#include "platform/machine.h"
#include "runtime/runtime.h"
#include "support/temp_dir.h"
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

// Shows READY, then every key as "KEY ssaa" on its own row; q ends with exit
// code 1 as the program's ordinary end does.
[[noreturn]] void EchoProgram(const std::string& colour, uint64_t probeTimeout_us = 3000000,
                              const std::string& tmux = "") {
  TerminalSettings s;
  s.colour = colour;
  s.term = tmux.empty() ? "xterm-256color" : "tmux-256color";
  s.tmux = tmux;
  s.probeTimeout_us = probeTimeout_us;
  auto host = MakeTerminalHost(s);
  Machine m;
  RuntimeOf(m);  // the run-time's break handler ends it on Ctrl-C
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
  // As main does: an end asked by a signal is that signal's end.
  if (const int sig = end_signal::Pending()) end_signal::Reraise(sig);
  if (!end.report.empty()) std::fprintf(stderr, "%s\n", end.report.c_str());
  std::fflush(stderr);
  _exit(end.code);
}

// Collects typed characters until Enter, then shows how many came ("GOT n")
// and the text itself from row 2, 80 to a row; q ends it with code 1.
[[noreturn]] void LineProgram() {
  TerminalSettings s;
  s.colour = "truecolor";
  s.term = "xterm-256color";
  auto host = MakeTerminalHost(s);
  Machine m;
  RuntimeOf(m);
  m.SetHost(host.get());
  ProgramEnd end;
  try {
    host->Start(m);
    PutString(m, 0, 0, "READY", 0x1E);
    std::string line;
    for (;;) {
      const std::optional<KeyPair> key = m.bios().ReadKey();
      if (!key) RunError(kErrDiskRead, "input closed");
      if (key->ascii == '\r') break;
      line.push_back(static_cast<char>(key->ascii));
    }
    PutString(m, 0, 0, "GOT " + std::to_string(line.size()), 0x1E);
    for (size_t i = 0; i < line.size(); i += 80)
      PutString(m, 2 + static_cast<int>(i / 80), 0, line.substr(i, 80), 0x07);
    for (;;) {
      const std::optional<KeyPair> key = m.bios().ReadKey();
      if (!key || key->ascii == 'q') m.dos().Terminate(1);
    }
  } catch (const ProgramEnd& e) {
    end = e;
  }
  host->Finish(m, end);
  // As main does: an end asked by a signal is that signal's end.
  if (const int sig = end_signal::Pending()) end_signal::Reraise(sig);
  std::fflush(stderr);
  _exit(end.code);
}

// Repaints the whole page in new colours every frame with a frame counter on
// top; q ends it and reports the last counter on standard error.
[[noreturn]] void AnimatedProgram() {
  TerminalSettings s;
  s.colour = "truecolor";
  s.term = "xterm-256color";
  auto host = MakeTerminalHost(s);
  Machine m;
  RuntimeOf(m);  // the run-time's break handler ends it on Ctrl-C
  m.SetHost(host.get());
  ProgramEnd end;
  try {
    host->Start(m);
    for (int n = 0;; ++n) {
      for (int i = 0; i < 2000; ++i) {
        m.ColourBuffer()[i * 2] = 0xB1;
        m.ColourBuffer()[i * 2 + 1] = static_cast<uint8_t>((i + n) & 0x7F);
      }
      char text[32];
      std::snprintf(text, sizeof text, "FRAME %06d", n);
      PutString(m, 0, 0, text, 0x0F);
      const uint64_t frame = m.Frame();
      while (m.Frame() == frame) {
        if (auto k = m.bios().KeyStatus(); k && k->ascii == 'q') {
          std::fprintf(stderr, "%s\n", text);
          m.dos().Terminate(1);
        }
        if (m.bios().InputClosed()) RunError(kErrDiskRead, "input closed");
      }
    }
  } catch (const ProgramEnd& e) {
    end = e;
  }
  host->Finish(m, end);
  // As main does: an end asked by a signal is that signal's end.
  if (const int sig = end_signal::Pending()) end_signal::Reraise(sig);
  std::fflush(stderr);
  _exit(end.code);
}

::testing::AssertionResult ModesRestored(const PtySession& s) {
  const termios now = s.Modes(), was = s.OriginalModes();
  if (now.c_lflag != was.c_lflag || now.c_iflag != was.c_iflag || now.c_oflag != was.c_oflag ||
      now.c_cflag != was.c_cflag) {
    return ::testing::AssertionFailure()
           << "terminal modes differ: lflag " << std::hex << now.c_lflag << " was " << was.c_lflag;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ScreenGivenBack(PtySession& s) {
  if (s.Screen().altScreen) return ::testing::AssertionFailure() << "still on the alternate screen";
  if (!s.Screen().cursorVisible) return ::testing::AssertionFailure() << "cursor still hidden";
  return ::testing::AssertionSuccess();
}

TEST(TerminalPty, KeysReachTheProgramAndTheEndLeavesThePage) {
  PtySession s({}, [] { EchoProgram("truecolor"); });
  ASSERT_TRUE(s.WaitForText("READY"));
  EXPECT_TRUE(s.Screen().altScreen);
  s.Send("a");
  s.Send("\x1b[17;5~");  // Ctrl+F6
  s.Send("\xc3\xa9");    // é, CP437 82h
  s.Send("\x1b[21;5~");  // Ctrl+F10
  ASSERT_TRUE(s.WaitForText("KEY 6700")) << s.ScreenText();
  const std::string page = s.ScreenText();
  EXPECT_NE(page.find("KEY 1E61"), std::string::npos) << page;
  EXPECT_NE(page.find("KEY 6300"), std::string::npos) << page;
  EXPECT_NE(page.find("KEY 0082"), std::string::npos) << page;
  // A lone Esc arrives once the short wait is over.
  s.Send("\x1b");
  ASSERT_TRUE(s.WaitForText("KEY 011B")) << s.ScreenText();
  s.Send("q");
  ASSERT_TRUE(s.WaitForEnd());
  ASSERT_TRUE(WIFEXITED(s.WaitStatus()));
  EXPECT_EQ(WEXITSTATUS(s.WaitStatus()), 1);
  EXPECT_TRUE(ModesRestored(s));
  EXPECT_TRUE(s.WaitFor([&] { return !s.Screen().altScreen; }));
  EXPECT_TRUE(ScreenGivenBack(s));
  // The rows the program left are on the normal screen, in their colours.
  const std::string shown = s.ScreenText();
  EXPECT_NE(shown.find("READY"), std::string::npos) << shown;
  EXPECT_NE(shown.find("KEY 1071"), std::string::npos) << shown;
}

namespace {

// Times the program's thread went to sleep, from the kernel's count.
long Sleeps(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!f) return -1;
  char line[256];
  long n = -1;
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &n) == 1) break;
  }
  std::fclose(f);
  return n;
}

long Now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

}  // namespace

// Waiting for a key on a page that does not change, with no sound to play,
// the host sleeps between a few wake-ups a second instead of one a frame
// (70), and a key still wakes it at once rather than at the nap's end.
TEST(TerminalPty, AQuietPageSleepsLongAndAKeyStillEchoesAtOnce) {
  PtySession s({}, [] { EchoProgram("truecolor"); });
  ASSERT_TRUE(s.WaitForText("READY"));
  s.WaitFor([] { return false; }, 1000);
  const long before = Sleeps(s.Pid());
  s.WaitFor([] { return false; }, 2000);
  const long sleeps = Sleeps(s.Pid()) - before;
  ASSERT_GE(before, 0);
  EXPECT_LT(sleeps, 60) << "wake-ups in 2 s";
  // Each key comes at another point of a nap (about 190 ms); its echo comes
  // long before the nap would have ended.
  const char keys[] = "abcdefgh";
  for (int n = 0; n < 8; ++n) {
    s.WaitFor([] { return false; }, 400 + 29 * n);
    const long sent = Now_ms();
    s.Send(std::string(1, keys[n]));
    ASSERT_TRUE(s.WaitFor([&] { return s.Screen().RowText(1 + n).starts_with("KEY "); })) << s.ScreenText();
    EXPECT_LT(Now_ms() - sent, 150) << "key " << keys[n];
  }
  s.Send("q");
  ASSERT_TRUE(s.WaitForEnd());
}

TEST(TerminalPty, ABurstOfKeysInOneReadArrivesWholeAndInOrder) {
  // 300 keys in one write: far more than the BIOS buffer holds, all in the
  // same frame.
  std::string burst;
  for (int i = 0; i < 300; ++i) burst.push_back(static_cast<char>(0x21 + (i * 7 + i / 94) % 94));
  PtySession s({}, [] { LineProgram(); });
  ASSERT_TRUE(s.WaitForText("READY"));
  s.Send(burst + "\r");
  ASSERT_TRUE(s.WaitForText("GOT ")) << s.ScreenText();
  EXPECT_EQ(s.Screen().RowText(0).substr(0, 7), "GOT 300") << s.ScreenText();
  std::string shown;
  for (int row = 2; row < 6; ++row) shown += s.Screen().RowText(row);
  EXPECT_EQ(shown, burst);
  s.Send("q");
  ASSERT_TRUE(s.WaitForEnd());
  EXPECT_TRUE(ModesRestored(s));
}

TEST(TerminalPty, CtrlCIsTheBreakKey) {
  PtySession s({}, [] { EchoProgram("truecolor"); });
  ASSERT_TRUE(s.WaitForText("READY"));
  s.Send("\x03");
  ASSERT_TRUE(s.WaitForEnd());
  ASSERT_TRUE(WIFEXITED(s.WaitStatus()));
  EXPECT_EQ(WEXITSTATUS(s.WaitStatus()), 130);
  EXPECT_TRUE(ModesRestored(s));
  s.WaitFor([&] { return s.ScreenText().find("^C") != std::string::npos; }, 2000);
  EXPECT_TRUE(ScreenGivenBack(s));
  EXPECT_NE(s.ScreenText().find("^C"), std::string::npos);
}

// Every signal whose default action ends the process, the real-time ones included.
std::vector<int> EndingSignals() {
  std::vector<int> sigs = {SIGTERM, SIGHUP, SIGINT,    SIGQUIT, SIGSEGV,   SIGBUS,  SIGABRT,
                           SIGFPE,  SIGILL, SIGXCPU,   SIGUSR1, SIGUSR2,   SIGALRM, SIGPIPE,
                           SIGTRAP, SIGSYS, SIGVTALRM, SIGPROF, SIGSTKFLT, SIGPWR,  SIGIO};
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigs.push_back(sig);
  return sigs;
}

TEST(TerminalPty, SignalsRestoreTheTerminalAndEndByTheSameSignal) {
  for (int sig : EndingSignals()) {
    SCOPED_TRACE(strsignal(sig));
    // Whatever the test runner ignores (often SIGPIPE), the program starts with the default.
    PtySession s({}, [sig] {
      signal(sig, SIG_DFL);
      EchoProgram("truecolor");
    });
    ASSERT_TRUE(s.WaitForText("READY"));
    kill(s.Pid(), sig);
    ASSERT_TRUE(s.WaitForEnd());
    ASSERT_TRUE(WIFSIGNALED(s.WaitStatus()));
    EXPECT_EQ(WTERMSIG(s.WaitStatus()), sig);
    EXPECT_TRUE(ModesRestored(s));
    s.WaitFor([&] { return !s.Screen().altScreen; }, 2000);
    EXPECT_TRUE(ScreenGivenBack(s));
    // Those that ask the program to end leave its final page at the prompt.
    if (sig == SIGTERM || sig == SIGHUP || sig == SIGINT) {
      EXPECT_TRUE(s.WaitForText("READY", 3000)) << s.ScreenText();
    }
  }
}

// Signals the program was started with ignored (nohup, a door runner) stay
// ignored.
TEST(TerminalPty, SignalsInheritedAsIgnoredStayIgnored) {
  PtySession s({}, [] {
    signal(SIGHUP, SIG_IGN);
    signal(SIGUSR1, SIG_IGN);
    EchoProgram("truecolor");
  });
  ASSERT_TRUE(s.WaitForText("READY"));
  kill(s.Pid(), SIGHUP);
  kill(s.Pid(), SIGUSR1);
  s.Send("x");
  ASSERT_TRUE(s.WaitForText("KEY 2D78")) << s.ScreenText();
  s.Send("q");
  ASSERT_TRUE(s.WaitForEnd());
  ASSERT_TRUE(WIFEXITED(s.WaitStatus()));
  EXPECT_EQ(WEXITSTATUS(s.WaitStatus()), 1);
  EXPECT_TRUE(ModesRestored(s));
}

TEST(TerminalPty, CtrlZStopsWithTheTerminalGivenBackAndResumes) {
  PtySession s({}, [] { EchoProgram("truecolor"); });
  ASSERT_TRUE(s.WaitForText("READY"));
  s.Send("x");
  ASSERT_TRUE(s.WaitForText("KEY 2D78"));
  s.Send("\x1a");
  ASSERT_TRUE(s.WaitForStop());
  EXPECT_TRUE(ModesRestored(s));
  s.WaitFor([&] { return !s.Screen().altScreen; }, 2000);
  EXPECT_TRUE(ScreenGivenBack(s));
  // The shell's own output while the program is stopped.
  s.Screen().Feed("\x1b[H\x1b[2J[1]+ Stopped");
  s.Continue();
  ASSERT_TRUE(s.WaitFor([&] { return s.Screen().altScreen; }));
  ASSERT_TRUE(s.WaitForText("READY")) << s.ScreenText();
  EXPECT_NE(s.ScreenText().find("KEY 2D78"), std::string::npos) << s.ScreenText();
  EXPECT_EQ(s.Modes().c_lflag & ICANON, 0u);
  s.Send("q");
  ASSERT_TRUE(s.WaitForEnd());
  EXPECT_TRUE(ModesRestored(s));
}

TEST(TerminalPty, SmallTerminalShowsANoticeAndThePageComesBack) {
  PtySession s({}, [] { EchoProgram("truecolor"); });
  ASSERT_TRUE(s.WaitForText("READY"));
  s.SetSize(5, 10);
  ASSERT_TRUE(s.WaitForText("enlarge")) << s.ScreenText();
  s.SetSize(12, 40);
  ASSERT_TRUE(s.WaitForText("40x12")) << s.ScreenText();
  s.SetSize(25, 80);
  ASSERT_TRUE(s.WaitForText("READY")) << s.ScreenText();
  EXPECT_EQ(s.ScreenText().find("enlarge"), std::string::npos);
  s.Send("q");
  ASSERT_TRUE(s.WaitForEnd());
  EXPECT_EQ(WEXITSTATUS(s.WaitStatus()), 1);
}

TEST(TerminalPty, PaletteAndKittyKeyboardWhereTheTerminalOffersThem) {
  PtySession::Options o;
  o.answerPalette = true;
  o.answerKitty = true;
  PtySession s(o, [] { EchoProgram("auto"); });
  ASSERT_TRUE(s.WaitForText("READY"));
  // Colours went out as palette definitions, the keyboard protocol was pushed.
  EXPECT_NE(s.Output().find("\x1b]4;"), std::string::npos);
  EXPECT_NE(s.Output().find("\x1b[>1u"), std::string::npos);
  const auto fg = s.Screen().Fg(0, 0);
  ASSERT_TRUE(fg.has_value());
  EXPECT_EQ(*fg, (VtScreen::Rgb{255, 255, 85}));
  s.Send("\x1b[27u");  // kitty's Esc: no wait needed
  ASSERT_TRUE(s.WaitForText("KEY 011B"));
  s.Send("\x1b[99;5u");  // kitty's Ctrl+C
  ASSERT_TRUE(s.WaitForEnd());
  EXPECT_EQ(WEXITSTATUS(s.WaitStatus()), 130);
  s.WaitFor([&] { return s.Output().find("\x1b[<u") != std::string::npos; }, 2000);
  EXPECT_NE(s.Output().find("\x1b]104"), std::string::npos);
  EXPECT_NE(s.Output().find("\x1b[<u"), std::string::npos);
  EXPECT_TRUE(ModesRestored(s));
}

TEST(TerminalPty, ATerminalThatNeverAnswersStillGetsThePage) {
  PtySession::Options o;
  o.answerAttributes = false;
  PtySession s(o, [] { EchoProgram("auto", 300000); });
  ASSERT_TRUE(s.WaitForText("READY"));
  EXPECT_EQ(s.Output().find(";rgb:"), std::string::npos);  // no answer: no colour definitions
  // Nothing says 24-bit colour shows: xterm-256color's cube, yellow as 255,255,95.
  EXPECT_NE(s.Output().find("38;5;227"), std::string::npos);
  s.Send("q");
  ASSERT_TRUE(s.WaitForEnd());
  EXPECT_EQ(WEXITSTATUS(s.WaitStatus()), 1);
}

TEST(TerminalPty, BlockedOutputDropsFramesAndCatchesUp) {
  PtySession s({}, [] { AnimatedProgram(); });
  ASSERT_TRUE(s.WaitForText("FRAME"));
  // The terminal takes nothing for two seconds (a stopped SSH session).
  poll(nullptr, 0, 2000);
  s.Send("q");
  ASSERT_TRUE(s.WaitForEnd());
  EXPECT_EQ(WEXITSTATUS(s.WaitStatus()), 1);
  EXPECT_TRUE(ModesRestored(s));
  std::string last = s.ErrorOutput();
  while (!last.empty() && last.back() == '\n') last.pop_back();
  ASSERT_TRUE(last.starts_with("FRAME ")) << last;
  // Once the terminal reads again it gets the latest page, not a backlog.
  EXPECT_TRUE(s.WaitForText(last)) << s.ScreenText();
  EXPECT_TRUE(ScreenGivenBack(s));
}

TEST(TerminalPty, ClosedTerminalEndsWithTheRunTimeErrorReport) {
  PtySession::Options o;
  o.controllingTerminal = false;  // no hang-up signal: the end of input itself must end it
  PtySession s(o, [] { EchoProgram("truecolor"); });
  ASSERT_TRUE(s.WaitForText("READY"));
  s.CloseTerminal();
  ASSERT_TRUE(s.WaitForEnd());
  ASSERT_TRUE(WIFEXITED(s.WaitStatus()));
  EXPECT_EQ(WEXITSTATUS(s.WaitStatus()), 100);
  EXPECT_NE(s.ErrorOutput().find("Runtime error 100"), std::string::npos) << s.ErrorOutput();
}

// A theme the user set before the program (as theme scripts do with OSC 4).
std::array<std::string, 16> UserTheme() {
  std::array<std::string, 16> theme;
  for (size_t i = 0; i < 16; ++i) {
    char rgb[32];
    std::snprintf(rgb, sizeof rgb, "rgb:%04zx/2e2e/%04zx", 0x1010 * i, 0xfefe - 0x0f0f * i);
    theme[i] = rgb;
  }
  return theme;
}

void SetTheme(PtySession& s, const std::array<std::string, 16>& theme) {
  std::string set = "\x1b]4";
  for (size_t i = 0; i < 16; ++i) set += ";" + std::to_string(i) + ";" + theme[i];
  s.Screen().Feed(set + "\x1b\\");
  s.Screen().maxPairsPerOsc4 = 0;
}

// The colours the terminal reported are written back exactly on every way
// out, whichever way it ended its answers.
TEST(TerminalPty, TheUsersPaletteComesBackOnEveryWayOut) {
  struct Case {
    const char* way;
    const char* answerEnd;
  } kCases[] = {{"q", "st"}, {"break", "bel"}, {"SIGTERM", "esc"}, {"SIGHUP", "st"}};
  const auto theme = UserTheme();
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.way) + ", answers ended by " + c.answerEnd);
    PtySession::Options o;
    o.answerPalette = true;
    o.palette = theme;
    o.answerEnd = c.answerEnd;
    PtySession s(o, [] { EchoProgram("auto"); });
    SetTheme(s, theme);
    ASSERT_TRUE(s.WaitForText("READY"));
    // Palette mode: the program's colours replaced the theme.
    ASSERT_EQ(s.Screen().Fg(0, 0), (VtScreen::Rgb{255, 255, 85}));
    EXPECT_NE(s.Screen().paletteSpec[11], theme[11]);  // VGA yellow on the terminal's bright yellow
    const std::string way = c.way;
    if (way == "q") s.Send("q");
    if (way == "break") s.Send("\x03");
    if (way == "SIGTERM") kill(s.Pid(), SIGTERM);
    if (way == "SIGHUP") kill(s.Pid(), SIGHUP);
    ASSERT_TRUE(s.WaitForEnd());
    s.WaitFor([&] { return !s.Screen().altScreen; }, 2000);
    EXPECT_TRUE(ScreenGivenBack(s));
    EXPECT_TRUE(ModesRestored(s));
    EXPECT_FALSE(s.Screen().paletteReset);
    EXPECT_LE(s.Screen().maxPairsPerOsc4, TerminalRenderer::kMaxPairsPerOsc4);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(s.Screen().paletteSpec[i], theme[i]) << "colour " << i;
  }
}

// tmux answers no colour question for colours never set in the pane and
// none for 8-15 at all (0-7 without their numbers), yet redefines colours per
// pane: palette mode on entries 16-31, and the user's 16 never touched.
TEST(TerminalPty, InsideTmuxThePaletteAboveTheSixteenIsUsed) {
  for (const bool themed : {false, true}) {
    SCOPED_TRACE(themed ? "a theme set, 0-7 answered as tmux does" : "nothing set, nothing answered");
    PtySession::Options o;
    const auto theme = UserTheme();
    if (themed) {
      o.answerPalette = true;
      o.colourNumbers = false;
      for (size_t i = 0; i < 8; ++i) o.palette[i] = theme[i];
    }
    PtySession s(o, [] { EchoProgram("auto", 3000000, "/tmp/tmux-0/default,4242,0"); });
    if (themed) SetTheme(s, theme);
    ASSERT_TRUE(s.WaitForText("READY"));
    EXPECT_EQ(s.Output().find("38;2;"), std::string::npos);
    EXPECT_NE(s.Output().find("38;5;"), std::string::npos);
    EXPECT_EQ(s.Screen().Fg(0, 0), (VtScreen::Rgb{255, 255, 85}));
    s.Send("q");
    ASSERT_TRUE(s.WaitForEnd());
    s.WaitFor([&] { return !s.Screen().altScreen; }, 2000);
    EXPECT_FALSE(s.Screen().paletteReset);
    EXPECT_EQ(s.Screen().entriesReset,
              (std::vector<int>{16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}));
    for (size_t i = 0; i < 16; ++i) {
      EXPECT_EQ(s.Screen().paletteSpec[i], themed ? theme[i] : "") << "colour " << i;
    }
  }
}

// The cursor style: set by the program only where the terminal reported its
// own, and then that one put back; otherwise never touched.
TEST(TerminalPty, CursorStyleIsPutBackAsTheTerminalReportedIt) {
  for (const std::string style : {"2", ""}) {
    SCOPED_TRACE("reported '" + style + "'");
    PtySession::Options o;
    o.cursorStyle = style;
    PtySession s(o, [] { EchoProgram("truecolor"); });
    ASSERT_TRUE(s.WaitForText("READY"));
    s.Send("q");
    ASSERT_TRUE(s.WaitForEnd());
    s.WaitFor([&] { return !s.Screen().altScreen; }, 2000);
    // Every cursor style sequence the program sent, in order.
    std::vector<std::string> sent;
    const std::regex decscusr("\x1b\\[[0-9]* q");
    const std::string& out = s.Output();
    for (auto it = std::sregex_iterator(out.begin(), out.end(), decscusr); it != std::sregex_iterator(); ++it)
      sent.push_back(it->str().substr(2));
    if (style.empty()) {
      EXPECT_TRUE(sent.empty()) << ::testing::PrintToString(sent);
    } else {
      // The page's underline cursor, then the reported style on the way out.
      EXPECT_EQ(sent, (std::vector<std::string>{"3 q", "2 q"}));
    }
  }
}

// The real binary, once it is built: start, a key, then SIGTERM and SIGHUP.
std::string BinaryPath() { return std::string(KOLT_BINARY_DIR) + "/kolt-apply"; }

[[noreturn]] void RunBinary() {
  const std::string path = BinaryPath();
  setenv("KOLT_DISPLAY", "terminal", 1);
  setenv("KOLT_AUDIO", "none", 1);
  setenv("KOLT_COLOR", "truecolor", 1);
  setenv("TERM", "xterm-256color", 1);
  execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
  _exit(127);
}

TEST(TerminalPty, RealBinaryRestoresTheTerminalOnSignals) {
  struct stat st {};
  if (stat(BinaryPath().c_str(), &st) != 0) GTEST_SKIP() << "kolt-apply is not built";
  for (int sig : {SIGTERM, SIGHUP, SIGUSR1, SIGPIPE, SIGXCPU, SIGALRM, SIGRTMIN}) {
    SCOPED_TRACE(strsignal(sig));
    PtySession s({}, [sig] {
      signal(sig, SIG_DFL);
      RunBinary();
    });
    ASSERT_TRUE(s.WaitFor([&] { return s.Screen().altScreen; })) << s.ErrorOutput();
    // Something of the page arrives, then a key.
    s.WaitFor([&] { return s.Output().size() > 2000; }, 3000);
    s.Send("\r");
    // The file-size signal is ignored: a write over the limit fails instead.
    kill(s.Pid(), SIGXFSZ);
    EXPECT_FALSE(s.WaitForEnd(300));
    kill(s.Pid(), sig);
    ASSERT_TRUE(s.WaitForEnd());
    ASSERT_TRUE(WIFSIGNALED(s.WaitStatus())) << s.ErrorOutput();
    EXPECT_EQ(WTERMSIG(s.WaitStatus()), sig);
    EXPECT_TRUE(ModesRestored(s));
    s.WaitFor([&] { return !s.Screen().altScreen; }, 2000);
    EXPECT_TRUE(ScreenGivenBack(s));
  }
}

// Each screen of the real binary ended by a signal: intro, menu, form, exit
// screen, with SIGTERM, SIGHUP and SIGINT each on more than one of them.
TEST(TerminalPty, RealBinarySignalsOnEveryScreenRestoreTheTerminal) {
  struct stat st {};
  if (stat(BinaryPath().c_str(), &st) != 0) GTEST_SKIP() << "kolt-apply is not built";
  struct Case {
    const char* screen;
    std::vector<std::pair<const char*, int>> keys;  // bytes, then ms to wait
    const char* shown;                              // text on that screen
    int sig;
  } cases[] = {
      {"intro", {}, "H I T", SIGINT},
      {"menu", {{"\r", 3000}}, "QUIT", SIGTERM},
      {"menu", {{"\r", 3000}}, "QUIT", SIGHUP},
      {"form", {{"\r", 3000}, {"\r", 1800}, {"Neo", 200}}, "Neo", SIGHUP},
      {"form", {{"\r", 3000}, {"\r", 1800}}, "Alias", SIGINT},
      {"exit screen", {{"\r", 3000}, {"\x1b", 1500}}, "555", SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.screen) + ", " + strsignal(c.sig));
    PtySession s({}, [] { RunBinary(); });
    ASSERT_TRUE(s.WaitFor([&] { return s.Screen().altScreen; })) << s.ErrorOutput();
    s.WaitFor([&] { return s.Output().size() > 2000; }, 3000);
    for (const auto& [bytes, wait_ms] : c.keys) {
      s.Send(bytes);
      s.WaitFor([] { return false; }, wait_ms);
    }
    auto onScreen = [&] {
      for (int row = 0; row < 25; ++row) {
        if (s.Screen().RowText(row).find(c.shown) != std::string::npos) return true;
      }
      return false;
    };
    EXPECT_TRUE(s.WaitFor(onScreen, 3000));
    kill(s.Pid(), c.sig);
    ASSERT_TRUE(s.WaitForEnd());
    ASSERT_TRUE(WIFSIGNALED(s.WaitStatus())) << s.ErrorOutput();
    EXPECT_EQ(WTERMSIG(s.WaitStatus()), c.sig);
    EXPECT_TRUE(ModesRestored(s));
    s.WaitFor([&] { return !s.Screen().altScreen; }, 2000);
    EXPECT_TRUE(ScreenGivenBack(s));
    // The page the signal found stays at the prompt.
    EXPECT_TRUE(s.WaitForText(c.shown, 3000)) << s.ScreenText();
  }
}

TEST(TerminalPty, RealBinaryCtrlCEndsWithCode130) {
  struct stat st {};
  if (stat(BinaryPath().c_str(), &st) != 0) GTEST_SKIP() << "kolt-apply is not built";
  PtySession s({}, [] { RunBinary(); });
  ASSERT_TRUE(s.WaitFor([&] { return s.Screen().altScreen; })) << s.ErrorOutput();
  s.Send("\x03");
  ASSERT_TRUE(s.WaitForEnd());
  ASSERT_TRUE(WIFEXITED(s.WaitStatus())) << s.ErrorOutput();
  EXPECT_EQ(WEXITSTATUS(s.WaitStatus()), 130);
  EXPECT_TRUE(ModesRestored(s));
}

}  // namespace

namespace {

// Sends `key` until `text` shows (a screen may drop keys while it fades in),
// again only after long enough for the screen it leads to (a fade out takes
// more than a second): sent again too soon, it would act on that screen.
bool PressUntil(PtySession& s, const std::string& key, const std::string& text) {
  for (int tries = 0; tries < 6; ++tries) {
    s.Send(key);
    if (s.WaitForText(text, 4000)) return true;
  }
  return false;
}

TEST(TerminalPty, RealBinaryWholeRunLeavesTheUploadListing) {
  struct stat st {};
  if (stat(BinaryPath().c_str(), &st) != 0) GTEST_SKIP() << "kolt-apply is not built";
  PtySession s({}, [] { RunBinary(); });
  ASSERT_TRUE(s.WaitFor([&] { return s.Screen().altScreen; })) << s.ErrorOutput();
  ASSERT_TRUE(s.WaitForText("H I T")) << s.ScreenText();
  ASSERT_TRUE(PressUntil(s, "\r", "choose your role")) << s.ScreenText();
  ASSERT_TRUE(PressUntil(s, "\x1b", "press any key")) << s.ScreenText();
  for (int tries = 0; tries < 20 && !s.WaitForEnd(1000); ++tries) s.Send("\r");
  ASSERT_TRUE(WIFEXITED(s.WaitStatus())) << s.ErrorOutput();
  EXPECT_EQ(WEXITSTATUS(s.WaitStatus()), 1);
  EXPECT_TRUE(ModesRestored(s));
  EXPECT_TRUE(s.WaitForText("Upload")) << s.ScreenText();
  EXPECT_TRUE(ScreenGivenBack(s));
  // The listing is on the normal screen at the top, the prompt would follow it.
  EXPECT_EQ(s.Screen().RowText(0), "Upload");
}

}  // namespace

namespace {

// A paste arrives in one read, far more keys than the BIOS buffer's 15; the
// whole of it must reach the field and the saved application.
TEST(TerminalPty, RealBinaryPasteLandsWholeInTheSavedFile) {
  struct stat st {};
  if (stat(BinaryPath().c_str(), &st) != 0) GTEST_SKIP() << "kolt-apply is not built";
  TempDir dir;
  const std::string where = dir.path.string();
  PtySession s({}, [where] {
    if (chdir(where.c_str()) != 0) _exit(126);
    RunBinary();
  });
  ASSERT_TRUE(s.WaitFor([&] { return s.Screen().altScreen; })) << s.ErrorOutput();
  ASSERT_TRUE(s.WaitForText("H I T")) << s.ScreenText();
  ASSERT_TRUE(PressUntil(s, "\r", "choose your role")) << s.ScreenText();
  // The first role's form; the editor discards keys typed ahead of a field,
  // so each key waits for its field: the editor draws its slots on entry.
  auto cursorOnRow = [&](int row) {
    return s.WaitFor([&] { return s.Screen().RowText(row - 1).find("[.") == 23; }, 5000);
  };
  s.WaitFor([] { return false; }, 300);
  s.Send("\r");
  ASSERT_TRUE(cursorOnRow(3)) << s.ScreenText();
  s.Send("Neo");
  ASSERT_TRUE(s.WaitForText("Neo")) << s.ScreenText();
  for (int row : {4, 5, 6, 7, 8}) {
    s.Send("\r");
    ASSERT_TRUE(cursorOnRow(row)) << row << "\n" << s.ScreenText();
  }
  s.Send("\r");
  ASSERT_TRUE(cursorOnRow(9)) << s.ScreenText();
  const std::string paste = "Hitchhikers Guild, Heart of Gold, Magrathea";
  ASSERT_EQ(paste.size(), 43u);
  s.Send(paste);
  ASSERT_TRUE(s.WaitForText(paste, 5000)) << s.ScreenText();
  for (int row : {10, 11, 13}) {
    s.Send("\r");
    ASSERT_TRUE(cursorOnRow(row)) << row << "\n" << s.ScreenText();
  }
  s.Send("\r");  // no board: the confirmation question follows
  s.WaitFor([] { return false; }, 500);
  s.Send("y");
  ASSERT_TRUE(s.WaitFor([&] { return dir.Names() == std::vector<std::string>{"NEO.PPC"}; }, 5000))
      << s.ScreenText();
  ASSERT_TRUE(PressUntil(s, "\x1b", "press any key")) << s.ScreenText();
  for (int tries = 0; tries < 20 && !s.WaitForEnd(1000); ++tries) s.Send("\r");
  EXPECT_NE(dir.Read("NEO.PPC").find(paste), std::string::npos) << dir.Read("NEO.PPC");
}

// A form typed blind while the terminal shows the notice (a pane one row too
// short): nothing of it acts on the hidden page, so nothing is saved; once
// the page is back the keys reach the program, the alias first.
TEST(TerminalPty, RealBinaryKeysBehindTheNoticeNeverChangeTheForm) {
  struct stat st {};
  if (stat(BinaryPath().c_str(), &st) != 0) GTEST_SKIP() << "kolt-apply is not built";
  TempDir dir;
  const std::string where = dir.path.string();
  PtySession s({}, [where] {
    if (chdir(where.c_str()) != 0) _exit(126);
    RunBinary();
  });
  ASSERT_TRUE(s.WaitForText("H I T")) << s.ScreenText() << s.ErrorOutput();
  ASSERT_TRUE(PressUntil(s, "\r", "choose your role")) << s.ScreenText();
  s.WaitFor([] { return false; }, 300);
  s.Send("\r");
  ASSERT_TRUE(s.WaitFor([&] { return s.Screen().RowText(2).find("[.") == 23; }, 5000)) << s.ScreenText();
  s.SetSize(24, 80);
  ASSERT_TRUE(s.WaitForText("enlarge")) << s.ScreenText();
  // As a typist who cannot see the page: a field at a time, then the answer.
  s.Send("Neo");
  for (int field = 0; field < 10; ++field) {
    s.WaitFor([] { return false; }, 200);
    s.Send("\r");
  }
  s.WaitFor([] { return false; }, 500);
  s.Send("y");
  s.WaitFor([] { return false; }, 2000);
  EXPECT_TRUE(dir.Names().empty()) << "saved behind the notice: " << dir.Names()[0];
  EXPECT_NE(s.ScreenText().find("enlarge"), std::string::npos) << s.ScreenText();
  s.SetSize(25, 80);
  ASSERT_TRUE(s.WaitFor([&] { return s.Screen().RowText(2).find("[Neo") == 23; }, 5000)) << s.ScreenText();
  s.Send("\x03");
  ASSERT_TRUE(s.WaitForEnd());
}

}  // namespace

}  // namespace kolt
