// Window figures: frames a second the VGA renderer draws on one core, and the
// CPU share of the whole program in the window while the menu waits for a key.
// The second needs a display; without DISPLAY it starts its own Xvfb.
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
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/kolt_apply.h"
#include "host/core/audio.h"
#include "host/core/vga_renderer.h"
#include "host/window/audio_sdl.h"
#include "host/window/window_font.h"
#include "host/window/window_host.h"
#include "platform/machine.h"
#include "screen/resources.h"

using namespace kolt;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);  // every thread: the renderer's drivers count too
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void RendererFramesPerSecond() {
  GlyphAtlas atlas;
  if (std::filesystem::exists(kVgaFontPath)) {
    atlas = LoadGlyphAtlas();
  } else {
    std::mt19937 bits(7);
    for (auto& b : atlas.bits) b = static_cast<uint8_t>(bits());
  }
  Machine m;
  VgaView view;
  m.FillView(view);
  // A full page of varied glyphs and colours, panned and offset by a row
  // scan, so no shortcut applies.
  std::mt19937 rng(1);
  for (auto& b : view.vram) b = static_cast<uint8_t>(rng());
  view.presetRowScan = 6;
  view.pelPanning = 3;
  VgaRenderer renderer(atlas);
  std::vector<uint32_t> pixels(static_cast<size_t>(VgaRenderer::kWidth) * VgaRenderer::kHeight);
  int frames = 0;
  const auto start = Clock::now();
  while (Seconds(Clock::now() - start) < 2.0) {
    view.frame = static_cast<uint64_t>(frames);
    renderer.Render(view, pixels.data(), VgaRenderer::kWidth);
    ++frames;
  }
  const double elapsed = Seconds(Clock::now() - start);
  std::printf("renderer: %d frames of 720x400 in %.2f s: %.0f frames/s (target > 1000)\n", frames, elapsed,
              frames / elapsed);
  std::printf("FIGURE window renderer, 720x400|%.0f|frames/s\n", frames / elapsed);
}

// Xvfb on a free display, for a machine without one.
pid_t StartXvfb() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // The server goes with us, however we end.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const std::string fd = std::to_string(fds[1]);
    const int devNull = open("/dev/null", O_WRONLY);
    if (devNull >= 0) dup2(devNull, STDERR_FILENO);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1200x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c = 0;
  while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    if (pid > 0) waitpid(pid, nullptr, 0);
    return -1;
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  return pid;
}

// The program in the window: a key ends the intro, then the menu waits while
// the CPU time is measured, then the window is closed.
class MenuWaitHost : public WindowHost {
 public:
  explicit MenuWaitHost(Options o) : WindowHost(std::move(o)) {}
  void OnFrame(Machine& m, uint64_t frame) override {
    WindowHost::OnFrame(m, frame);
    if (frame == kIntroKeyFrame) Push(SDLK_RETURN);
    if (frame == kMeasureFrom) {
      cpuStart_ = CpuSeconds();
      wallStart_ = Clock::now();
      presentedStart_ = FramesPresented();
    }
    if (frame == kMeasureTo) {
      const VgaView& v = ShownView();
      menuShown_ = std::equal(v.vram.begin(), v.vram.begin() + 160, ImageCells(MenuImage));
      cpu_ = CpuSeconds() - cpuStart_;
      wall_ = Seconds(Clock::now() - wallStart_);
      presented_ = FramesPresented() - presentedStart_;
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      SDL_PushEvent(&quit);
    }
  }
  void Report() const {
    if (wall_ <= 0) {
      std::printf("menu wait: the program ended before the measurement\n");
      return;
    }
    std::printf("menu wait: %.3f s CPU in %.2f s: %.2f%% of one core, %llu frames presented (target < 5%%)\n",
                cpu_, wall_, 100.0 * cpu_ / wall_, static_cast<unsigned long long>(presented_));
    std::printf("FIGURE CPU waiting for a key (window): kolt-apply, role menu|%.2f|%% of one core\n",
                100.0 * cpu_ / wall_);
  }

 private:
  static constexpr uint64_t kIntroKeyFrame = 140;                 // two seconds of intro
  static constexpr uint64_t kMeasureFrom = kIntroKeyFrame + 280;  // the menu has faded in
  static constexpr uint64_t kMeasureTo = kMeasureFrom + 350;      // five seconds of waiting

  static void Push(SDL_Keycode sym) {
    SDL_Event ev{};
    ev.type = SDL_KEYDOWN;
    ev.key.keysym.sym = sym;
    SDL_PushEvent(&ev);
  }

  bool menuShown_ = false;
  double cpuStart_ = 0, cpu_ = 0, wall_ = 0;
  Clock::time_point wallStart_;
  uint64_t presentedStart_ = 0, presented_ = 0;
};

void MenuWaitCpuShare() {
  pid_t xvfb = -1;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    xvfb = StartXvfb();
    if (xvfb < 0) {
      std::printf("menu wait: no display and no Xvfb, not measured\n");
      return;
    }
  }
  try {
    WindowHost::Options o;
    o.printPage = false;
    o.keepLastPage = false;
    MenuWaitHost host(o);
    // The sound as the program would play it (KOLT_AUDIO, the device by
    // default), since its synthesis is part of what the waiting costs.
    const char* audioSetting = std::getenv("KOLT_AUDIO");
    auto audio = MakeAudioOutput(audioSetting ? audioSetting : "", false, MakeSdlAudioOutput);
    host.SetAudio(audio.get());
    const auto dir = std::filesystem::temp_directory_path() / ("kolt-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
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
    host.Report();
    std::filesystem::remove_all(dir);
  } catch (const std::exception& e) {
    std::printf("menu wait: %s\n", e.what());
  }
  if (xvfb > 0) {
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
  }
}

}  // namespace

int main() {
  RendererFramesPerSecond();
  MenuWaitCpuShare();
  return 0;
}
