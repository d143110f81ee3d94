// Door figures: bytes a caller is sent per second during the intro and the
// exit scroller, in the BBS dialect (CP437) beside the terminal host's two
// colour modes, when the connection takes every frame. The program runs on
// the virtual clock with scripted keys; every displayed frame is rendered.
#include <cstdio>
#include <string>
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
constexpr uint64_t kIntroEnd_us = 3000000, kExitStart_us = 5600000, kExitEnd_us = 10500000;

class Recorder : public HeadlessHost {
 public:
  Recorder() {
    for (ColourMode mode : {ColourMode::kAnsiBbs, ColourMode::kTrueColour, ColourMode::kPalette}) {
      renderers_.emplace_back(mode, false);
    }
  }
  void OnFrame(Machine& m, uint64_t frame) override {
    HeadlessHost::OnFrame(m, frame);
    m.FillView(view_);
    const uint64_t t = m.Now_us();
    for (size_t i = 0; i < renderers_.size(); ++i) {
      std::string out;
      renderers_[i].Render(view_, out);
      if (t < kIntroEnd_us) intro[i] += static_cast<double>(out.size());
      if (t >= kExitStart_us && t < kExitEnd_us) exit[i] += static_cast<double>(out.size());
    }
  }
  double intro[3] = {}, exit[3] = {};

 private:
  std::vector<TerminalRenderer> renderers_;
  VgaView view_;
};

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
  std::printf(
      "FIGURE door bytes per second, intro: CP437 BBS / terminal true colour / palette|%.0f / %.0f / "
      "%.0f|bytes/s\n",
      host.intro[0] / introSeconds, host.intro[1] / introSeconds, host.intro[2] / introSeconds);
  std::printf(
      "FIGURE door bytes per second, exit scroller: CP437 BBS / terminal true colour / palette|%.0f / %.0f / "
      "%.0f|bytes/s\n",
      host.exit[0] / exitSeconds, host.exit[1] / exitSeconds, host.exit[2] / exitSeconds);
  return 0;
}
