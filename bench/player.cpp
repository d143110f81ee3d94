// Cost of the module player: nanoseconds a timer tick takes for each
// embedded tune (rows, effects and register writes into the chip, without
// making samples), and the real-time factor of the whole sound device
// (player, chip and mixing) playing it, at the chip's rate and resampled to
// the rates an audio device takes.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "host/core/band_limited_resampler.h"
#include "platform/opl2.h"
#include "platform/sound_device.h"
#include "player/hsc_player.h"
#include "player/music_driver.h"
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

// The whole sound device, and with it resampled to an output's rate as the
// audio device and `kolt-play --rate` take it (0: the chip's own rate).
double RealTimeFactor(const Tune& t, uint32_t rate_hz = 0) {
  SoundDevice device;
  MusicOf(device).PlayTune(t.data, t.size);
  TickedSound ticked(device);
  Resampler resampler(SoundDevice::kSampleRate, rate_hz != 0 ? rate_hz : SoundDevice::kSampleRate);
  constexpr int kSeconds = 60;
  std::vector<int16_t> buf(512), out;
  const size_t frames = size_t{kSeconds} * SoundDevice::kSampleRate;
  const auto start = std::chrono::steady_clock::now();
  for (size_t done = 0; done < frames; done += buf.size()) {
    ticked.Render(buf.data(), buf.size());
    if (rate_hz != 0) {
      out.clear();
      resampler.Process(buf.data(), buf.size(), out);
    }
  }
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
    const double at48 = RealTimeFactor(t, 48000), at44 = RealTimeFactor(t, 44100);
    std::printf(
        "%-14s player %7.1f ns/tick   sound device %6.0fx real time, %6.0fx at 48 kHz, %6.0fx at 44.1 kHz\n",
        t.name, ns, factor, at48, at44);
    std::printf("FIGURE module player, %s|%.1f|ns per tick\n", t.name, ns);
    std::printf("FIGURE sound device (player, chip, the card's output stage), %s|%.0f|x real time\n", t.name,
                factor);
    std::printf("FIGURE sound device resampled to 48 kHz / 44.1 kHz, %s|%.0f / %.0f|x real time\n", t.name,
                at48, at44);
  }
  return 0;
}
