// The whole program as a door, over a real TCP connection on 127.0.0.1: a
// caller connects, answers the questions about its terminal, waits for the
// menu, fills in a form and leaves, and what it was shown is read by a BBS
// screen model. Once through DOOR32.SYS, once as a telnet service on standard
// input and output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "door/caller.h"
#include "formats/ansi_reader.h"
#include "host/terminal/terminal_renderer.h"
#include "support/temp_dir.h"
#include "terminal/pty_session.h"

namespace kolt {

namespace {

std::string BinaryPath() { return std::string(KOLT_BINARY_DIR) + "/kolt-apply"; }

// The program with its end of the connection; standard error is kept.
class Door {
 public:
  Door(const std::string& mode, int connection, const TempDir& work, const TempDir& drop,
       const std::string& door32 = "") {
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) std::abort();
    const std::string dropFile = drop / "DOOR32.SYS";
    if (mode == "door") {
      std::ofstream(dropFile, std::ios::binary)
          << (door32.empty() ? "2\r\n5\r\n115200\r\nKOLT HQ\r\n1\r\nJohn Doe\r\nNeo\r\n10\r\n60\r\n1\r\n1\r\n"
                             : door32);
    }
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(work.path.c_str()) != 0) _exit(99);
      if (mode == "door") {
        // The board's handle number: dup2 onto itself would keep close-on-exec.
        if (connection == 5) {
          fcntl(5, F_SETFD, 0);
        } else {
          dup2(connection, 5);
        }
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        setenv("KOLT_DOOR32", dropFile.c_str(), 1);
      } else {
        dup2(connection, 0);
        dup2(connection, 1);
      }
      dup2(err[1], 2);
      close(1000);  // the handle a bad drop file names: closed whatever the test runner left open
      setenv("KOLT_DISPLAY", mode.c_str(), 1);
      unsetenv("KOLT_AUDIO");
      unsetenv("KOLT_COLOR");
      execl(BinaryPath().c_str(), "kolt-apply", static_cast<char*>(nullptr));
      _exit(98);
    }
    close(err[1]);
    err_ = err[0];
    fcntl(err_, F_SETFL, O_NONBLOCK);
  }
  ~Door() {
    if (!ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
    }
    close(err_);
  }
  // True once the program has ended, within `ms`.
  bool WaitForEnd(int ms) {
    const int64_t end = NowMs() + ms;
    while (!ended_) {
      if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        ended_ = true;
        break;
      }
      if (NowMs() >= end) return false;
      usleep(5000);
    }
    return true;
  }
  int ExitCode() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
  int Signal() const { return WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }
  void Kill(int sig) const { kill(pid_, sig); }
  std::string Errors() {
    char buf[4096];
    ssize_t n;
    while ((n = read(err_, buf, sizeof buf)) > 0) errors_.append(buf, static_cast<size_t>(n));
    return errors_;
  }

 private:
  pid_t pid_ = -1;
  int err_ = -1;
  int status_ = 0;
  bool ended_ = false;
  std::string errors_;
};

const std::string kMenuFirstRow = "[.....PPE.CODER.....]";

bool MenuShown(const Caller& c) { return c.screen.Text(10, 42, 21) == kMenuFirstRow; }

// What a terminal caller shows: the caller's bytes so far, fed on as they come.
struct TerminalView {
  explicit TerminalView(const Caller& c) : caller(c) {}
  bool MenuShown() {
    screen.Feed(std::string_view(caller.data).substr(shown));
    shown = caller.data.size();
    const std::string row = screen.RowText(10);
    return row.size() >= 42 && row.compare(42, kMenuFirstRow.size(), kMenuFirstRow) == 0;
  }
  const Caller& caller;
  VtScreen screen;
  size_t shown = 0;
};

std::vector<std::string> Files(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path))
    names.push_back(e.path().filename().string());
  return names;
}

class DoorSession : public ::testing::TestWithParam<const char*> {};

TEST_P(DoorSession, ACallerAppliesAndLeaves) {
  struct stat st {};
  if (stat(BinaryPath().c_str(), &st) != 0) GTEST_SKIP() << "kolt-apply is not built";
  TempDir work, drop;
  Connection conn;
  const bool board = std::string(GetParam()) == "door";
  Door door(GetParam(), conn.program, work, drop);
  // A board keeps the connection while its door runs; a telnet service is
  // the connection's only holder.
  if (!board) {
    close(conn.program);
    conn.program = -1;
  }
  Caller caller(conn.caller, "ANSI");

  // The intro: a key ends it once it runs.
  ASSERT_TRUE(caller.WaitFor([&] { return caller.askedType && !caller.data.empty(); }, 5000))
      << door.Errors();
  caller.Wait(3000);
  caller.Enter();
  ASSERT_TRUE(caller.WaitFor([&] { return MenuShown(caller); }, 10000))
      << caller.screen.All() << door.Errors();
  EXPECT_EQ(caller.screen.Text(19, 42, 21), "[.......QUIT........]");
  caller.Wait(2500);
  caller.Enter();  // the first row: PPE CODER

  ASSERT_TRUE(caller.WaitFor([&] { return caller.screen.Text(2, 2, 5) == "Alias"; }, 10000))
      << caller.screen.All();
  caller.Wait(1500);
  caller.Type("Neo");
  caller.Enter();
  for (int field = 0; field < 9; ++field) {
    caller.Wait(100);
    caller.Enter();
  }
  caller.Wait(700);
  // The form as the caller sees it while the question is asked: what is saved.
  EXPECT_EQ(caller.screen.Text(2, 23, 4), "[Neo");
  BbsScreen form = caller.screen;
  caller.Type("y");
  caller.Wait(500);
  ASSERT_TRUE(caller.WaitFor([&] { return MenuShown(caller); }, 10000)) << caller.screen.All();
  caller.Wait(2500);
  caller.Raw("\x1b");  // leave
  caller.Wait(5000);   // the exit screen drops in and bounces
  caller.Enter();
  if (board) {
    ASSERT_TRUE(door.WaitForEnd(8000));
    close(conn.program);  // the board hangs up after the door
    conn.program = -1;
  }
  ASSERT_TRUE(caller.WaitFor([&] { return caller.closed; }, 8000)) << caller.screen.All();
  ASSERT_TRUE(door.WaitForEnd(5000));
  EXPECT_EQ(door.ExitCode(), 1) << door.Errors();

  // The last screen is the listing, nothing ever scrolled, every sequence known.
  EXPECT_EQ(caller.screen.Row(0), "Upload");
  EXPECT_EQ(caller.screen.Row(1), "NEO.PPC");
  EXPECT_EQ(caller.screen.Row(3), "");
  EXPECT_EQ(caller.screen.scrolls, 0);
  EXPECT_EQ(caller.screen.unknown, 0);
  EXPECT_EQ(caller.data.find("\xe2\x96"), std::string::npos) << "UTF-8 block glyphs sent to a BBS client";

  // The saved file decodes to the form the caller saw.
  std::ifstream in(work / "NEO.PPC", std::ios::binary);
  ASSERT_TRUE(in) << "no NEO.PPC";
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  AnsiReadOptions o;
  o.dialect = AnsiDialect::kScreenDump;
  const AnsiPicture pic = ReadAnsi(bytes, o);
  ASSERT_TRUE(pic.ok()) << pic.errors[0].message;
  int glyphsDiffer = 0, coloursDiffer = 0;
  for (int row = 0; row < 23; ++row) {
    for (int col = 0; col < 80; ++col) {
      uint8_t ch = pic.Char(row, col);
      if (ch == 0 || ch == 0xFF) ch = ' ';
      const BbsScreen::Cell& shown = form.At(row, col);
      if (BbsGlyph(ch) != shown.ch) ++glyphsDiffer;
      // A blank shows its background only.
      const uint8_t mask = ch == ' ' ? 0xF0 : 0xFF;
      if ((pic.Attr(row, col) & mask) != (shown.attr & mask)) ++coloursDiffer;
    }
  }
  EXPECT_EQ(glyphsDiffer, 0) << form.All();
  EXPECT_EQ(coloursDiffer, 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, DoorSession, ::testing::Values("door", "telnet"));

TEST(DoorProgram, HangingUpAtTheMenuEndsTheProgramAndLeavesNoFile) {
  struct stat st {};
  if (stat(BinaryPath().c_str(), &st) != 0) GTEST_SKIP() << "kolt-apply is not built";
  TempDir work, drop;
  Connection conn;
  Door door("telnet", conn.program, work, drop);
  close(conn.program);
  conn.program = -1;
  Caller caller(conn.caller, "ANSI");
  ASSERT_TRUE(caller.WaitFor([&] { return !caller.data.empty(); }, 5000));
  caller.Wait(3000);
  caller.Enter();
  ASSERT_TRUE(caller.WaitFor([&] { return MenuShown(caller); }, 10000));
  caller.Wait(1500);
  caller.Enter();
  ASSERT_TRUE(caller.WaitFor([&] { return caller.screen.Text(2, 2, 5) == "Alias"; }, 10000));
  caller.Wait(1500);
  caller.Type("Neo");  // typed, never confirmed
  caller.Wait(300);
  conn.HangUp();
  EXPECT_TRUE(door.WaitForEnd(1000)) << "still running a second after the hang-up";
  ASSERT_TRUE(door.WaitForEnd(5000));
  EXPECT_NE(door.ExitCode(), 1);
  EXPECT_TRUE(Files(work).empty()) << Files(work)[0];
}

// A hang-up ends the program within a second whatever it is doing: the
// title fading in, the menu waiting, the form, the exit screen's drop (no key
// is read while a fade or the drop runs; the run-time ends it at a frame).
TEST(DoorProgram, AHangUpOnEveryScreenEndsTheProgramWithinASecond) {
  struct stat st {};
  if (stat(BinaryPath().c_str(), &st) != 0) GTEST_SKIP() << "kolt-apply is not built";
  struct Step {
    const char* keys;  // "\r": Enter
    int wait_ms;
  };
  struct Case {
    const char* screen;
    std::vector<Step> steps;
  } const kCases[] = {
      {"title fading in", {}},
      {"menu", {{"\r", 3000}}},
      {"form", {{"\r", 3000}, {"\r", 1800}}},
      {"exit screen's drop", {{"\r", 3000}, {"\x1b", 1500}, {" ", 300}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.screen);
    TempDir work, drop;
    Connection conn;
    Door door("telnet", conn.program, work, drop);
    close(conn.program);
    conn.program = -1;
    Caller caller(conn.caller, "ANSI");
    ASSERT_TRUE(caller.WaitFor([&] { return !caller.data.empty(); }, 5000));
    caller.Wait(c.steps.empty() ? 200 : 1500);
    for (const Step& step : c.steps) {
      if (std::string(step.keys) == "\r") {
        caller.Enter();
      } else {
        caller.Type(step.keys);
      }
      caller.Wait(step.wait_ms);
    }
    conn.HangUp();
    EXPECT_TRUE(door.WaitForEnd(1000)) << "still running a second after the hang-up";
    ASSERT_TRUE(door.WaitForEnd(5000));
    EXPECT_EQ(door.ExitCode(), 100);
    EXPECT_TRUE(Files(work).empty());
  }
}

// SIGTERM (a board or a service manager stopping the node) ends the program
// at its next frame: the caller's client is left at the last page with the
// cursor below it, then the process ends by the signal.
TEST(DoorProgram, SigtermLeavesTheCallerTheLastPage) {
  struct stat st {};
  if (stat(BinaryPath().c_str(), &st) != 0) GTEST_SKIP() << "kolt-apply is not built";
  TempDir work, drop;
  Connection conn;
  Door door("telnet", conn.program, work, drop);
  close(conn.program);
  conn.program = -1;
  Caller caller(conn.caller, "ANSI");
  ASSERT_TRUE(caller.WaitFor([&] { return !caller.data.empty(); }, 5000));
  caller.Wait(3000);
  caller.Enter();
  ASSERT_TRUE(caller.WaitFor([&] { return MenuShown(caller); }, 10000));
  caller.Wait(500);
  const size_t before = caller.data.size();
  door.Kill(SIGTERM);
  ASSERT_TRUE(door.WaitForEnd(3000));
  EXPECT_EQ(door.Signal(), SIGTERM);
  caller.Wait(300);
  // The end's own bytes: the pen reset, the cursor below the page, shown.
  const std::string tail = caller.data.substr(before);
  EXPECT_NE(tail.find("\x1b[?25h"), std::string::npos) << tail.size() << " bytes after the signal";
  EXPECT_TRUE(MenuShown(caller));
}

// A caller who stops reading for a while (its client busy, its link
// stalled) and types the key that ends the intro meanwhile: when it reads
// again, the menu shows at once, not after the old frames of the stall (the
// intro's, then the change to the menu) that its kernel took for it. An
// xterm, whose colours make the change to the menu some 100 KB; one that
// answers the device attributes question, and one that does not (then what
// its kernel holds is all there is to go by).
TEST(DoorProgram, ACallerWhoStopsReadingSeesTheCurrentPageWhenItReadsAgain) {
  struct stat st {};
  if (stat(BinaryPath().c_str(), &st) != 0) GTEST_SKIP() << "kolt-apply is not built";
  for (const bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "answers" : "does not answer");
    TempDir work, drop;
    Connection conn;
    Door door("telnet", conn.program, work, drop);
    close(conn.program);
    conn.program = -1;
    // The buffer a client's kernel grows to after a while.
    const int buffer = 256 * 1024;
    setsockopt(conn.caller, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    Caller caller(conn.caller, "xterm-256color");
    caller.answerLikeXterm = answers;
    TerminalView terminal(caller);
    const auto menu = [&] { return terminal.MenuShown(); };
    ASSERT_TRUE(caller.WaitFor([&] { return !caller.data.empty(); }, 5000)) << door.Errors();
    caller.Wait(3000);
    ASSERT_FALSE(menu());
    usleep(300000);
    caller.Enter();
    usleep(2700000);

    // What waits for the client when it reads again, then what it reads until the menu shows.
    int waiting = 0;
    ASSERT_EQ(ioctl(conn.caller, FIONREAD, &waiting), 0);
    const size_t before = caller.data.size();
    const int64_t resumed = NowMs();
    ASSERT_TRUE(caller.WaitFor(menu, 10000)) << terminal.screen.RowText(10);
    const int64_t took_ms = NowMs() - resumed;
    const size_t read = caller.data.size() - before;
    std::printf("%s, after a 3 s stall: %d bytes waiting, %zu read until the menu shows in %lld ms\n",
                answers ? "answers" : "does not answer", waiting, read, static_cast<long long>(took_ms));
    // A repaint or two, not the frames of the whole stall.
    EXPECT_LT(std::max(static_cast<size_t>(waiting), read), 48u * 1024);
    EXPECT_LT(took_ms, 500);
  }
}

// A terminal that answered at the start but whose later answers are lost
// (something between eats them): the page is held back a few seconds at
// most, not for the rest of the session.
TEST(DoorProgram, LostAnswersHoldThePageBackOnlyForAWhile) {
  struct stat st {};
  if (stat(BinaryPath().c_str(), &st) != 0) GTEST_SKIP() << "kolt-apply is not built";
  TempDir work, drop;
  Connection conn;
  Door door("telnet", conn.program, work, drop);
  close(conn.program);
  conn.program = -1;
  Caller caller(conn.caller, "xterm-256color");
  caller.answerLikeXterm = true;
  caller.attributesAnswers = 1;  // the question at the start
  TerminalView terminal(caller);
  const auto menu = [&] { return terminal.MenuShown(); };
  ASSERT_TRUE(caller.WaitFor([&] { return !caller.data.empty(); }, 5000)) << door.Errors();
  caller.Wait(4000);
  caller.Enter();
  EXPECT_TRUE(caller.WaitFor(menu, 15000)) << terminal.screen.RowText(10);
  conn.HangUp();
  ASSERT_TRUE(door.WaitForEnd(5000));
}

TEST(DoorProgram, AnXtermGetsUtf8AndTheTerminalScreen) {
  struct stat st {};
  if (stat(BinaryPath().c_str(), &st) != 0) GTEST_SKIP() << "kolt-apply is not built";
  TempDir work, drop;
  Connection conn;
  Door door("telnet", conn.program, work, drop);
  close(conn.program);
  conn.program = -1;
  Caller caller(conn.caller, "xterm-256color");
  ASSERT_TRUE(caller.WaitFor([&] { return caller.data.find("\xe2\x96") != std::string::npos; }, 8000))
      << door.Errors();
  EXPECT_NE(caller.data.find("\x1b[?1049h"),
            std::string::npos);  // the alternate screen, as in the terminal host
  // It answers nothing: the nearest of the 256 colours its type has.
  EXPECT_NE(caller.data.find("\x1b[38;5;"), std::string::npos);
  conn.HangUp();
  ASSERT_TRUE(door.WaitForEnd(5000));
  EXPECT_TRUE(Files(work).empty());
}

TEST(DoorProgram, AsciiCallersAndBadDropFilesAreToldInOneLine) {
  struct stat st {};
  if (stat(BinaryPath().c_str(), &st) != 0) GTEST_SKIP() << "kolt-apply is not built";
  {
    TempDir work, drop;
    Connection conn;
    Door door("door", conn.program, work, drop, "2\r\n5\r\n0\r\nB\r\n1\r\nR\r\nA\r\n1\r\n60\r\n0\r\n1\r\n");
    Caller caller(conn.caller, "ANSI");
    caller.WaitFor([&] { return caller.data.find("\r\n") != std::string::npos; }, 8000);
    ASSERT_TRUE(door.WaitForEnd(5000));
    EXPECT_EQ(door.ExitCode(), 2);
    caller.Wait(100);
    EXPECT_EQ(caller.data, "This door needs an ANSI terminal; yours shows plain text only.\r\n");
    EXPECT_TRUE(Files(work).empty());
  }
  struct Case {
    const char* file;
    const char* error;
  } const kCases[] = {
      {"2\r\n5\r\n", "has 2 lines, not 11"},
      {"2\r\n1000\r\n0\r\nB\r\n1\r\nR\r\nA\r\n1\r\n60\r\n1\r\n1\r\n",
       "the comm handle 1000 is not an open file descriptor"},
      {"2\r\n2\r\n0\r\nB\r\n1\r\nR\r\nA\r\n1\r\n60\r\n1\r\n1\r\n", "the comm handle 2 is not a socket"},
  };
  for (const Case& c : kCases) {
    TempDir work, drop;
    Connection conn;
    Door door("door", conn.program, work, drop, c.file);
    ASSERT_TRUE(door.WaitForEnd(5000));
    EXPECT_EQ(door.ExitCode(), 2);
    const std::string errors = door.Errors();
    EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  }
}

// A local caller (comm type 0) has the terminal host; the board's minutes
// left end that session too: with none left, one line at once, the terminal
// given back, nothing saved, the end as a hang-up.
TEST(DoorProgram, ALocalCallerWithNoMinutesLeftIsToldInOneLine) {
  struct stat st {};
  if (stat(BinaryPath().c_str(), &st) != 0) GTEST_SKIP() << "kolt-apply is not built";
  TempDir work, drop;
  const std::string dropFile = drop / "DOOR32.SYS";
  std::ofstream(dropFile, std::ios::binary)
      << "0\r\n0\r\n0\r\nKOLT HQ\r\n1\r\nSysop\r\nSy\r\n255\r\n0\r\n1\r\n1\r\n";
  PtySession s({}, [&] {
    if (chdir(work.path.c_str()) != 0) _exit(99);
    setenv("KOLT_DISPLAY", "door", 1);
    setenv("KOLT_DOOR32", dropFile.c_str(), 1);
    setenv("KOLT_AUDIO", "none", 1);
    setenv("TERM", "xterm-256color", 1);
    unsetenv("KOLT_COLOR");
    execl(BinaryPath().c_str(), "kolt-apply", static_cast<char*>(nullptr));
    _exit(98);
  });
  ASSERT_TRUE(s.WaitForEnd()) << s.ScreenText();
  ASSERT_TRUE(WIFEXITED(s.WaitStatus()));
  EXPECT_EQ(WEXITSTATUS(s.WaitStatus()), 100) << s.ErrorOutput();
  s.WaitFor([] { return false; }, 100);
  EXPECT_NE(s.ScreenText().find("Your time on the board is up: the door closes.\n"), std::string::npos)
      << s.ScreenText();
  EXPECT_FALSE(s.Screen().altScreen);
  EXPECT_TRUE(s.Screen().cursorVisible);
  EXPECT_EQ(s.Modes().c_lflag, s.OriginalModes().c_lflag);
  EXPECT_TRUE(Files(work).empty());
}

}  // namespace

}  // namespace kolt
