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
      {1920, 1080, 0, 720, 540},    // 1440x1080 would push its last rows under the screen's edge
      {1366, 768, 0, 720, 540},     // a laptop
      {2560, 1600, 0, 1440, 1080},  // room for twice the size, frame included
      {1920, 1200, 110, 720, 540},  // 1440x1080 fits the screen, but not beside the panel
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
  flip(3);
  Frames(host, m, 3);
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

TEST(WindowDesktop, RealBinaryEndsQuietlyWhenTheWindowIsClosedAndWithCodeTwoWhenTheDisplayGoes) {
  struct stat st {};
  if (stat(BinaryPath().c_str(), &st) != 0) GTEST_SKIP() << "kolt-apply is not built";
  enum class End { kClose, kLoseDisplay, kSignal };
  for (const End how : {End::kClose, End::kLoseDisplay, End::kSignal}) {
    SCOPED_TRACE(how == End::kClose         ? "window closed"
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
      case End::kLoseDisplay: server.Kill(); break;
      case End::kSignal: kill(r.pid, SIGTERM); break;
    }
    const std::string out = ReadAll(r.out), err = ReadAll(r.err);
    int status = 0;
    ASSERT_EQ(waitpid(r.pid, &status, 0), r.pid);
    if (how == End::kSignal) {
      // A signal is not someone closing the window: it ends as that signal.
      ASSERT_TRUE(WIFSIGNALED(status)) << err;
      EXPECT_EQ(WTERMSIG(status), SIGTERM);
      continue;
    }
    ASSERT_TRUE(WIFEXITED(status)) << err;
    // The final page reaches the shell either way: the title's prompt.
    EXPECT_NE(out.find("H I T   A N Y   K E Y"), std::string::npos) << out;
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
