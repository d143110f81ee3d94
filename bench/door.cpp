// Door figures: bytes a caller is sent during the intro, its fades and the
// exit scroller, in the BBS dialect (CP437) beside the terminal host's two
// colour modes, when the connection takes every frame: averages, and the
// most in any half second of the scroller. The program runs on the virtual
// clock with scripted keys; every displayed frame is rendered.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "app/kolt_apply.h"
#include "host/core/headless.h"
#include "host/terminal/terminal_renderer.h"
#include "platform/machine.h"

using namespace kolt;

namespace {

// The intro until the key at 3 s, the menu, Esc at 5.5 s, then the exit screen
// drops in and bounces until the key at 10.5 s.
constexpr const char* kScript = "+3000 Enter +2500 Esc +5000 Enter";
constexpr uint64_t kIntroEnd_us = 3000000, kExitStart_us = 5500000, kExitEnd_us = 10500000;
constexpr uint64_t kWindow_us = 500000;
constexpr int kModes = 3;

class Recorder : public HeadlessHost {
 public:
  Recorder() {
    for (ColourMode mode : {ColourMode::kAnsiBbs, ColourMode::kTrueColour, ColourMode::kPalette}) {
      renderers_.emplace_back(mode, false);
    }
  }
  void OnFrame(Machine& m, uint64_t frame) override {
    HeadlessHost::OnFrame(m, frame);
    const auto dac = view_.dac;
    m.FillView(view_);
    // A fade frame: the colours shown changed, in the intro.
    const uint64_t t = m.Now_us();
    const bool fading = t < kIntroEnd_us && frame > 0 && view_.dac != dac;
    if (fading) ++fadeFrames;
    for (size_t i = 0; i < renderers_.size(); ++i) {
      std::string out;
      renderers_[i].Render(view_, out);
      const auto bytes = static_cast<double>(out.size());
      if (t < kIntroEnd_us) intro[i] += bytes;
      if (fading) fade[i] += bytes;
      if (t >= kExitStart_us && t < kExitEnd_us) {
        exit[i] += bytes;
        // The most sent within any half second ending at this frame.
        auto& w = window_[i];
        w.emplace_back(t, bytes);
        windowBytes_[i] += bytes;
        while (w.front().first + kWindow_us <= t) {
          windowBytes_[i] -= w.front().second;
          w.pop_front();
        }
        exitPeak[i] = std::max(exitPeak[i], windowBytes_[i] * 1e6 / kWindow_us);
      }
    }
  }
  double intro[kModes] = {}, fade[kModes] = {}, exit[kModes] = {}, exitPeak[kModes] = {};
  int fadeFrames = 0;

 private:
  std::vector<TerminalRenderer> renderers_;
  VgaView view_;
  std::deque<std::pair<uint64_t, double>> window_[kModes];
  double windowBytes_[kModes] = {};
};

void Figure(const char* what, const double (&v)[kModes], double scale, const char* unit) {
  std::printf("FIGURE door %s: CP437 BBS / terminal true colour / palette|%.0f / %.0f / %.0f|%s\n", what,
              v[0] * scale, v[1] * scale, v[2] * scale, unit);
}

}  // namespace

int main() {
  Machine m;
  Recorder host;
  std::vector<HeadlessHost::ScriptedKey> keys;
  if (!HeadlessHost::ParseScript(kScript, keys).empty()) return 1;
  host.SetKeys(std::move(keys));
  m.SetHost(&host);
  try {
    KoltApply(m);
  } catch (const ProgramEnd&) {
  }
  const double introSeconds = kIntroEnd_us / 1e6, exitSeconds = (kExitEnd_us - kExitStart_us) / 1e6;
  Figure("bytes per second, intro", host.intro, 1 / introSeconds, "bytes/s");
  Figure("bytes per intro fade frame", host.fade, host.fadeFrames > 0 ? 1.0 / host.fadeFrames : 0, "bytes");
  Figure("bytes per second, exit scroller from the key to its end", host.exit, 1 / exitSeconds, "bytes/s");
  Figure("bytes per second, exit scroller, most in any half second", host.exitPeak, 1, "bytes/s");
  return 0;
}
