// Cost of the module player: nanoseconds a timer tick takes for each
// embedded tune (rows, effects and register writes into the chip, without
// making samples), and the real-time factor of the whole sound device
// (player, chip and mixing) playing it.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/opl2.h"
#include "platform/sound_device.h"
#include "player/hsc_player.h"
#include "resources/embedded.h"

using namespace kolt;

namespace {

struct Tune {
  const char* name;
  const uint8_t* data;
  size_t size;
};

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

double NanosecondsPerTick(const Tune& t) {
  Opl2 chip;
  uint8_t index = 0;
  HscPlayer player([&](uint16_t port, uint8_t v) {
    if (port == 0x388) index = v;
    if (port == 0x389) chip.WriteReg(index, v);
  });
  constexpr int kTicks = 200000;  // about three hours of music
  player.Play(t.data, t.size);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kTicks; ++i) player.Tick();
  return Seconds(std::chrono::steady_clock::now() - start) * 1e9 / kTicks;
}

double RealTimeFactor(const Tune& t) {
  SoundDevice device;
  device.PlayTune(t.data, t.size);
  TickedSound ticked(device);
  constexpr int kSeconds = 60;
  std::vector<int16_t> buf(512);
  const size_t frames = size_t{kSeconds} * SoundDevice::kSampleRate;
  const auto start = std::chrono::steady_clock::now();
  for (size_t done = 0; done < frames; done += buf.size()) ticked.Render(buf.data(), buf.size());
  return kSeconds / Seconds(std::chrono::steady_clock::now() - start);
}

}  // namespace

int main() {
  const Tune kTunes[] = {
      {"IntroTune", embedded::kIntroTune.data(), embedded::kIntroTune.size()},
      {"MenuTune", embedded::kMenuTune.data(), embedded::kMenuTune.size()},
      {"AlternateTune", embedded::kAlternateTune.data(), embedded::kAlternateTune.size()},
  };
  for (const Tune& t : kTunes) {
    const double ns = NanosecondsPerTick(t), factor = RealTimeFactor(t);
    std::printf("%-14s player %7.1f ns/tick   sound device %6.0fx real time\n", t.name, ns, factor);
    std::printf("FIGURE module player, %s|%.1f|ns per tick\n", t.name, ns);
    std::printf("FIGURE sound device (player, chip, mixing), %s|%.0f|x real time\n", t.name, factor);
  }
  return 0;
}
