// WAV recording: the file format, and the recorder that follows the model
// clock so every change is heard on its exact sample.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/core/audio.h"
#include "host/core/audio_wav.h"
#include "platform/machine.h"
#include "player/music_driver.h"
#include "support/module_builder.h"
#include "support/temp_dir.h"

namespace kolt {

namespace {

// Reads the raw bytes. A file that can't be opened gives an empty vector, which Samples then
// reports as too short for a header.
std::vector<uint8_t> ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is widened before its shift, since a value of 0x80 or more shifted by 24 would
  // land in the sign bit of an int. Indexing is unchecked, so at + 3 must lie inside the buffer.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// The samples of a 16-bit mono WAV, after checking its header.
std::vector<int16_t> Samples(const std::vector<uint8_t>& b, uint32_t rate) {
  EXPECT_GE(b.size(), 44u);
  // EXPECT_GE only records the failure, so this return is what keeps the header reads below in
  // bounds.
  if (b.size() < 44) return {};
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(Le32(b, 16), 16u);
  EXPECT_EQ(Le16(b, 20), 1) << "PCM";
  EXPECT_EQ(Le16(b, 22), 1) << "mono";
  EXPECT_EQ(Le32(b, 24), rate);
  EXPECT_EQ(Le32(b, 28), rate * 2);
  EXPECT_EQ(Le16(b, 32), 2);
  EXPECT_EQ(Le16(b, 34), 16);
  EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
  const uint32_t data = Le32(b, 40);
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 bytes of header, plus the data.
  EXPECT_EQ(Le32(b, 4), 36 + data);
  std::vector<int16_t> s;
  // Stops at the declared length or the end of the file, whichever comes first. The size_t keeps
  // 44 + data from wrapping at 32 bits.
  for (size_t i = 44; i + 1 < 44 + size_t{data} && i + 1 < b.size(); i += 2)
    s.push_back(static_cast<int16_t>(Le16(b, i)));
  return s;
}

TEST(WavWriterTest, WritesAPlayableFileAndKeepsItsHeaderCurrent) {
  TempDir dir;
  const auto path = dir.path / "out.wav";
  WavWriter w;
  ASSERT_TRUE(w.Open(path.string(), 8000));
  std::vector<int16_t> written;
  written.reserve(12000);
  // The cast wraps to 16 bits. As 37 is odd, values repeat only after 65,536 samples, so all
  // 12,000 differ and a lost or swapped block shows up.
  for (int i = 0; i < 12000; ++i) written.push_back(static_cast<int16_t>(i * 37 - 30000));
  w.Write(written.data(), 5000);
  w.Write(written.data() + 5000, 7000);
  // Still open: the header already counts at least the first second.
  const std::vector<int16_t> early = Samples(ReadFile(path), 8000);
  // Samples returns no more than the file holds, so this needs the data on disk as well as the
  // count in the header.
  EXPECT_GE(early.size(), 8000u);
  EXPECT_TRUE(std::equal(early.begin(), early.end(), written.begin()));
  ASSERT_TRUE(w.Close());
  EXPECT_EQ(Samples(ReadFile(path), 8000), written);
  EXPECT_EQ(w.Frames(), 12000u);
}

TEST(WavWriterTest, UnwritablePathIsReported) {
  WavWriter w;
  EXPECT_FALSE(w.Open("/nonexistent-dir/x.wav", 8000));
  EXPECT_FALSE(w.Error().empty());
  EXPECT_FALSE(w.IsOpen());
}

// The reason is the system's, whether the file cannot be made or cannot take data.
TEST(WavWriterTest, EveryFailureNamesItsReason) {
  TempDir dir;
  const struct {
    std::string path, reason;
  } cases[] = {
      {"/nonexistent-dir/x.wav", "No such file or directory"},
      {dir.path.string(), "Is a directory"},
      {"/dev/full", "No space left on device"},
  };
  // /dev/full opens normally and refuses only writes, so Open has to push bytes out itself to fail
  // there.
  for (const auto& c : cases) {
    WavWriter w;
    EXPECT_FALSE(w.Open(c.path, 8000)) << c.path;
    EXPECT_EQ(w.Error(), c.reason) << c.path;
    try {
      MakeAudioOutput("wav:" + c.path, true);
      ADD_FAILURE() << c.path;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "cannot write the recording " + c.path + ": " + c.reason);
    }
  }
  // Data that stops fitting during the run: a file-size limit.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Only the soft limit drops, so it can be raised again afterwards. The 44-byte header fits in
  // 10,000 bytes; 20,000 samples take 40,000 and do not.
  small.rlim_cur = 10000;
  // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
  // process.
  setrlimit(RLIMIT_FSIZE, &small);
  WavWriter w;
  const bool opened = w.Open(dir / "x.wav", 8000);
  const std::vector<int16_t> samples(20000, 0);
  w.Write(samples.data(), samples.size());
  const bool closed = w.Close();
  // The limit covers the whole process, so it is lifted before any expectation can print; the
  // results wait in locals.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(opened);
  EXPECT_FALSE(closed);
  EXPECT_EQ(w.Error(), "File too large");
}

TEST(AudioSettingTest, BadSettingsAreRefusedBeforeAnythingRuns) {
  for (const char* bad : {"wav:", "wav:/nonexistent-dir/x.wav", "speaker", "WAV:x"}) {
    EXPECT_THROW(MakeAudioOutput(bad, true), std::runtime_error) << bad;
  }
  for (const char* good : {"", "sdl", "none"}) {
    auto out = MakeAudioOutput(good, true);
    ASSERT_NE(out, nullptr);
    EXPECT_FALSE(out->Live()) << good;  // on the virtual clock nothing plays
    Machine m;
    out->Start(m);
    out->Stop();
  }
  EXPECT_TRUE(CardOutputFromSetting(""));
  EXPECT_TRUE(CardOutputFromSetting("card"));
  EXPECT_FALSE(CardOutputFromSetting("off"));
  // "none" is a valid audio output but not a card setting, and case matters: "off" passes, "OFF"
  // does not.
  for (const char* bad : {"none", "OFF", "0"})
    EXPECT_THROW(CardOutputFromSetting(bad), std::runtime_error) << bad;
}

// Speaker on at 0.5 s through the PIT and port 61h, a tune at 0.75 s, on the
// virtual clock, recorded up to 1 s.
std::vector<int16_t> RecordScriptedSecond(const std::filesystem::path& path, uint64_t* speakerOn_us) {
  // Declared before the machine, so the tune data outlives the player reading it.
  ModuleBuilder tune(1);
  tune.Instrument(0, {0x21, 0x21, 0x00, 0x3F, 0xF0, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  tune.Orders({0}).Cell(0, 0, 0, Note(4, 9));
  Machine m;
  auto out = MakeAudioOutput("wav:" + path.string(), true);
  out->Start(m);
  m.AdvanceTo_us(500000);
  m.Out(0x43, 0xB6);
  m.Out(0x42, 0xA9);  // 1,193,182 / 1193 = 1000 Hz
  // Low byte first, then high: 0x04A9 = 4 * 256 + 169 = 1193.
  m.Out(0x42, 0x04);
  *speakerOn_us = m.Now_us();
  m.Out(0x61, 0x03);
  m.AdvanceTo_us(750000);
  MusicOf(m).PlayTune(tune.data(), tune.size());
  m.AdvanceTo_us(1000000);
  // Needed before reading back: out is still alive while the return value is built, so its
  // destructor could not finish the file in time.
  out->Stop();
  return Samples(ReadFile(path), SoundDevice::kSampleRate);
}

TEST(WavRecordingTest, FollowsTheModelClockToTheSample) {
  TempDir dir;
  uint64_t on_us = 0;
  const std::vector<int16_t> s = RecordScriptedSecond(dir.path / "a.wav", &on_us);
  ASSERT_EQ(s.size(), static_cast<size_t>(SoundDevice::kSampleRate));
  const size_t first =
      static_cast<size_t>(std::find_if(s.begin(), s.end(), [](int16_t v) { return v != 0; }) - s.begin());
  // For 500,000 us this is half of kSampleRate, rounded down. An all-silent recording makes first
  // equal s.size() and fails here.
  EXPECT_EQ(first, on_us * SoundDevice::kSampleRate / 1000000);

  // And the same run makes the same file.
  uint64_t again_us = 0;
  EXPECT_EQ(RecordScriptedSecond(dir.path / "b.wav", &again_us), s);
  // Comparing whole files covers the header bytes too, which the sample comparison leaves out.
  EXPECT_EQ(ReadFile(dir.path / "a.wav"), ReadFile(dir.path / "b.wav"));
}

}  // namespace

}  // namespace kolt
