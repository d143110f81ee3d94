// The terminal host and the door's stream host show the page through one
// presenter, so the real program under either, driven by the same keys, must
// end the same way: the same last page, a hang-up or SIGTERM on any screen
// ending it at once, the same notice holding keys back while the viewer is
// smaller than the page. Three viewers: a terminal on a pseudo-terminal, a
// terminal calling over telnet, and a BBS client over telnet; each case
// asserts the same of all of them, so a difference between the hosts fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "door/caller.h"
#include "support/temp_dir.h"
#include "terminal/pty_session.h"

namespace kolt {

namespace {

std::string BinaryPath() { return std::string(KOLT_BINARY_DIR) + "/kolt-apply"; }

bool Built() {
  struct stat st {};
  return stat(BinaryPath().c_str(), &st) == 0;
}

// The same colour scheme set in the user's terminal before the program and
// reported when it asks: the terminal viewers run in palette mode.
std::array<std::string, 16> Theme() {
  std::array<std::string, 16> theme;
  for (size_t i = 0; i < 16; ++i) {
    char rgb[32];
    std::snprintf(rgb, sizeof rgb, "rgb:%04zx/4545/%04zx", 0x0e0e * i, 0xf1f1 - 0x0d0d * i);
    theme[i] = rgb;
  }
  return theme;
}

void SetTheme(VtScreen& vt) {
  const auto theme = Theme();
  std::string set = "\x1b]4";
  for (size_t i = 0; i < 16; ++i) set += ";" + std::to_string(i) + ";" + theme[i];
  vt.Feed(set + "\x1b\\");
}

// The VGA's 16 colours as the BIOS sets them.
VtScreen::Rgb VgaColour(int index) {
  static const VtScreen::Rgb kColours[16] = {
      {0, 0, 0},     {0, 0, 170},     {0, 170, 0},    {0, 170, 170},   {170, 0, 0},   {170, 0, 170},
      {170, 85, 0},  {170, 170, 170}, {85, 85, 85},   {85, 85, 255},   {85, 255, 85}, {85, 255, 255},
      {255, 85, 85}, {255, 85, 255},  {255, 255, 85}, {255, 255, 255},
  };
  return kColours[index & 15];
}

// A terminal's cell in the colours of a PC attribute; black behind the text
// may be the terminal's own background, as at its prompt.
bool ShownIn(const VtScreen& vt, int row, int col, uint8_t attr) {
  const int bg = attr >> 4 & 7;
  return vt.Fg(row, col) == VgaColour(attr & 15) &&
         (vt.Bg(row, col) == VgaColour(bg) || (bg == 0 && vt.BgDefault(row, col)));
}

// Printable ASCII as it is, any other glyph as '?', trailing blanks cut: how
// a row of each viewer and of the headless page compares.
std::string Plain(const std::string& cp437) {
  std::string s;
  for (const char c : cp437) {
    const auto b = static_cast<uint8_t>(c);
    s += b >= 0x20 && b < 0x7F ? c : '?';
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string PlainUtf8(const std::string& utf8) {
  std::string s;
  for (const char c : utf8) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x80) {
      s += b >= 0x20 && b < 0x7F ? c : '?';
    } else if (b >= 0xC0) {
      s += '?';  // a sequence's first byte; the rest are skipped
    }
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

enum class Kind { kTerminal, kDoorTerminal, kDoorBbs };

const char* NameOf(Kind k) {
  switch (k) {
    case Kind::kTerminal: return "terminal";
    case Kind::kDoorTerminal: return "door_xterm";
    case Kind::kDoorBbs: return "door_ansi";
  }
  return "";
}

// One run of the real program with its viewer: keys in, the screen out, the
// end as the process ended.
class Viewer {
 public:
  virtual ~Viewer() = default;
  virtual void Press(const std::string& keys) = 0;  // "\r" is Enter
  virtual void Resize(int columns, int rows) = 0;
  virtual void HangUp() = 0;
  virtual void Signal(int sig) = 0;
  // Reads what comes meanwhile; true once the process has ended.
  virtual bool WaitForEnd(int ms) = 0;
  [[nodiscard]] virtual int Status() const = 0;  // as waitpid gives it
  virtual void Pump(int ms) = 0;
  [[nodiscard]] virtual std::string Row(int row) const = 0;
  // Whether the cell shows in the colours of the PC attribute `attr`.
  [[nodiscard]] virtual bool InColours(int row, int col, uint8_t attr) const = 0;
  // The screen after the end: no alternate screen, the cursor shown.
  [[nodiscard]] virtual bool GivenBack() const = 0;
  virtual std::string Errors() = 0;

  [[nodiscard]] std::string All() const {
    std::string all;
    for (int r = 0; r < 25; ++r) all += Row(r) + "\n";
    return all;
  }
  bool WaitForText(const std::string& text, int ms) {
    const int64_t end = NowMs() + ms;
    while (All().find(text) == std::string::npos) {
      if (NowMs() >= end) return false;
      Pump(20);
    }
    return true;
  }
  // Sends `keys` until `text` shows (a screen may drop keys while it fades in).
  // Pressed again only after long enough for the screen it leads to (a
  // fade out takes more than a second): a key pressed again too soon would
  // act on that screen.
  bool PressUntil(const std::string& keys, const std::string& text) {
    for (int tries = 0; tries < 6; ++tries) {
      Press(keys);
      if (WaitForText(text, 4000)) return true;
    }
    return false;
  }
  void Wait(int ms) { Pump(ms); }
};

class TerminalViewer : public Viewer {
 public:
  // `ownTerminal`: the pseudo-terminal is the program's controlling terminal
  // (resizes signal it); else only its files.
  TerminalViewer(const TempDir& work, bool ownTerminal)
      : s_(Options(ownTerminal), [dir = work.path.string()] { Run(dir); }) {
    SetTheme(s_.Screen());
  }
  void Press(const std::string& keys) override { s_.Send(keys); }
  void Resize(int columns, int rows) override {
    s_.SetSize(rows, columns);
    rows_ = rows;
  }
  void HangUp() override {
    s_.CloseTerminal();
    hungUp_ = true;
  }
  void Signal(int sig) override { kill(s_.Pid(), sig); }
  bool WaitForEnd(int ms) override {
    if (ended_) return true;
    if (!(ended_ = s_.WaitForEnd(ms))) return false;
    // What the program wrote last is read too.
    if (hungUp_) return true;
    s_.WaitFor([&] { return !s_.Screen().altScreen; }, 2000);
    for (size_t seen = 0; seen != s_.Output().size();) {
      seen = s_.Output().size();
      Pump(100);
    }
    return true;
  }
  [[nodiscard]] int Status() const override { return s_.WaitStatus(); }
  void Pump(int ms) override {
    s_.WaitFor([] { return false; }, ms);
  }
  [[nodiscard]] std::string Row(int row) const override {
    return row < rows_ ? s_.Screen().RowText(row) : "";
  }
  [[nodiscard]] bool InColours(int row, int col, uint8_t attr) const override {
    return ShownIn(s_.Screen(), row, col, attr);
  }
  [[nodiscard]] bool GivenBack() const override {
    return !s_.Screen().altScreen && s_.Screen().cursorVisible;
  }
  std::string Errors() override { return s_.ErrorOutput(); }

 private:
  static PtySession::Options Options(bool ownTerminal) {
    PtySession::Options o;
    o.controllingTerminal = ownTerminal;
    o.answerPalette = true;
    o.palette = Theme();
    return o;
  }
  [[noreturn]] static void Run(const std::string& dir) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("KOLT_DISPLAY", "terminal", 1);
    setenv("KOLT_AUDIO", "none", 1);
    setenv("KOLT_COLOR", "auto", 1);
    setenv("TERM", "xterm-256color", 1);
    for (const char* name : {"TMUX", "STY", "COLORTERM", "TERM_PROGRAM", "KONSOLE_VERSION", "KOLT_LOG"})
      unsetenv(name);
    signal(SIGTERM, SIG_DFL);
    execl(BinaryPath().c_str(), "kolt-apply", static_cast<char*>(nullptr));
    _exit(127);
  }

  mutable PtySession s_;  // its screen is read from const members
  bool ended_ = false, hungUp_ = false;
  int rows_ = 25;
};

// The program as a telnet service: the connection its standard input and output.
class DoorViewer : public Viewer {
 public:
  DoorViewer(const TempDir& work, bool terminal)
      : caller_(conn_.caller, terminal ? "xterm-256color" : "ANSI"), terminal_(terminal) {
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(work.path.c_str()) != 0) _exit(126);
      dup2(conn_.program, 0);
      dup2(conn_.program, 1);
      dup2(err[1], 2);
      setenv("KOLT_DISPLAY", "telnet", 1);
      for (const char* name : {"KOLT_AUDIO", "KOLT_COLOR", "KOLT_LOG"}) unsetenv(name);
      signal(SIGTERM, SIG_DFL);
      execl(BinaryPath().c_str(), "kolt-apply", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(err[1]);
    err_ = err[0];
    fcntl(err_, F_SETFL, O_NONBLOCK);
    // The program is the connection's only holder, as under a telnet service.
    close(conn_.program);
    conn_.program = -1;
    caller_.answerLikeXterm = terminal;
    caller_.palette = Theme();
    SetTheme(vt_);
  }
  ~DoorViewer() override {
    if (!ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
    }
    close(err_);
  }
  void Press(const std::string& keys) override {
    if (keys == "\r") {
      caller_.Enter();
    } else {
      caller_.Type(keys);
    }
  }
  void Resize(int columns, int rows) override {
    caller_.Resize(columns, rows);
    vt_.Resize(rows, columns);
    rows_ = rows;
  }
  void HangUp() override {
    conn_.HangUp();
    hungUp_ = true;
  }
  void Signal(int sig) override { kill(pid_, sig); }
  bool WaitForEnd(int ms) override {
    const int64_t end = NowMs() + ms;
    while (!ended_) {
      if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        ended_ = true;
        break;
      }
      if (NowMs() >= end) return false;
      Pump(5);
    }
    // What the program sent last is read too.
    for (int i = 0; i < 20 && !hungUp_ && !caller_.closed; ++i) Pump(10);
    return true;
  }
  [[nodiscard]] int Status() const override { return status_; }
  void Pump(int ms) override {
    if (hungUp_ || caller_.closed) {
      poll(nullptr, 0, ms);
      return;
    }
    const int64_t end = NowMs() + ms;
    do {
      caller_.Pump(static_cast<int>(std::clamp<int64_t>(end - NowMs(), 1, 20)));
      vt_.Feed(std::string_view(caller_.data).substr(fed_));
      fed_ = caller_.data.size();
    } while (NowMs() < end && !caller_.closed);
  }
  [[nodiscard]] std::string Row(int row) const override {
    if (row >= rows_) return "";
    return terminal_ ? vt_.RowText(row) : Plain(caller_.screen.Row(row));
  }
  [[nodiscard]] bool InColours(int row, int col, uint8_t attr) const override {
    if (!terminal_) return caller_.screen.At(row, col).attr == attr;
    return ShownIn(vt_, row, col, attr);
  }
  [[nodiscard]] bool GivenBack() const override {
    if (!terminal_) return caller_.screen.cursorShown;
    return !vt_.altScreen && vt_.cursorVisible;
  }
  std::string Errors() override {
    char buf[4096];
    ssize_t n;
    while ((n = read(err_, buf, sizeof buf)) > 0) errors_.append(buf, static_cast<size_t>(n));
    return errors_;
  }

 private:
  Connection conn_;
  Caller caller_;
  bool terminal_;
  VtScreen vt_;
  size_t fed_ = 0;
  int rows_ = 25;
  pid_t pid_ = -1;
  int err_ = -1, status_ = 0;
  bool ended_ = false, hungUp_ = false;
  std::string errors_;
};

// `ownTerminal` false: a terminal viewer's pseudo-terminal is only the
// program's files, so that closing it is a closed input as a closed
// connection is for the door (the hang-up signal has tests of its own).
std::unique_ptr<Viewer> Start(Kind kind, const TempDir& work, bool ownTerminal = true) {
  if (kind == Kind::kTerminal) return std::make_unique<TerminalViewer>(work, ownTerminal);
  return std::make_unique<DoorViewer>(work, kind == Kind::kDoorTerminal);
}

// Texts of each screen, as every viewer shows them.
const char kTitleText[] = "H I T";
const char kMenuText[] = "choose your role";
const char kFormText[] = "Alias";
const char kExitText[] = "press any key";

std::string Describe(const ::testing::TestParamInfo<Kind>& info) { return NameOf(info.param); }
void PrintTo(Kind k, std::ostream* os) { *os << NameOf(k); }

const Kind kAllKinds[] = {Kind::kTerminal, Kind::kDoorTerminal, Kind::kDoorBbs};

// --- the last page -----------------------------------------------------------

// The page a headless run of the same keys ends on: text and attributes.
struct Page {
  std::vector<std::string> text, attrs;
};

Page HeadlessPage(const std::string& script) {
  TempDir dir;
  std::ofstream(dir / "keys") << script;
  const std::string command = "cd '" + dir.path.string() +
                              "' && KOLT_DISPLAY=headless KOLT_KEYS=keys KOLT_PAGE=attr KOLT_AUDIO=none '" +
                              BinaryPath() + "'";
  Page page;
  FILE* out = popen(command.c_str(), "r");
  if (!out) return page;
  std::vector<std::string> lines;
  std::string line;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, out)) > 0) line.append(buf, n);
  pclose(out);
  size_t start = 0;
  for (size_t nl; (nl = line.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(line.substr(start, nl - start));
  if (lines.size() < 50) return page;
  lines.erase(lines.begin(), lines.end() - 50);
  for (int r = 0; r < 25; ++r) {
    page.text.push_back(PlainUtf8(lines[static_cast<size_t>(r)]));
    page.attrs.push_back(lines[static_cast<size_t>(25 + r)]);
  }
  return page;
}

class HostsLastPage : public ::testing::TestWithParam<Kind> {};

// Through the menu to the exit screen and its end: the Upload listing is the
// last page, row for row and colour for colour as the headless page has it.
TEST_P(HostsLastPage, TheListingStaysRowForRowInItsColours) {
  if (!Built()) GTEST_SKIP() << "kolt-apply is not built";
  const Page want = HeadlessPage("+2500 Enter +2500 Esc +3000 Enter");
  ASSERT_EQ(want.text.size(), 25u);
  ASSERT_EQ(want.text[0], "Upload");
  ASSERT_EQ(want.text[1], "NO FILES TO UPLOAD!");
  TempDir work;
  auto v = Start(GetParam(), work);
  ASSERT_TRUE(v->WaitForText(kTitleText, 10000)) << v->All() << v->Errors();
  ASSERT_TRUE(v->PressUntil("\r", kMenuText)) << v->All();
  ASSERT_TRUE(v->PressUntil("\x1b", kExitText)) << v->All();
  for (int tries = 0; tries < 20 && !v->WaitForEnd(1000); ++tries) v->Press("\r");
  ASSERT_TRUE(v->WaitForEnd(0)) << v->All();
  ASSERT_TRUE(WIFEXITED(v->Status())) << v->Errors();
  EXPECT_EQ(WEXITSTATUS(v->Status()), 1) << v->Errors();
  EXPECT_TRUE(v->GivenBack());
  for (int r = 0; r < 25; ++r) {
    SCOPED_TRACE("row " + std::to_string(r));
    const std::string& text = want.text[static_cast<size_t>(r)];
    const std::string& attrs = want.attrs[static_cast<size_t>(r)];
    ASSERT_EQ(v->Row(r), text) << v->All();
    int wrong = 0;
    for (size_t c = 0; c < text.size(); ++c) {
      const auto attr = static_cast<uint8_t>(std::stoi(attrs.substr(2 * c, 2), nullptr, 16));
      if (text[c] != ' ' && !v->InColours(r, static_cast<int>(c), attr)) ++wrong;
    }
    EXPECT_EQ(wrong, 0) << "cells not in the page's colours";
  }
  EXPECT_TRUE(work.Names().empty());
}

INSTANTIATE_TEST_SUITE_P(Both, HostsLastPage, ::testing::ValuesIn(kAllKinds), Describe);

// --- a hang-up and SIGTERM on each screen ----------------------------------

// Where the program is when the viewer goes: during the title's fade, at the
// menu waiting for a key, in the form with a field half typed, during the
// exit screen's drop (no key is read while a fade or the drop runs).
enum class Where { kTitleFade, kMenu, kForm, kExitDrop };

const char* NameOf(Where w) {
  switch (w) {
    case Where::kTitleFade: return "title_fading_in";
    case Where::kMenu: return "menu";
    case Where::kForm: return "form";
    case Where::kExitDrop: return "exit_screens_drop";
  }
  return "";
}

// A text the screen shows from its first frame on.
const char* ShownAt(Where w) {
  switch (w) {
    case Where::kTitleFade: return "KOLT-APPLY";
    case Where::kMenu: return kMenuText;
    case Where::kForm: return kFormText;
    case Where::kExitDrop: return "KOLT";
  }
  return "";
}

::testing::AssertionResult Reach(Viewer& v, Where w) {
  if (!v.WaitForText("KOLT-APPLY", 10000)) return ::testing::AssertionFailure() << "no title\n" << v.All();
  if (w == Where::kTitleFade) {
    v.Wait(200);  // the fade takes a second
    return ::testing::AssertionSuccess();
  }
  if (!v.PressUntil("\r", kMenuText)) return ::testing::AssertionFailure() << "no menu\n" << v.All();
  v.Wait(300);
  if (w == Where::kForm) {
    if (!v.PressUntil("\r", kFormText)) return ::testing::AssertionFailure() << "no form\n" << v.All();
    v.Wait(1500);
    v.Press("Neo");  // typed, never confirmed
    v.Wait(300);
  } else if (w == Where::kExitDrop) {
    v.Press("\x1b");
    if (!v.WaitForText(kExitText, 5000))
      return ::testing::AssertionFailure() << "no exit screen\n" << v.All();
    v.Wait(500);  // the drop and its bounces take three seconds
  }
  return ::testing::AssertionSuccess();
}

void PrintTo(Where w, std::ostream* os) { *os << NameOf(w); }

using Moment = std::tuple<Kind, Where>;

std::string DescribeMoment(const ::testing::TestParamInfo<Moment>& info) {
  return std::string(NameOf(std::get<0>(info.param))) + "_" + NameOf(std::get<1>(info.param));
}

constexpr int kPromptly_ms = 3000;  // "within a second", with room for a loaded machine

class HostsHangUp : public ::testing::TestWithParam<Moment> {};

// The terminal closed or the connection dropped: the program ends at once as
// at a closed input (exit code 100), with nothing saved.
TEST_P(HostsHangUp, EndsTheProgramAtOnceAsAClosedInputAndSavesNothing) {
  if (!Built()) GTEST_SKIP() << "kolt-apply is not built";
  const auto [kind, where] = GetParam();
  TempDir work;
  auto v = Start(kind, work, false);
  ASSERT_TRUE(Reach(*v, where)) << v->Errors();
  ASSERT_FALSE(v->WaitForEnd(0)) << v->Errors();
  v->HangUp();
  ASSERT_TRUE(v->WaitForEnd(kPromptly_ms)) << "still running " << kPromptly_ms << " ms after the hang-up";
  ASSERT_TRUE(WIFEXITED(v->Status())) << v->Errors();
  EXPECT_EQ(WEXITSTATUS(v->Status()), 100) << v->Errors();
  EXPECT_TRUE(work.Names().empty()) << work.Names()[0];
}

// The BBS client's hang-up on every screen has its test beside the door's.
INSTANTIATE_TEST_SUITE_P(Both, HostsHangUp,
                         ::testing::Combine(::testing::Values(Kind::kTerminal, Kind::kDoorTerminal),
                                            ::testing::Values(Where::kTitleFade, Where::kMenu, Where::kForm,
                                                              Where::kExitDrop)),
                         DescribeMoment);

class HostsSigterm : public ::testing::TestWithParam<Moment> {};

// A service manager or the board stopping the node mid-fade or mid-drop: the
// program ends at its next frame, the viewer is left the page it was shown
// with its screen given back, and the process ends by the signal.
TEST_P(HostsSigterm, LeavesTheViewerThePageAndEndsByTheSignal) {
  if (!Built()) GTEST_SKIP() << "kolt-apply is not built";
  const auto [kind, where] = GetParam();
  TempDir work;
  auto v = Start(kind, work);
  ASSERT_TRUE(Reach(*v, where)) << v->Errors();
  v->Signal(SIGTERM);
  ASSERT_TRUE(v->WaitForEnd(kPromptly_ms)) << "still running " << kPromptly_ms << " ms after SIGTERM";
  ASSERT_TRUE(WIFSIGNALED(v->Status())) << v->Errors();
  EXPECT_EQ(WTERMSIG(v->Status()), SIGTERM);
  EXPECT_TRUE(v->GivenBack());
  EXPECT_NE(v->All().find(ShownAt(where)), std::string::npos) << v->All();
  EXPECT_TRUE(work.Names().empty()) << work.Names()[0];
}

// Signals on the terminal host's other screens have their own test.
INSTANTIATE_TEST_SUITE_P(Both, HostsSigterm,
                         ::testing::Combine(::testing::ValuesIn(kAllKinds),
                                            ::testing::Values(Where::kTitleFade, Where::kExitDrop)),
                         DescribeMoment);

// --- the notice --------------------------------------------------------------

class HostsNotice : public ::testing::TestWithParam<Kind> {};

// A viewer one row short of the page (a pane, a client's window): the notice
// instead of the page, the page whole again once it is big enough, and a key
// typed meanwhile waits for the page instead of acting on one nobody sees.
TEST_P(HostsNotice, StandsForThePageAndKeysWaitBehindIt) {
  if (!Built()) GTEST_SKIP() << "kolt-apply is not built";
  TempDir work;
  auto v = Start(GetParam(), work);
  ASSERT_TRUE(Reach(*v, Where::kMenu)) << v->Errors();
  const std::string menu = v->All();
  v->Resize(80, 24);
  ASSERT_TRUE(v->WaitForText("enlarge", 5000)) << v->All();
  EXPECT_NE(v->All().find("80x24"), std::string::npos) << v->All();
  EXPECT_EQ(v->All().find(kMenuText), std::string::npos) << v->All();
  v->Resize(80, 25);
  ASSERT_TRUE(v->WaitForText(kMenuText, 5000)) << v->All();
  v->Wait(300);
  EXPECT_EQ(v->All(), menu) << "the page is not whole again";

  v->Resize(80, 24);
  ASSERT_TRUE(v->WaitForText("enlarge", 5000)) << v->All();
  v->Press("\x1b");  // leave: the exit screen, had it acted
  v->Wait(1500);
  EXPECT_FALSE(v->WaitForEnd(0));
  EXPECT_NE(v->All().find("enlarge"), std::string::npos) << v->All();
  v->Resize(80, 25);
  ASSERT_TRUE(v->WaitForText(kExitText, 5000)) << "the key did not wait for the page\n" << v->All();
  EXPECT_EQ(v->All().find("enlarge"), std::string::npos) << v->All();
}

INSTANTIATE_TEST_SUITE_P(Both, HostsNotice, ::testing::ValuesIn(kAllKinds), Describe);

}  // namespace

}  // namespace kolt
