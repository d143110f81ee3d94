// The whole program, headless on the virtual clock, recorded with
// KOLT_AUDIO=wav:...: which tune plays when, as the candidate hears it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/kolt_apply.h"
#include "host/core/audio.h"
#include "host/core/headless.h"
#include "platform/machine.h"
#include "player/hsc_player.h"
#include "resources/embedded.h"
#include "support/temp_dir.h"

namespace kolt {

namespace {

// Samples a second in the recording; times in seconds are turned into sample numbers with it.
constexpr double kRate = 49716;

using RegWrite = std::pair<uint8_t, uint8_t>;

// What the player writes when it starts a module: identifies the tune.
std::vector<RegWrite> StartWrites(const uint8_t* data, size_t size) {
  std::vector<RegWrite> out;
  uint8_t index = 0;
  HscPlayer p([&](uint16_t port, uint8_t v) {
    // The chip is written in two steps, the register number to port 0x388 and its value to 0x389.
    // The number is remembered until a value completes the pair.
    if (port == 0x388) index = v;
    if (port == 0x389) out.emplace_back(index, v);
  });
  p.Play(data, size);
  return out;
}

// What one run leaves behind. startSamples and startWrites grow together, so the same index means
// the same tune start in both.
struct Recording {
  std::vector<uint8_t> file;
  std::vector<int16_t> samples;
  std::vector<HeadlessHost::ScriptedKey> keys;
  std::vector<uint64_t> startSamples;  // where each tune start begins
  std::vector<std::vector<RegWrite>> startWrites;
};

// Plays the script through the whole program and gathers the recording. The register tap is set
// before the audio and the program start, so the first tune's writes are caught too.
Recording RecordRun(const std::string& script) {
  TempDir dir;
  Recording r;
  EXPECT_EQ(HeadlessHost::ParseScript(script, r.keys), "");
  Machine::Options o;
  o.directory = dir.path.string();
  Machine m(std::move(o));
  HeadlessHost host;
  host.SetKeys(r.keys);
  const std::filesystem::path wav = dir.path / "run.wav";
  auto audio = MakeAudioOutput("wav:" + wav.string(), host.VirtualClock());
  host.SetAudio(audio.get());
  m.SetHost(&host);
  // Caps what is kept of each start at the number of writes the menu tune's start makes, so the
  // notes that follow are left out.
  const size_t startLength = StartWrites(embedded::kMenuTune.data(), embedded::kMenuTune.size()).size();
  m.sound().SetRegisterTap([&](uint8_t reg, uint8_t value, uint64_t sample) {
    // Only starting a module writes register 01h.
    if (reg == 0x01) {
      r.startSamples.push_back(sample);
      r.startWrites.emplace_back();
    }
    // Writes before the first start belong to no tune and are dropped. The write to 01h itself
    // becomes the first entry of its list.
    if (!r.startWrites.empty() && r.startWrites.back().size() < startLength) {
      r.startWrites.back().emplace_back(reg, value);
    }
  });
  audio->Start(m);
  try {
    KoltApply(m);
  } catch (const ProgramEnd& e) {
    // The program leaves by throwing, so the exit code arrives here and the recording can still be
    // finished and read.
    EXPECT_EQ(e.code, 1);
  }
  audio->Stop();
  std::ifstream in(wav, std::ios::binary);
  r.file.assign(std::istreambuf_iterator<char>(in), {});
  // Skips the 44-byte WAV header and joins two bytes, low one first: 0xFF 0xFF becomes 65535 and,
  // as a 16-bit sample, -1.
  for (size_t i = 44; i + 1 < r.file.size(); i += 2) {
    r.samples.push_back(static_cast<int16_t>(r.file[i] | r.file[i + 1] << 8));
  }
  return r;
}

size_t At(double seconds) { return static_cast<size_t>(seconds * kRate); }
// Key times are in microseconds: a key at 2,000,000 falls on sample 99,432.
size_t AtKey(const HeadlessHost::ScriptedKey& k, double afterSeconds = 0) {
  return At(static_cast<double>(k.at_us) / 1e6 + afterSeconds);
}

// Largest absolute sample from `from` up to but not including `to`, cut at the end of the
// recording. An empty range gives 0, the same as silence.
int Peak(const std::vector<int16_t>& s, size_t from, size_t to) {
  int peak = 0;
  for (size_t i = from; i < std::min(to, s.size()); ++i) peak = std::max(peak, std::abs(int{s[i]}));
  return peak;
}

TEST(ProgramAudioTest, IntroTuneThenMenuTuneF1SwitchesF2SilencesAndTheExitStops) {
  // Intro until Space; menu; F1 (alternate tune); F2 (silence); F1 again
  // (the flag flipped back: alternate once more); Esc to the exit screen.
  const std::string script = "+2000 Space +6000 F1 +3000 F2 +2000 F1 +3000 Esc +3000 Space";
  const Recording r = RecordRun(script);
  ASSERT_EQ(r.keys.size(), 6u);
  const auto &space = r.keys[0], &f1 = r.keys[1], &f2 = r.keys[2], &f1Again = r.keys[3], &esc = r.keys[4];

  const auto intro = StartWrites(embedded::kIntroTune.data(), embedded::kIntroTune.size());
  const auto menu = StartWrites(embedded::kMenuTune.data(), embedded::kMenuTune.size());
  const auto alternate = StartWrites(embedded::kAlternateTune.data(), embedded::kAlternateTune.size());
  // Exactly four starts: intro, menu and the alternate tune twice. F2 and Esc start none.
  ASSERT_EQ(r.startWrites.size(), 4u);
  // Compared over the recorded length only, because RecordRun cuts each start at the menu tune's
  // count.
  EXPECT_EQ(r.startWrites[0],
            std::vector(intro.begin(), intro.begin() + static_cast<long>(r.startWrites[0].size())));
  EXPECT_EQ(r.startWrites[1], menu);
  EXPECT_EQ(r.startWrites[2], alternate);
  EXPECT_EQ(r.startWrites[3], alternate);

  // When each start happened, against the keys.
  EXPECT_LT(r.startSamples[0], At(0.05)) << "the intro tune starts with the intro";
  EXPECT_GT(r.startSamples[1], AtKey(space));
  EXPECT_LT(r.startSamples[1], AtKey(f1));
  EXPECT_GE(r.startSamples[2], AtKey(f1));
  // The switch must come within 0.1 s of the key, about 4,971 samples.
  EXPECT_LT(r.startSamples[2], AtKey(f1, 0.1));
  EXPECT_GE(r.startSamples[3], AtKey(f1Again));
  EXPECT_LT(r.startSamples[3], AtKey(f1Again, 0.1));

  // What is heard.
  EXPECT_GT(Peak(r.samples, r.startSamples[0], AtKey(space)), 300) << "intro";
  EXPECT_GT(Peak(r.samples, r.startSamples[1], AtKey(f1)), 300) << "menu tune";
  EXPECT_GT(Peak(r.samples, r.startSamples[2], AtKey(f2)), 300) << "alternate tune";
  // The 0.1 s after the key gives the sound time to stop; from then on every sample must be
  // exactly 0.
  EXPECT_EQ(Peak(r.samples, AtKey(f2, 0.1), r.startSamples[3]), 0) << "F2: silence";
  EXPECT_GT(Peak(r.samples, r.startSamples[3], AtKey(esc)), 300) << "alternate tune again";
  // Also makes sure that the silence check on the next line has samples to look at.
  EXPECT_GT(r.samples.size(), AtKey(esc, 2.5)) << "the recording runs to the end of the program";
  EXPECT_EQ(Peak(r.samples, AtKey(esc, 0.1), r.samples.size()), 0) << "the exit screen is silent";

  // A scripted run records the same audio every time.
  EXPECT_EQ(RecordRun(script).file, r.file);
}

}  // namespace

}  // namespace kolt
