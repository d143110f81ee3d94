// Pacing of the timed effects on the modelled PC: how many display frames the
// palette fades and the exit scroller's drop and bounces take, against the
// frames they are meant to take (one fade step a frame; a drop step two
// frames, a bounce step one).
#include <cstdint>
#include <cstdio>
#include <vector>

#include "host/core/headless.h"
#include "platform/machine.h"
#include "runtime/runtime.h"
#include "screen/palette.h"
#include "screen/scroller.h"
#include "screen/video.h"

using namespace kolt;

namespace {

void Figure(const char* name, uint64_t measured, uint64_t intended) {
  std::printf("%-34s %4llu frames (intended %llu)\n", name, static_cast<unsigned long long>(measured),
              static_cast<unsigned long long>(intended));
  std::printf("FIGURE %s|%llu of %llu|frames measured of intended\n", name,
              static_cast<unsigned long long>(measured), static_cast<unsigned long long>(intended));
}

// Frames from the one showing the first step to the one showing the last,
// both included; a step sharing a frame with another would be lost on screen,
// so those are reported too.
void Fade(const char* name, bool in, uint8_t steps) {
  Machine m;
  WaitRetrace(m);
  Palette target{};
  for (size_t i = 0; i < target.size(); ++i) target[i] = static_cast<uint8_t>(i % 64);
  std::vector<uint64_t> frames;
  m.portTrace = [&](uint16_t port, uint8_t, uint64_t) {
    if (port == 0x3C8) frames.push_back(m.Frame());
  };
  if (in) {
    FadeIn(m, target, 0, 255, steps);
  } else {
    FadeOut(m, target, 0, 255, steps);
  }
  m.portTrace = nullptr;
  size_t shared = 0;
  for (size_t i = 1; i < frames.size(); ++i) shared += frames[i] == frames[i - 1];
  Figure(name, frames.back() - frames.front() + 1, uint64_t{steps} + 1);
  if (shared != 0) std::printf("  %zu steps shared a frame with the one before\n", shared);
}

// The exit scroller's origins as (frame, y), from the panning writes that end
// every origin change.
void ExitScrollerFrames() {
  Machine m;
  HeadlessHost host;
  host.AddKey(100000, {0x1C, 0x0D});  // pressed early: the effect must not be cut short
  m.SetHost(&host);
  ConsoleOf(m).Init();
  WaitRetrace(m);
  ScreenState s;
  InitScroller(s);
  struct Origin {
    uint64_t frame;
    int y;
  };
  std::vector<Origin> origins;
  bool panNext = false;
  m.portTrace = [&](uint16_t port, uint8_t value, uint64_t) {
    if (port != 0x3C0) return;
    if (panNext) origins.push_back({m.Frame(), m.crtc().StartAddress() / 80 * 16 + m.crtc().PresetRowScan()});
    panNext = !panNext && value == 0x33;
  };
  ExitScroller(m, s);
  m.portTrace = nullptr;
  m.SetHost(nullptr);
  // Off the page, 25 drop positions, home, 193 bounce positions, at rest.
  constexpr size_t kDropSteps = 25, kBounceSteps = 193;
  if (origins.size() != 1 + kDropSteps + 1 + kBounceSteps + 1) {
    std::printf("exit scroller: %zu origins, not the %zu expected\n", origins.size(),
                1 + kDropSteps + 1 + kBounceSteps + 1);
    return;
  }
  const uint64_t dropStart = origins[1].frame, home = origins[1 + kDropSteps].frame;
  const uint64_t bounceStart = origins[2 + kDropSteps].frame, rest = origins.back().frame;
  Figure("exit scroller drop", home - dropStart, 2 * kDropSteps);
  Figure("exit scroller bounces", rest - bounceStart, kBounceSteps);
}

}  // namespace

int main() {
  Fade("fade in, 64 steps (intro)", true, 64);
  Fade("fade in, 80 steps (menu, forms)", true, 80);
  Fade("fade out, 80 steps (intro end)", false, 80);
  ExitScrollerFrames();
  return 0;
}
