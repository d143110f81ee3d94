// The window on desktops with a window manager (openbox on a private X
// server): the first window and its frame inside the usable area, nothing
// drawn while minimised; and the real program's ends: closing the window,
// losing the display.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "host/window/window_host.h"
#include "platform/machine.h"
#include "support/temp_dir.h"
#include "window/x11_display.h"

namespace kolt {

namespace {

WindowHost::Options Quiet() {
  WindowHost::Options o;
  o.realTime = false;
  o.printPage = false;
  return o;
}

void Frames(WindowHost& host, Machine& m, int n) {
  for (int i = 0; i < n; ++i) {
    host.HandleEvents(m, 5);
    host.OnFrame(m, m.Frame());
  }
}

TEST(WindowDesktop, FirstWindowAndItsFrameFitTheUsableArea) {
  struct Case {
    int screenW, screenH, panel;
    int w, h;  // the window expected
  } cases[] = {
      {1920, 1080, 0, 1440, 800},    // 1440x1080 would push its last rows under the screen's edge:
                                     // twice the picture with square pixels instead
      {1366, 768, 0, 720, 540},      // a laptop: no room for twice either way
      {2560, 1600, 0, 1440, 1080},   // room for twice the size at 4:3, frame included
      {1920, 1200, 110, 1440, 800},  // 1440x1080 fits the screen, but not beside the panel
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.screenW) + "x" + std::to_string(c.screenH) + " panel " +
                 std::to_string(c.panel));
    XvfbServer server;
    const std::string why = server.Start({c.screenW, c.screenH, true});
    if (!why.empty()) GTEST_SKIP() << why;
    std::unique_ptr<Panel> panel;
    if (c.panel) panel = std::make_unique<Panel>(c.panel);
    {
      WindowHost host(Quiet());
      Machine m;
      host.Start(m);
      Frames(host, m, 10);
      const unsigned long xw = FindWindowByTitle("KOLT application");
      ASSERT_NE(xw, 0u);
      FramedWindow f;
      // The window manager may still be moving the window into place.
      for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(GetFramedWindow(xw, f));
        if (f.w == c.w && f.h == c.h && f.top > 0 && f.y - f.top >= f.workY &&
            f.y + f.h + f.bottom <= f.workY + f.workH)
          break;
        Frames(host, m, 1);
        usleep(10000);
      }
      EXPECT_EQ(f.workH, c.screenH - c.panel);
      EXPECT_EQ(f.w, c.w);
      EXPECT_EQ(f.h, c.h);
      EXPECT_GT(f.top, 0) << "openbox gives the window a title bar";
      EXPECT_GE(f.x - f.left, f.workX);
      EXPECT_GE(f.y - f.top, f.workY);
      EXPECT_LE(f.x + f.w + f.right, f.workX + f.workW);
      EXPECT_LE(f.y + f.h + f.bottom, f.workY + f.workH);
    }
  }
}

TEST(WindowDesktop, NothingIsDrawnWhileMinimised) {
  XvfbServer server;
  const std::string why = server.Start({1920, 1080, true});
  if (!why.empty()) GTEST_SKIP() << why;
  WindowHost host(Quiet());
  Machine m;
  host.Start(m);
  Frames(host, m, 10);
  auto flip = [&](int i) { m.ColourBuffer()[0] = static_cast<uint8_t>('A' + i % 26); };
  SDL_MinimizeWindow(host.Window());
  for (int i = 0;
       i < 100 && !(SDL_GetWindowFlags(host.Window()) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)); ++i)
    Frames(host, m, 1);
  ASSERT_TRUE(SDL_GetWindowFlags(host.Window()) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN));
  const uint64_t before = host.FramesPresented();
  for (int i = 0; i < 30; ++i) {
    flip(i);
    Frames(host, m, 1);
  }
  EXPECT_EQ(host.FramesPresented(), before);
  SDL_RestoreWindow(host.Window());
  for (int i = 0; i < 100 && (SDL_GetWindowFlags(host.Window()) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN));
       ++i)
    Frames(host, m, 1);
  // The window manager may take a moment to show it again (frame, visibility).
  flip(3);
  for (int i = 0; i < 100 && host.FramesPresented() == before; ++i) {
    Frames(host, m, 1);
    usleep(10000);
  }
  EXPECT_GT(host.FramesPresented(), before);
}

TEST(WindowDesktop, NothingIsDrawnWhileCovered) {
  XvfbServer server;
  const std::string why = server.Start({1366, 768, true});
  if (!why.empty()) GTEST_SKIP() << why;
  WindowHost host(Quiet());
  Machine m;
  host.Start(m);
  Frames(host, m, 10);
  auto flip = [&](int i) { m.ColourBuffer()[0] = static_cast<uint8_t>('A' + i % 26); };
  uint64_t before = 0;
  {
    ScreenCover cover;
    // Once the server has said the window is covered, changes draw nothing.
    for (int i = 0; i < 20; ++i) {
      Frames(host, m, 1);
      usleep(10000);
    }
    before = host.FramesPresented();
    for (int i = 0; i < 30; ++i) {
      flip(i);
      Frames(host, m, 1);
    }
    EXPECT_EQ(host.FramesPresented(), before);
  }
  flip(3);
  for (int i = 0; i < 100 && host.FramesPresented() == before; ++i) {
    Frames(host, m, 1);
    usleep(10000);
  }
  EXPECT_GT(host.FramesPresented(), before);
}

// --- the real program ---------------------------------------------------

std::string BinaryPath() { return std::string(KOLT_BINARY_DIR) + "/kolt-apply"; }

struct Child {
  pid_t pid = -1;
  int out = -1, err = -1;
};

Child StartBinary(const std::string& dir) {
  Child r;
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return r;
  r.pid = fork();
  if (r.pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    const int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, 0);  // no terminal: the window or nothing
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("KOLT_DISPLAY", "window", 1);
    setenv("KOLT_AUDIO", "none", 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    const std::string bin = BinaryPath();
    execl(bin.c_str(), bin.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  r.out = out[0];
  r.err = err[0];
  return r;
}

std::string ReadAll(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  close(fd);
  return s;
}

// Waits for the program's window to come up; 0 if it does not.
unsigned long WaitForWindow() {
  for (int i = 0; i < 300; ++i) {
    if (const unsigned long w = FindWindowByTitle("KOLT application")) return w;
    usleep(20000);
  }
  return 0;
}

int Xdotool(const std::string& args) { return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()); }

// The program's end leaves the Upload listing in the window, under a title
// that says how to leave; a key, closing or destroying the window then ends
// the process with the program's own code (1 after the listing).
TEST(WindowDesktop, RealBinaryKeepsTheLastPageUntilAKeyOrTheWindowGoes) {
  struct stat st {};
  if (stat(BinaryPath().c_str(), &st) != 0) GTEST_SKIP() << "kolt-apply is not built";
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no xdotool (tools/install-deps.sh)";
  enum class Leave { kKey, kClose, kDestroy };
  for (const Leave how : {Leave::kKey, Leave::kClose, Leave::kDestroy}) {
    SCOPED_TRACE(how == Leave::kKey ? "a key" : how == Leave::kClose ? "window closed" : "window destroyed");
    XvfbServer server;
    const std::string why = server.Start({1366, 768, true});
    if (!why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    Child r = StartBinary(dir.path.string());
    ASSERT_GT(r.pid, 0);
    const unsigned long w = WaitForWindow();
    ASSERT_NE(w, 0u);
    const std::string id = std::to_string(w);
    // Esc takes the title to the menu, the menu to the exit screen, and that
    // screen's key starts its drop, then the listing. A key the program was
    // not ready for (a loaded machine) is sent again, never once it ended.
    unsigned long ended = 0;
    for (int i = 0; i < 600 && !(ended = FindWindowByTitle(WindowHost::kEndedTitle)); ++i) {
      if (i % 60 == 30) Xdotool("windowfocus --sync " + id + " key Escape");
      usleep(50000);
    }
    ASSERT_EQ(ended, w) << "the window should stay, saying how to leave";
    // It stays: nothing ends it but the user.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    int status = 0;
    ASSERT_EQ(waitpid(r.pid, &status, WNOHANG), 0);
    switch (how) {
      case Leave::kKey: Xdotool("windowfocus --sync " + id + " key space"); break;
      case Leave::kClose: ASSERT_TRUE(SendClose(w)); break;
      case Leave::kDestroy: ASSERT_EQ(Xdotool("windowclose " + id), 0); break;
    }
    const std::string out = ReadAll(r.out), err = ReadAll(r.err);
    ASSERT_EQ(waitpid(r.pid, &status, 0), r.pid);
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), 1) << err;
    EXPECT_EQ(err, "");
    EXPECT_NE(out.find("Upload"), std::string::npos) << out;
  }
}

TEST(WindowDesktop, RealBinaryEndsQuietlyWhenTheWindowIsClosedAndWithCodeTwoWhenTheDisplayGoes) {
  struct stat st {};
  if (stat(BinaryPath().c_str(), &st) != 0) GTEST_SKIP() << "kolt-apply is not built";
  enum class End { kClose, kDestroy, kLoseDisplay, kSignal };
  for (const End how : {End::kClose, End::kDestroy, End::kLoseDisplay, End::kSignal}) {
    SCOPED_TRACE(how == End::kClose         ? "window closed"
                 : how == End::kDestroy     ? "window destroyed"
                 : how == End::kLoseDisplay ? "display lost"
                                            : "SIGTERM");
    XvfbServer server;
    const std::string why = server.Start({1366, 768, true});
    if (!why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    Child r = StartBinary(dir.path.string());
    ASSERT_GT(r.pid, 0);
    const unsigned long w = WaitForWindow();
    ASSERT_NE(w, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the title is up
    switch (how) {
      case End::kClose: ASSERT_TRUE(SendClose(w)); break;
      case End::kDestroy: ASSERT_EQ(Xdotool("windowclose " + std::to_string(w)), 0); break;
      case End::kLoseDisplay: server.Kill(); break;
      case End::kSignal: kill(r.pid, SIGTERM); break;
    }
    const std::string out = ReadAll(r.out), err = ReadAll(r.err);
    int status = 0;
    ASSERT_EQ(waitpid(r.pid, &status, 0), r.pid);
    // The final page reaches the shell every way: the title's prompt.
    EXPECT_NE(out.find("H I T   A N Y   K E Y"), std::string::npos) << out;
    if (how == End::kSignal) {
      // A signal is not someone closing the window: it ends as that signal.
      ASSERT_TRUE(WIFSIGNALED(status)) << err;
      EXPECT_EQ(WTERMSIG(status), SIGTERM);
      continue;
    }
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(err.find("Runtime error"), std::string::npos) << err;
    if (how == End::kLoseDisplay) {
      EXPECT_EQ(WEXITSTATUS(status), WindowHost::kLostDisplayExitCode) << err;
      // One line that says why.
      EXPECT_NE(err.find("display"), std::string::npos) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    } else {
      EXPECT_EQ(WEXITSTATUS(status), WindowHost::kClosedExitCode) << err;
      EXPECT_EQ(err, "");
    }
  }
}

}  // namespace

}  // namespace kolt
