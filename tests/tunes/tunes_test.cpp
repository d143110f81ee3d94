// The three embedded tunes: their layout, their loop, and how they sound
// through the modelled FM card.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/sound_device.h"
#include "player/hsc_player.h"
#include "player/music_driver.h"
#include "resources/embedded.h"
#include "tools/loudness/loudness.h"
#include "tools/scorec/score_compiler.h"

namespace kolt {

namespace {

struct Tune {
  const char* name;
  const uint8_t* data;
  size_t size;
  size_t expectedSize;
  int patterns;
};

const Tune kTunes[] = {
    {"intro", embedded::kIntroTune.data(), embedded::kIntroTune.size(), 16564, 13},
    {"menu", embedded::kMenuTune.data(), embedded::kMenuTune.size(), 14260, 11},
    {"alternate", embedded::kAlternateTune.data(), embedded::kAlternateTune.size(), 21172, 17},
};

// The order list up to its first marker: the patterns played, then where the
// list goes on.
struct Order {
  std::vector<int> patterns;
  int marker = -1;
};

Order ReadOrder(const Tune& t) {
  Order o;
  for (size_t i = 0; i < scorec::kOrderLength; ++i) {
    uint8_t entry = t.data[scorec::kOrderOffset + i];
    if (entry >= 0x80) {
      o.marker = entry;
      break;
    }
    o.patterns.push_back(entry);
  }
  return o;
}

TEST(Tunes, SizesAndLayoutAreExact) {
  for (const Tune& t : kTunes) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(t.size, t.expectedSize);
    EXPECT_EQ(t.size, scorec::ModuleSize(static_cast<size_t>(t.patterns)));
    EXPECT_EQ(t.data[t.size - 1], 0) << "the closing byte";
    // Every pattern is played, and nothing beyond the module is named.
    Order o = ReadOrder(t);
    std::set<int> used(o.patterns.begin(), o.patterns.end());
    EXPECT_EQ(used.size(), static_cast<size_t>(t.patterns));
    EXPECT_LT(*used.rbegin(), t.patterns);
  }
}

TEST(Tunes, EmbeddedBlobsAreTheScoresCompiled) {
  for (const Tune& t : kTunes) {
    SCOPED_TRACE(t.name);
    std::string path = std::string(KOLT_SOURCE_DIR) + "/resources/tunes/" + t.name + ".score";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    scorec::Compiled c = scorec::CompileScore(text, path);
    ASSERT_TRUE(c.errors.empty()) << c.errors.front();
    EXPECT_EQ(c.patterns, t.patterns);
    EXPECT_TRUE(std::equal(c.module.begin(), c.module.end(), t.data, t.data + t.size));
  }
}

// Drums written as notes of FM instruments sound alike in every player of
// the format; effect 5x (the chip's rhythm mode) is one that others ignore.
TEST(Tunes, NoPatternUsesThePercussionEffect) {
  for (const Tune& t : kTunes) {
    SCOPED_TRACE(t.name);
    int found = 0;
    for (size_t at = scorec::kOrderOffset + scorec::kOrderLength; at + 1 < t.size; at += 2) {
      const bool instrumentCell = (t.data[at] & 0x80) != 0;
      if (!instrumentCell && (t.data[at + 1] >> 4) == 5) ++found;
    }
    EXPECT_EQ(found, 0);
  }
}

TEST(Tunes, OrderListEndsInAJumpBack) {
  for (const Tune& t : kTunes) {
    SCOPED_TRACE(t.name);
    Order o = ReadOrder(t);
    ASSERT_GE(o.marker, 0x80);
    ASSERT_LE(o.marker, 0xB1) << "a jump, not the end of the list";
    EXPECT_LT(o.marker & 0x7F, static_cast<int>(o.patterns.size())) << "back into the list";
    EXPECT_GT(o.marker & 0x7F, 0) << "past the opening, which plays once";
  }
}

// Plays a tune through the modelled card: once through its order list, and
// on for ten seconds after the player has gone back.
struct Played {
  std::vector<int16_t> samples;
  size_t loopSample = 0;
  int loopOrder = -1;
  std::array<int, 9> notes{};  // key-ons per channel
  int drums = 0;               // rhythm-mode strikes
  bool rhythmMode = false;     // BDh bit 5 ever set
};

Played Play(const Tune& t, bool card = true) {
  Played p;
  SoundDevice sound;
  sound.SetCardOutput(card);
  std::array<uint8_t, 256> regs{};
  sound.SetRegisterTap([&](uint8_t reg, uint8_t value, uint64_t) {
    if (reg >= 0xB0 && reg <= 0xB8 && (value & 0x20) && !(regs[reg] & 0x20)) ++p.notes[reg - 0xB0];
    if (reg == 0xBD && (value & 0x20)) {
      p.rhythmMode = true;
      p.drums += std::popcount(static_cast<unsigned>(value & ~regs[reg] & 0x1F));
    }
    regs[reg] = value;
  });
  MusicOf(sound).PlayTune(t.data, t.size);
  TickedSound ticked(sound);
  const size_t limit = 300 * SoundDevice::kSampleRate;  // far beyond any of the three
  const size_t after = 10 * SoundDevice::kSampleRate;
  std::vector<int16_t> chunk(4096);
  while (p.samples.size() < limit && (p.loopOrder < 0 || p.samples.size() < p.loopSample + after)) {
    ticked.Render(chunk.data(), chunk.size());
    p.samples.insert(p.samples.end(), chunk.begin(), chunk.end());
    if (p.loopOrder < 0) {
      MusicOf(sound).WithPlayer([&](HscPlayer& player) {
        if (player.Loops() > 0) {
          p.loopOrder = player.LoopOrder();
          p.loopSample = p.samples.size();
        }
      });
    }
  }
  return p;
}

double Rms(const std::vector<int16_t>& s, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

TEST(Tunes, PlayThroughTheSynthesiser) {
  for (const Tune& t : kTunes) {
    SCOPED_TRACE(t.name);
    Played p = Play(t);
    Order o = ReadOrder(t);

    // It goes back where its order list says, and keeps sounding after it.
    ASSERT_GE(p.loopOrder, 0) << "never looped";
    EXPECT_EQ(p.loopOrder, o.marker & 0x7F);
    EXPECT_GT(Rms(p.samples, p.loopSample, p.samples.size()), 300.0);

    // Notes on at least four channels, and the drums among them as notes
    // on channels 7-9, never through rhythm mode.
    int sounding =
        static_cast<int>(std::count_if(p.notes.begin(), p.notes.end(), [](int n) { return n >= 16; }));
    EXPECT_GE(sounding, 4);
    EXPECT_GT(p.notes[6] + p.notes[7] + p.notes[8], 64);
    EXPECT_EQ(p.drums, 0);
    EXPECT_FALSE(p.rhythmMode);

    // Loud enough to hear, never at the rails.
    auto [lo, hi] = std::minmax_element(p.samples.begin(), p.samples.end());
    EXPECT_GT(*hi, 4000);
    EXPECT_GT(*lo, INT16_MIN);
    EXPECT_LT(*hi, INT16_MAX);
  }
}

// The three as a listener meets them, one after another: equally loud, at
// a level that leaves headroom for the true peaks a DAC's reconstruction
// filter makes between samples, and with nothing below the audible range.
TEST(Tunes, LoudnessIsLeveledAcrossTheThree) {
  double quietest = 0, loudest = -100;
  for (const Tune& t : kTunes) {
    SCOPED_TRACE(t.name);
    const Played p = Play(t);
    const Loudness pass = MeasureLoudness(p.samples.data(), p.loopSample, SoundDevice::kSampleRate);
    const Loudness all = MeasureLoudness(p.samples.data(), p.samples.size(), SoundDevice::kSampleRate);
    const Played bare = Play(t, false);
    const double bareDc =
        MeasureLoudness(bare.samples.data(), bare.samples.size(), SoundDevice::kSampleRate).dc;
    std::printf(
        "%-10s %6.1f LUFS  true peak %5.1f dBFS  sample peak %5.1f dBFS  DC %+.5f (the chip alone %+.5f)\n",
        t.name, pass.integrated_lufs, all.truePeak_dbfs, all.samplePeak_dbfs, all.dc, bareDc);
    EXPECT_GE(pass.integrated_lufs, -20.0);
    EXPECT_LE(pass.integrated_lufs, -18.0);
    EXPECT_LT(all.truePeak_dbfs, -1.0);
    EXPECT_LT(std::abs(all.dc), 0.002);
    quietest = std::min(quietest, pass.integrated_lufs);
    loudest = std::max(loudest, pass.integrated_lufs);
  }
  EXPECT_LE(loudest - quietest, 1.0);
}

// Largest difference between neighbouring samples in [from, to).
int MaxStep(const std::vector<int16_t>& s, size_t from, size_t to) {
  int step = 0;
  for (size_t i = std::max<size_t>(from, 1); i < std::min(to, s.size()); ++i)
    step = std::max(step, std::abs(s[i] - s[i - 1]));
  return step;
}

// F1, F2 and the stops of the intro and the exit, anywhere in a tune: what
// was playing dies away over a few milliseconds, so no step right after is
// larger than the music's own just before. The chip alone, cut at once,
// fails this.
TEST(Tunes, StopsAndSwitchesMakeNoStepThroughTheCard) {
  constexpr double kMoments_s[] = {1.3, 2.71, 4.05, 6.6, 9.17, 12.4};
  int rawFailures = 0;
  for (bool card : {true, false}) {
    for (const Tune& t : kTunes) {
      for (size_t k = 0; k < std::size(kMoments_s); ++k) {
        const bool toStop = k % 2 == 0;  // or a switch to the next tune
        SCOPED_TRACE(std::string(t.name) + (toStop ? " stopped at " : " switched at ") +
                     std::to_string(kMoments_s[k]) + (card ? " s" : " s, chip alone"));
        SoundDevice sound;
        sound.SetCardOutput(card);
        TickedSound ticked(sound);
        MusicOf(sound).PlayTune(t.data, t.size);
        std::vector<int16_t> s(static_cast<size_t>(kMoments_s[k] * SoundDevice::kSampleRate));
        ticked.Render(s.data(), s.size());
        const size_t at = s.size();
        const Tune& next = kTunes[(&t - kTunes + 1) % std::size(kTunes)];
        if (toStop) {
          MusicOf(sound).StopMusic();
        } else {
          MusicOf(sound).PlayTune(next.data, next.size);
        }
        // Up to the new tune's first tick: its notes are music again.
        s.resize(at + std::min<size_t>(ticked.FramesToNextTick(), SoundDevice::kSampleRate / 40));
        ticked.Render(s.data() + at, s.size() - at);
        const int music = MaxStep(s, at - SoundDevice::kSampleRate / 4, at);
        const int stop = MaxStep(s, at, s.size());
        if (card) {
          EXPECT_LE(stop, music);
        } else if (stop > music) {
          ++rawFailures;
        }
      }
    }
  }
  EXPECT_GT(rawFailures, 0) << "the chip cut off at once steps at some of these moments";
}

}  // namespace

}  // namespace kolt
