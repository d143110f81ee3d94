// The window's CPU share where there is no GPU: the whole program in the
// window on its own X server (Xvfb, with openbox so that full screen works),
// during the title animation and while the role menu waits for a key, in a
// 1440x1080 window and full screen on a 2560x1600 desktop. The X server's own
// share for taking the pictures is measured beside it.
#include <SDL2/SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/kolt_apply.h"
#include "host/core/audio.h"
#include "host/window/audio_sdl.h"
#include "host/window/window_host.h"
#include "platform/machine.h"
#include "screen/resources.h"

// Xlib's macros (None, Status, Bool) must come after every header of ours.
// clang-format off
#include <X11/Xlib.h>
// clang-format on

using namespace kolt;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kScreenW = 2560, kScreenH = 1600;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);  // every thread of the program
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// User and system time of another process, from /proc.
double ProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  double utime = 0, stime = 0;
  fields >> utime >> stime;
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

pid_t Spawn(const char* program, const std::vector<std::string>& args, int keepFd = -1) {
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // gone with the benchmark, however it ends
    const int devNull = open("/dev/null", O_WRONLY);
    if (devNull >= 0) {
      if (devNull != keepFd) dup2(devNull, STDOUT_FILENO);
      dup2(devNull, STDERR_FILENO);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(program, argv.data());
    _exit(127);
  }
  return pid;
}

struct Desktop {
  pid_t server = -1, wm = -1;
  ~Desktop() {
    for (pid_t p : {wm, server}) {
      if (p > 0) {
        kill(p, SIGTERM);
        waitpid(p, nullptr, 0);
      }
    }
  }
};

// Xvfb on a free display with openbox on it; false if either is missing.
bool StartDesktop(Desktop& d) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  d.server =
      Spawn("Xvfb", {"-displayfd", std::to_string(fds[1]), "-screen", "0",
                     std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "x24", "-nolisten", "tcp"});
  close(fds[1]);
  std::string number;
  char c = 0;
  while (d.server > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) return false;
  setenv("DISPLAY", (":" + number).c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("XDG_CONFIG_HOME", "/nonexistent", 1);  // openbox's own defaults
  d.wm = Spawn("openbox", {"--sm-disable"});
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  int status = 0;
  return d.wm > 0 && waitpid(d.wm, &status, WNOHANG) == 0;
}

struct Share {
  const char* what;
  uint64_t from, to;  // frames
  double cpu = 0, server = 0, wall = 0;
  uint64_t presented = 0, pixels = 0;
  int w = 0, h = 0;
  bool shown = false;  // the expected screen was up
};

// Drives the program: measures the title in the window, then full screen,
// then a key, the menu full screen and back in the window, then closes.
class BenchHost : public WindowHost {
 public:
  BenchHost(Options o, pid_t server) : WindowHost(std::move(o)), server_(server) {}
  void OnFrame(Machine& m, uint64_t frame) override {
    WindowHost::OnFrame(m, frame);
    for (Share& s : shares) {
      if (frame == s.from) {
        cpu0_ = CpuSeconds();
        server0_ = ProcessCpuSeconds(server_);
        wall0_ = Clock::now();
        presented0_ = FramesPresented();
        pixels0_ = PixelsPresented();
      }
      if (frame == s.to) {
        s.cpu = CpuSeconds() - cpu0_;
        s.server = ProcessCpuSeconds(server_) - server0_;
        s.wall = Seconds(Clock::now() - wall0_);
        s.presented = FramesPresented() - presented0_;
        s.pixels = PixelsPresented() - pixels0_;
        SDL_GetWindowSize(Window(), &s.w, &s.h);
        const VgaView& v = ShownView();
        const ScreenImage& image = &s == &shares[2] || &s == &shares[3] ? MenuImage : IntroImage;
        s.shown = std::equal(v.vram.begin(), v.vram.begin() + 160, ImageCells(image));
      }
    }
    if (frame == kFullScreen || frame == kWindowed || frame == kCover || frame == kMenuKey)
      SDL_SetWindowFullscreen(Window(),
                              frame == kFullScreen || frame == kMenuKey ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    // Another window over the whole screen, then none and ours minimised.
    if (frame == kCover) cover_ = CoverScreen();
    if (frame == kMinimise) {
      if (cover_) XCloseDisplay(cover_);
      cover_ = nullptr;
      SDL_MinimizeWindow(Window());
    }
    if (frame == kRestore) SDL_RestoreWindow(Window());
    if (frame == kMenuKey) {
      SDL_Event ev{};
      ev.type = SDL_KEYDOWN;
      ev.key.keysym.sym = SDLK_RETURN;
      SDL_PushEvent(&ev);
    }
    if (frame == kClose) {
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      SDL_PushEvent(&quit);
    }
  }

  static constexpr uint64_t kSettle = 140, kSpan = 350;  // two seconds to settle, five measured
  static constexpr uint64_t kFullScreen = kSettle + kSpan;
  static constexpr uint64_t kCover = kFullScreen + kSettle + kSpan;
  static constexpr uint64_t kMinimise = kCover + kSettle + kSpan;
  static constexpr uint64_t kRestore = kMinimise + kSettle + kSpan;
  static constexpr uint64_t kMenuKey = kRestore + kSettle;
  static constexpr uint64_t kWindowed = kMenuKey + 2 * kSettle + kSpan;  // the menu fades in first
  static constexpr uint64_t kClose = kWindowed + kSettle + kSpan;
  Share shares[6] = {
      {"title animation, window", kSettle, kSettle + kSpan},
      {"title animation, full screen", kFullScreen + kSettle, kCover},
      {"role menu waiting, full screen", kMenuKey + 2 * kSettle, kWindowed},
      {"role menu waiting, window", kWindowed + kSettle, kClose},
      {"title animation, window covered", kCover + kSettle, kMinimise},
      {"title animation, window minimised", kMinimise + kSettle, kRestore},
  };

 private:
  // A window of its own connection over the whole screen, above every other.
  static Display* CoverScreen() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return nullptr;
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    const int screen = DefaultScreen(d);
    const ::Window w =
        XCreateWindow(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(DisplayWidth(d, screen)),
                      static_cast<unsigned>(DisplayHeight(d, screen)), 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect, &attrs);
    XMapRaised(d, w);
    XSync(d, False);
    return d;
  }

  pid_t server_;
  Display* cover_ = nullptr;
  double cpu0_ = 0, server0_ = 0;
  Clock::time_point wall0_;
  uint64_t presented0_ = 0, pixels0_ = 0;
};

double Percent(double cpu, double wall) { return wall > 0 ? 100.0 * cpu / wall : 0; }

}  // namespace

int main() {
  Desktop desktop;
  if (!StartDesktop(desktop)) {
    std::printf("window: no Xvfb or no openbox (tools/install-deps.sh), not measured\n");
    return 0;
  }
  const auto dir = std::filesystem::temp_directory_path() / ("kolt-bench-window-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  int status = 0;
  try {
    WindowHost::Options o;
    o.width = 1440;
    o.height = 1080;
    o.printPage = false;
    o.keepLastPage = false;
    BenchHost host(o, desktop.server);
    // The sound as the program would play it (KOLT_AUDIO, the device by
    // default): its synthesis is part of what the program costs.
    const char* audioSetting = std::getenv("KOLT_AUDIO");
    auto audio = MakeAudioOutput(audioSetting ? audioSetting : "", false, MakeSdlAudioOutput);
    host.SetAudio(audio.get());
    Machine::Options mo;
    mo.directory = dir.string();
    Machine m(std::move(mo));
    m.SetHost(&host);
    try {
      host.Start(m);
      audio->Start(m);
      KoltApply(m);
    } catch (const ProgramEnd&) {
    }
    audio->Stop();
    host.Finish(m, ProgramEnd{});
    for (const Share& s : host.shares) {
      std::printf(
          "window: %s at %dx%d%s: program %.3f s CPU in %.2f s = %.2f%%, X server %.2f%%, %llu updates, "
          "%.0f pixels an update\n",
          s.what, s.w, s.h, s.shown ? "" : " (NOT the expected screen)", s.cpu, s.wall,
          Percent(s.cpu, s.wall), Percent(s.server, s.wall), static_cast<unsigned long long>(s.presented),
          s.presented ? static_cast<double>(s.pixels) / static_cast<double>(s.presented) : 0.0);
      if (!s.shown || s.wall <= 0) status = 1;
    }
    const Share* sh = host.shares;
    std::printf(
        "FIGURE CPU in the window without a GPU, title animation: 1440x1080 / full screen %dx%d|%.2f / "
        "%.2f|%% of one core\n",
        sh[1].w, sh[1].h, Percent(sh[0].cpu, sh[0].wall), Percent(sh[1].cpu, sh[1].wall));
    std::printf(
        "FIGURE CPU in the window without a GPU, role menu waiting: 1440x1080 / full screen|%.2f / "
        "%.2f|%% of one core\n",
        Percent(sh[3].cpu, sh[3].wall), Percent(sh[2].cpu, sh[2].wall));
    std::printf(
        "FIGURE CPU in the window without a GPU, title animation: covered / minimised|%.2f / %.2f|%% of one "
        "core\n",
        Percent(sh[4].cpu, sh[4].wall), Percent(sh[5].cpu, sh[5].wall));
    std::printf(
        "FIGURE X server (Xvfb) taking the window's pictures, title animation: 1440x1080 / full "
        "screen|%.2f / %.2f|%% of one core\n",
        Percent(sh[0].server, sh[0].wall), Percent(sh[1].server, sh[1].wall));
  } catch (const std::exception& e) {
    std::printf("window: %s\n", e.what());
    status = 1;
  }
  std::filesystem::remove_all(dir);
  return status;
}
