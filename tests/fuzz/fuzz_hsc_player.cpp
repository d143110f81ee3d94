// The module player on malformed modules: any order list, any pattern
// bytes, any length. It never reads past the module (the copy it plays is
// exactly as long as the input), never hangs in the order list, talks only
// to the FM card's two ports, and a fade or a stop silences it for good.
// The chip then gets every register value the module can make it write.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/opl2.h"
#include "platform/sound_device.h"
#include "player/hsc_player.h"
#include "player/music_driver.h"

using namespace kolt;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Long enough to pass a whole pattern at the slowest speed and loop back.
constexpr int kTicks = 64 * 16 + 200;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Opl2 chip;
  uint8_t index = 0;
  bool indexNext = true;
  uint64_t writes = 0;
  HscPlayer player([&](uint16_t port, uint8_t value) {
    // Index then data, always in pairs.
    Check(port == (indexNext ? 0x388 : 0x389));
    if (indexNext) {
      index = value;
    } else {
      chip.WriteReg(index, value);
      ++writes;
    }
    indexNext = !indexNext;
  });
  const bool playing = player.Play(data, size);
  Check(playing == (size >= HscPlayer::kPatternOffset));
  Check(player.Playing() == playing);
  if (!playing) return 0;
  Check(player.Module().size() == size);

  int16_t samples[16];
  for (int t = 0; t < kTicks && player.Playing(); ++t) {
    player.Tick();
    const HscPlayer::Position p = player.Current();
    Check(p.order >= 0 && p.order < HscPlayer::kOrderLength);
    Check(p.pattern >= 0 && p.pattern < 0x80 && p.row >= 0 && p.row < HscPlayer::kRows);
    Check(player.Speed() >= 1 && player.Speed() <= 16);
    for (int ch = 0; ch < HscPlayer::kChannels; ++ch) {
      Check(player.ChannelInstrument(ch) >= 0 && player.ChannelInstrument(ch) < 128);
    }
    // A few samples now and then: enough for the chip to use every value.
    if (t % 32 == 0) chip.Generate(samples, 16);
  }
  Check(indexNext);

  // The fade: silent after kFadeTicks, and not a register write after that,
  // whether the tune runs on, comes to a dead end of its order list, or is
  // stopped: the chip is silent already.
  player.FadeOut();
  for (int t = 0; t < HscPlayer::kFadeTicks; ++t) player.Tick();
  const bool faded = player.Playing();
  const uint64_t before = writes;
  if (faded) {
    Check(player.Muted() && player.FadeLevel() == HscPlayer::kFadeTicks);
    for (int t = 0; t < 100; ++t) player.Tick();
  }
  player.Stop();
  Check(!player.Playing() && !player.Muted());
  if (faded) Check(writes == before);
  const uint64_t stopped = writes;
  player.Tick();
  Check(writes == stopped);

  // The same module through the sound device, up to its first rows. Making
  // samples is most of the cost, so only one input in four goes this way.
  if (size % 4 == 0) {
    SoundDevice device;
    MusicOf(device).PlayTune(data, size);
    TickedSound ticked(device);
    std::vector<int16_t> out(256);
    const size_t frames = ticked.FramesToNextTick() + 2 * out.size();
    for (size_t done = 0; done < frames; done += out.size()) ticked.Render(out.data(), out.size());
    Check(device.TicksRun() >= 1);
    MusicOf(device).StopMusic();
  }
  return 0;
}
