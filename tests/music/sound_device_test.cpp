// The sound device: player ticks counted in samples, the chip and the
// speaker mixed, and how fast the music calls are heard.
#include "platform/sound_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "player/music_driver.h"
#include "support/module_builder.h"

namespace kolt {

namespace {

// A pure sine held as long as its key is down, and with release rate 0 it
// would ring for ever after: only a real silencing gets it quiet.
constexpr ModuleBuilder::Bytes kOrgan = {0x21, 0x21, 0x00, 0x3F, 0xF0, 0xF0,
                                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

ModuleBuilder HeldChord() {
  ModuleBuilder m(1);
  for (int i = 0; i < 9; ++i) m.Instrument(i, kOrgan);
  m.Orders({0}).Cell(0, 0, 0, Note(4, 0)).Cell(0, 0, 1, Note(4, 4)).Cell(0, 0, 2, Note(4, 7));
  return m;
}

// A device on its own, its timer tick counted in samples.
struct Ticked {
  SoundDevice device;
  TickedSound ticked{device};
  SoundDevice* operator->() { return &device; }
};

std::vector<int16_t> Render(Ticked& d, size_t frames) {
  std::vector<int16_t> out(frames);
  d.ticked.Render(out.data(), frames);
  return out;
}

int Peak(const std::vector<int16_t>& s, size_t from = 0, size_t to = SIZE_MAX) {
  int peak = 0;
  for (size_t i = from; i < std::min(to, s.size()); ++i) peak = std::max(peak, std::abs(int{s[i]}));
  return peak;
}

constexpr double kSamplesPerTick = 65536.0 * SoundDevice::kSampleRate / 1193182.0;  // 2730.67

TEST(SoundDeviceTest, TicksFallOnTheSameSamplesHoweverRenderIsCutUp) {
  ModuleBuilder m = HeldChord();
  m.Cell(0, 1, 3, Note(5, 0)).Cell(0, 3, 4, Note(5, 2)).Cell(0, 5, 0, 0x7F);
  Ticked whole, pieces;
  MusicOf(whole.device).PlayTune(m.data(), m.size());
  MusicOf(pieces.device).PlayTune(m.data(), m.size());
  const size_t total = 40000;
  const std::vector<int16_t> a = Render(whole, total);
  std::vector<int16_t> b;
  const size_t kChunks[] = {1, 7, 2730, 2731, 333, 5000};
  for (size_t i = 0; b.size() < total; ++i) {
    const std::vector<int16_t> part =
        Render(pieces, std::min(kChunks[i % std::size(kChunks)], total - b.size()));
    b.insert(b.end(), part.begin(), part.end());
  }
  EXPECT_EQ(a, b);
  EXPECT_EQ(whole->TicksRun(), static_cast<uint64_t>(total / kSamplesPerTick));

  // A tick every 65,536 / 1,193,182 s, with no drift over a minute.
  Ticked minute;
  for (int i = 0; i < 60; ++i) Render(minute, SoundDevice::kSampleRate);
  EXPECT_EQ(minute->TicksRun(), static_cast<uint64_t>(60 * 1193182.0 / 65536));
}

TEST(SoundDeviceTest, FirstRowSoundsOnTheFirstTick) {
  ModuleBuilder m = HeldChord();
  Ticked d;
  MusicOf(d.device).PlayTune(m.data(), m.size());
  EXPECT_EQ(MusicOf(d.device).CurrentTune(), m.data());
  const std::vector<int16_t> s = Render(d, 3 * SoundDevice::kSampleRate / 10);
  const size_t firstTick = TickedSound::TickSample(1);
  EXPECT_EQ(Peak(s, 0, firstTick), 0);
  EXPECT_GT(Peak(s, firstTick), 4000);
}

// Largest difference between neighbouring samples: how big a step is.
int MaxStep(const std::vector<int16_t>& s, size_t from, size_t to) {
  int step = 0;
  for (size_t i = std::max<size_t>(from, 1); i < std::min(to, s.size()); ++i)
    step = std::max(step, std::abs(s[i] - s[i - 1]));
  return step;
}

TEST(SoundDeviceTest, StopMusicFadesToSilenceWithinMilliseconds) {
  ModuleBuilder m = HeldChord();
  for (bool card : {true, false}) {
    SCOPED_TRACE(card ? "card output" : "the chip alone");
    Ticked d;
    d->SetCardOutput(card);
    MusicOf(d.device).PlayTune(m.data(), m.size());
    std::vector<int16_t> s = Render(d, SoundDevice::kSampleRate / 4);
    EXPECT_GT(Peak(s), 4000);
    MusicOf(d.device).StopMusic();
    EXPECT_EQ(MusicOf(d.device).CurrentTune(), nullptr);
    const size_t stop = s.size();
    const std::vector<int16_t> after = Render(d, SoundDevice::kSampleRate);
    s.insert(s.end(), after.begin(), after.end());
    if (card) {
      // The chord dies away over the fade: no sample moves further than the
      // held chord's own did; once it is over only the capacitor's last
      // charge is left, and soon not that.
      EXPECT_LE(MaxStep(s, stop - 1, stop + 400), MaxStep(s, stop - 2000, stop));
      EXPECT_GT(Peak(s, stop, stop + SoundDevice::kStopFadeFrames / 2), 1000) << "a fade, not a cut";
      EXPECT_LE(Peak(s, stop + SoundDevice::kStopFadeFrames, s.size()), 8);
      EXPECT_EQ(Peak(s, stop + SoundDevice::kSampleRate / 10, s.size()), 0);
    } else {
      // A few milliseconds of the fastest release, then nothing at all (the
      // chip's negative zeros, -1, end with the block they fall silent in).
      EXPECT_LE(Peak(s, stop + SoundDevice::kSampleRate / 200, s.size()), 9);
      EXPECT_EQ(Peak(s, stop + SoundDevice::kSampleRate / 50, s.size()), 0);
    }
  }
}

TEST(SoundDeviceTest, FadeOutDimsOverSixtyThreeTicksThenSilence) {
  // One note: a chord's peaks would swing with its beating.
  ModuleBuilder m(1);
  m.Instrument(0, kOrgan).Orders({0}).Cell(0, 0, 0, Note(4, 9));
  Ticked d;
  MusicOf(d.device).PlayTune(m.data(), m.size());
  const int full = Peak(Render(d, SoundDevice::kSampleRate / 2));
  MusicOf(d.device).FadeOutMusic();
  const size_t tick = static_cast<size_t>(kSamplesPerTick);
  std::vector<int> peaks;
  peaks.reserve(70);
  for (int t = 0; t < 70; ++t) peaks.push_back(Peak(Render(d, tick)));
  // 0.75 dB a step: a third of the way down is about 16 dB quieter.
  EXPECT_LT(peaks[21], full / 4);
  EXPECT_GT(peaks[21], full / 16);
  for (int t = 1; t < 62; ++t)
    EXPECT_LE(peaks[static_cast<size_t>(t)], peaks[static_cast<size_t>(t - 1)] + 1);
  EXPECT_EQ(Peak(Render(d, SoundDevice::kSampleRate)), 0) << "silent once 63 ticks are over";
  EXPECT_EQ(MusicOf(d.device).CurrentTune(), m.data()) << "the tune runs on";
  MusicOf(d.device).PlayTune(m.data(), m.size());
  EXPECT_GT(Peak(Render(d, SoundDevice::kSampleRate / 4)), full * 9 / 10) << "full volume again";
}

TEST(SoundDeviceTest, SpeakerIsASquareWaveMixedOntoTheChip) {
  Ticked tone;
  tone->SetCardOutput(false);
  tone->SetSpeaker(1000, true);
  const std::vector<int16_t> s = Render(tone, SoundDevice::kSampleRate);
  int crossings = 0;
  for (size_t i = 1; i < s.size(); ++i) crossings += (s[i - 1] < 0) != (s[i] < 0);
  EXPECT_NEAR(crossings, 2000, 2);
  EXPECT_EQ(Peak(s), SoundDevice::kSpeakerLevel);
  tone->SetSpeaker(1000, false);
  EXPECT_EQ(Peak(Render(tone, 1000)), 0);

  // Chip plus speaker is the chip's output plus the speaker's.
  ModuleBuilder m = HeldChord();
  Ticked chip, both;
  MusicOf(chip.device).PlayTune(m.data(), m.size());
  MusicOf(both.device).PlayTune(m.data(), m.size());
  both->SetSpeaker(440, true);
  Ticked speaker;
  speaker->SetSpeaker(440, true);
  for (Ticked* t : {&chip, &both, &speaker}) (*t)->SetCardOutput(false);
  const std::vector<int16_t> c = Render(chip, 20000), b = Render(both, 20000), k = Render(speaker, 20000);
  for (size_t i = 0; i < c.size(); ++i) ASSERT_EQ(b[i], std::clamp(c[i] + k[i], -32768, 32767)) << i;
}

TEST(SoundDeviceTest, SpeakerSwingsInAndOutThroughTheCard) {
  Ticked tone;
  tone->SetSpeaker(1000, true);
  const std::vector<int16_t> on = Render(tone, SoundDevice::kSampleRate / 10);
  constexpr size_t kRamp = SoundDevice::kSpeakerRampFrames;
  // The first samples are quiet and the level grows over the ramp.
  EXPECT_LT(Peak(on, 0, 10), SoundDevice::kSpeakerLevel / 8);
  EXPECT_LT(Peak(on, 0, kRamp / 2), SoundDevice::kSpeakerLevel * 6 / 10);
  EXPECT_GT(Peak(on, kRamp, on.size()), SoundDevice::kSpeakerLevel * 9 / 10);
  // The square wave has no DC, so the capacitor barely touches it.
  EXPECT_LT(Peak(on, on.size() / 2, on.size()), SoundDevice::kSpeakerLevel * 105 / 100);
  tone->SetSpeaker(1000, false);
  const std::vector<int16_t> off = Render(tone, SoundDevice::kSampleRate / 5);
  EXPECT_GT(Peak(off, 0, kRamp / 4), SoundDevice::kSpeakerLevel / 2) << "a ramp, not a cut";
  EXPECT_LT(Peak(off, kRamp * 3 / 4, kRamp), SoundDevice::kSpeakerLevel * 3 / 10);
  EXPECT_EQ(Peak(off, off.size() / 2, off.size()), 0);
}

TEST(SoundDeviceTest, PortsReachTheChipDirectly) {
  Ticked d;
  auto reg = [&d](uint8_t r, uint8_t v) {
    d->PortWrite(0x388, r);
    d->PortWrite(0x389, v);
  };
  for (auto [r, v] :
       {std::pair{0x23, 0x21}, {0x43, 0x00}, {0x63, 0xF0}, {0x40, 0x3F}, {0xA0, 0x6B}, {0xB0, 0x31}}) {
    reg(static_cast<uint8_t>(r), static_cast<uint8_t>(v));
  }
  EXPECT_GT(Peak(Render(d, 5000)), 2000);
  EXPECT_EQ(d->PortRead(0x388) & 0xE0, 0) << "no timer has expired";
}

TEST(SoundDeviceTest, RegisterTapSeesEveryWriteAtItsSample) {
  ModuleBuilder m = HeldChord();
  Ticked d;
  std::vector<uint64_t> keyOnSamples;
  d->SetRegisterTap([&](uint8_t reg, uint8_t value, uint64_t sample) {
    if (reg >= 0xB0 && reg <= 0xB8 && (value & 0x20)) keyOnSamples.push_back(sample);
  });
  MusicOf(d.device).PlayTune(m.data(), m.size());
  Render(d, 10000);
  ASSERT_EQ(keyOnSamples.size(), 3u);
  for (uint64_t s : keyOnSamples) EXPECT_EQ(s, TickedSound::TickSample(1));
}

}  // namespace

}  // namespace kolt
