// kolt-play on small handmade modules and on the program's own tunes: WAV
// length and loudness against the order list, the VGM stream parsed back,
// the errors a musician gets, and the same samples as the program plays.
#include "tools/kolt_play/kolt_play.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host/core/audio.h"
#include "music/music.h"
#include "platform/machine.h"
#include "player/hsc_player.h"
#include "support/module_builder.h"
#include "support/temp_dir.h"
#include "tools/kolt_play/vgm_writer.h"

namespace kolt {

namespace {

// The chip's own sample rate: its 3,579,545 Hz clock divided by 72 is 49,715.9. Tick positions and
// writer input count samples at this rate, while VGM files count at 44,100 Hz.
constexpr uint32_t kRate = 49716;
// The info test spells these bytes out in its expected line, so the two change together.
constexpr ModuleBuilder::Bytes kOrgan = {0x21, 0x21, 0x00, 0x3F, 0xF0, 0xF0,
                                         0x0F, 0x0F, 0x00, 0x00, 0x00, 0x00};

// A file that cannot be opened gives an empty vector, which ReadWav and ParseVgm turn into an
// empty result rather than a crash.
std::vector<uint8_t> ReadFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// The temporary stream closes at the end of the statement, so the file is complete before the tool
// opens it. An existing file is replaced, which lets a loop reuse one name.
void WriteFile(const std::string& p, const std::vector<uint8_t>& b) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<long>(b.size()));
}
// The caller makes sure that four bytes exist at the offset. The top byte is widened to unsigned
// first because a byte of 80h or more shifted left by 24 does not fit an int.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

struct Wav {
  uint32_t rate = 0;
  std::vector<int16_t> samples;
};
// Expects a plain 44-byte header with the rate at 24 and the data length at 40, then 16-bit mono
// samples. A shorter file leaves rate 0 and no samples, so the callers' checks fail instead of
// reading past the end.
Wav ReadWav(const std::string& p) {
  const std::vector<uint8_t> b = ReadFile(p);
  Wav w;
  if (b.size() < 44) return w;
  w.rate = Le32(b, 24);
  const uint32_t data = Le32(b, 40);
  // Bounded by both the length in the header and the real end of the file, so a header that
  // promises too much cannot cause an overrun. A data length of 4 gives the samples at 44 and 46.
  for (size_t i = 44; i + 1 < 44 + size_t{data} && i + 1 < b.size(); i += 2) {
    w.samples.push_back(static_cast<int16_t>(b[i] | b[i + 1] << 8));
  }
  return w;
}

struct ToolRun {
  int code;
  std::string out, err;
};
// Runs the tool inside the test process and keeps its two output streams apart, so a test can
// check the error text alone.
ToolRun KoltPlay(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = play::RunKoltPlay(args, out, err, {});
  return {code, out.str(), err.str()};
}

// The sample at which tick k (1, 2, ...) runs, the first row playing on tick 1.
uint64_t TickSample(uint64_t k) { return TickedSound::TickSample(k); }

// Root mean square over from up to but not including to; the vector must hold at least to samples.
// Squares are summed as doubles, since long loud ranges would overflow an int. An empty range
// gives 0 without dividing.
double Rms(const std::vector<int16_t>& s, uint64_t from, uint64_t to) {
  double sum = 0;
  for (uint64_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0;
}

// Pattern 0: a held note for 8 rows; pattern 1: silence for 4; 4 ticks a
// row. One pass is 12 rows, 48 ticks; the loop tick is tick 49.
ModuleBuilder SoundThenSilence(std::initializer_list<uint8_t> orders) {
  // Arguments of Cell are pattern, row, channel, note and effect. Effect F3h sets 4 ticks a row,
  // and 01h ends the pattern after its row: row 7 leaves 8 rows of pattern 0, row 3 leaves 4 of
  // pattern 1. The effects sit on channel 1, apart from the note on channel 0 and its key-off,
  // 7Fh.
  ModuleBuilder m(2);
  m.Instrument(0, kOrgan).Orders(orders);
  m.Cell(0, 0, 0, Note(4, 9)).Cell(0, 0, 1, 0, 0xF3).Cell(0, 7, 1, 0, 0x01);
  m.Cell(1, 0, 0, 0x7F).Cell(1, 3, 1, 0, 0x01);
  return m;
}
// Must agree with the F3h effect in SoundThenSilence. After r rows the next one starts on tick r *
// 4 + 1, so order 1 of the list 0, 1 starts on tick 33.
constexpr uint64_t kRowTicks = 4;

TEST(KoltPlayTest, WavLengthAndLoudnessFollowTheOrderList) {
  TempDir dir;
  struct Case {
    const char* name;
    std::initializer_list<uint8_t> orders;
    // Rows played before the list first goes back: 8 for each order that plays pattern 0 and 4 for
    // pattern 1, so 0, 0, 1 makes 20.
    uint64_t passRows;
  } const kCases[] = {
      {"end of list", {0, 1, 0xFF}, 12},
      {"loop to order 1", {0, 1, 0x81}, 12},
      {"two sounding orders", {0, 0, 1, 0xFF}, 20},
  };
  for (const Case& k : kCases) {
    WriteFile(dir / "m.hsc", SoundThenSilence(k.orders).bytes());
    const ToolRun r = KoltPlay({"--wav", dir / "m.wav", "--once", dir / "m.hsc"});
    ASSERT_EQ(r.code, 0) << k.name << ": " << r.err;
    const Wav w = ReadWav(dir / "m.wav");
    EXPECT_EQ(w.rate, kRate);
    // Ends exactly where the tick that would go back runs.
    ASSERT_EQ(w.samples.size(), TickSample(k.passRows * kRowTicks + 1)) << k.name;
    // Loud while order 0's note holds, silent once pattern 1 keys it off.
    const uint64_t soundEnd = TickSample((k.passRows - 4) * kRowTicks + 1);
    EXPECT_GT(Rms(w.samples, TickSample(1), soundEnd), 1000) << k.name;
    // Starts 2,485 samples, a twentieth of a second, after the key-off, so the release of the note
    // has died away before silence is demanded.
    EXPECT_LT(Rms(w.samples, soundEnd + kRate / 20, w.samples.size()), 1) << k.name;
  }
  // Without --once a WAV is one pass too; --seconds plays on past the loop.
  ASSERT_EQ(KoltPlay({"--wav", dir / "a.wav", dir / "m.hsc"}).code, 0);
  // The loop leaves its last case on disk, so both files hold the 20-row pass of orders 0, 0, 1.
  // The lines below count on that too.
  EXPECT_EQ(ReadWav(dir / "a.wav").samples, ReadWav(dir / "m.wav").samples);
  ASSERT_EQ(KoltPlay({"--wav", dir / "s.wav", "--seconds", "5.5", dir / "m.hsc"}).code, 0);
  const Wav s = ReadWav(dir / "s.wav");
  EXPECT_EQ(s.samples.size(), static_cast<size_t>(std::llround(5.5 * kRate)));
  // The length of one pass, from tick 1 to tick 81. Added to the start of tick 1 it lands where
  // order 0 strikes its note again.
  const uint64_t pass = TickSample(20 * kRowTicks + 1) - TickSample(1);
  EXPECT_GT(Rms(s.samples, TickSample(1) + pass, TickSample(1) + pass + kRate / 4), 1000)
      << "the second pass sounds";
}

TEST(KoltPlayTest, RateResamplesTheWav) {
  TempDir dir;
  WriteFile(dir / "m.hsc", SoundThenSilence({0, 1}).bytes());
  ASSERT_EQ(KoltPlay({"--wav", dir / "r.wav", "--rate", "22050", "--seconds", "2", dir / "m.hsc"}).code, 0);
  const Wav w = ReadWav(dir / "r.wav");
  EXPECT_EQ(w.rate, 22050u);
  EXPECT_NEAR(static_cast<double>(w.samples.size()), 44100, 64);
  // A of block 4 is F-number 611: 611 * 49716 / 2^16 = 463.5 Hz, about 927
  // sign changes a second at any rate.
  int crossings = 0;
  // Covers the second and third quarters of the first second, samples 5,513 to 16,535, while the
  // note is held. That is half a second, so 927 changes a second become 463.5 here; the match with
  // the pitch in Hz is only because a wave changes sign twice a cycle.
  for (size_t i = 22050 / 4 + 1; i < 22050 / 4 * 3; ++i)
    crossings += (w.samples[i - 1] < 0) != (w.samples[i] < 0);
  EXPECT_NEAR(crossings, 463.5, 4);
}

// Two lengths are tried at each rate because a resampling error that rounds away in one second can
// show after seven.
TEST(KoltPlayTest, RenderOfNSecondsIsExactlyNTimesTheRate) {
  TempDir dir;
  WriteFile(dir / "m.hsc", SoundThenSilence({0, 1}).bytes());
  for (const char* rate : {"44100", "48000"}) {
    for (const char* seconds : {"1", "7"}) {
      ASSERT_EQ(KoltPlay({"--wav", dir / "r.wav", "--rate", rate, "--seconds", seconds, dir / "m.hsc"}).code,
                0);
      EXPECT_EQ(ReadWav(dir / "r.wav").samples.size(), std::stoul(rate) * std::stoul(seconds))
          << rate << " Hz, " << seconds << " s";
    }
  }
}

struct VgmWrite {
  uint8_t reg, value;
  uint64_t at;    // in 44,100 Hz samples
  size_t offset;  // of its command in the file
};
// The waited field is the running clock while the stream is parsed, and the length of the whole
// stream once it ends.
struct Vgm {
  std::vector<uint8_t> file;
  std::vector<VgmWrite> writes;
  uint64_t waited = 0;
  bool ended = false;
  bool unknown = false;
};
// Walks the command stream from the data offset and stamps each chip write with the waits summed
// so far. It stops at the end command, so the caller must check ended and unknown before trusting
// the totals.
Vgm ParseVgm(const std::string& p) {
  Vgm v;
  v.file = ReadFile(p);
  const std::vector<uint8_t>& b = v.file;
  if (b.size() < 0x80) return v;
  // Offsets in a VGM header count from their own field: 4Ch stored at 34h means that data starts
  // at 80h.
  size_t i = 0x34 + Le32(b, 0x34);
  while (i < b.size() && !v.ended) {
    const uint8_t c = b[i];
    // A command whose operands run past the end of the file matches no branch and ends up as
    // unknown, so a cut stream is noticed.
    if (c == 0x5A && i + 2 < b.size()) {
      v.writes.push_back({b[i + 1], b[i + 2], v.waited, i});
      i += 3;
    } else if (c == 0x61 && i + 2 < b.size()) {
      v.waited += b[i + 1] | b[i + 2] << 8;
      i += 3;
    } else if (c == 0x62 || c == 0x63) {
      // One frame at 60 Hz is 44,100 / 60 = 735 samples, and at 50 Hz it is 882.
      v.waited += c == 0x62 ? 735 : 882;
      ++i;
    } else if (c >= 0x70 && c <= 0x7F) {
      // The low four bits hold the wait less one: 70h waits 1 sample and 7Fh waits 16.
      v.waited += c - 0x70 + 1u;
      ++i;
    } else if (c == 0x66) {
      v.ended = true;
      ++i;
    } else {
      // The length of an unknown command is not known either, so nothing after it can be parsed.
      v.unknown = true;
      break;
    }
  }
  return v;
}

// Rounds to the nearest sample: 10,000 becomes 8,870.38 and so 8,870, while 20,000 becomes
// 17,740.77 and so 17,741. Converting absolute positions, not single waits, keeps rounding errors
// from adding up.
uint64_t ToVgm(uint64_t sample) { return (sample * 44100 + kRate / 2) / kRate; }

TEST(KoltPlayTest, VgmHoldsTheRegisterStreamAtItsSamplesWithTheLoopPoint) {
  TempDir dir;
  // Order 0 plays once and the loop holds order 1 alone, so the loop point differs from the start
  // of the stream.
  const ModuleBuilder m = SoundThenSilence({0, 1, 0x81});
  WriteFile(dir / "m.hsc", m.bytes());
  ASSERT_EQ(KoltPlay({"--vgm", dir / "m.vgm", dir / "m.hsc"}).code, 0);
  const Vgm v = ParseVgm(dir / "m.vgm");
  const std::vector<uint8_t>& f = v.file;
  ASSERT_GE(f.size(), 0x80u);
  EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "Vgm ");
  EXPECT_EQ(Le32(f, 0x04), f.size() - 4);
  EXPECT_EQ(Le32(f, 0x08), 0x151u);
  EXPECT_EQ(Le32(f, 0x34), 0x80u - 0x34);
  EXPECT_EQ(Le32(f, 0x50), 3579545u) << "YM3812 clock";
  for (size_t at : {0x0Cu, 0x10u, 0x2Cu, 0x30u, 0x54u, 0x58u, 0x5Cu})
    EXPECT_EQ(Le32(f, at), 0u) << "no other chip";
  EXPECT_FALSE(v.unknown);
  EXPECT_TRUE(v.ended);

  // The total is one pass: up to the tick that goes back to order 1.
  const uint64_t total = ToVgm(TickSample(12 * kRowTicks + 1));
  EXPECT_EQ(Le32(f, 0x18), total);
  EXPECT_EQ(v.waited, total);

  // The same writes as the player makes, tick by tick, at their samples.
  std::vector<VgmWrite> expected;
  uint8_t index = 0;
  uint64_t tick = 0;
  // The callback reads tick by reference, so the loop below must use that same variable as its
  // counter. Writes made by Play come while tick is 0 and are stamped with time 0.
  HscPlayer player([&](uint16_t port, uint8_t value) {
    if (port == 0x388) index = value;
    if (port == 0x389) expected.push_back({index, value, tick ? ToVgm(TickSample(tick)) : 0, 0});
  });
  player.Play(m.data(), m.size());
  // Stops at tick 48: tick 49 is the one that goes back to order 1, and its writes lie outside the
  // pass.
  for (tick = 1; tick <= 12 * kRowTicks; ++tick) player.Tick();
  // Equal counts are asserted first so that the loop can index both lists. Fields are compared one
  // by one because the expected writes have no file offset.
  ASSERT_EQ(v.writes.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(v.writes[i].reg, expected[i].reg) << i;
    ASSERT_EQ(v.writes[i].value, expected[i].value) << i;
    ASSERT_EQ(v.writes[i].at, expected[i].at) << i;
  }

  // The loop begins with order 1's first row: its key-off on channel 0.
  const uint64_t loopAt = ToVgm(TickSample(8 * kRowTicks + 1));
  ASSERT_NE(Le32(f, 0x1C), 0u);
  const size_t loopOffset = 0x1C + Le32(f, 0x1C);
  EXPECT_EQ(Le32(f, 0x20), total - loopAt);
  // The writes are in file order, so the first one at or after the loop offset is the first that a
  // repeat plays. The offsets must then be equal: a loop point on a wait would delay every repeat.
  const auto first = std::find_if(v.writes.begin(), v.writes.end(),
                                  [&](const VgmWrite& w) { return w.offset >= loopOffset; });
  ASSERT_NE(first, v.writes.end());
  EXPECT_EQ(first->offset, loopOffset) << "the loop starts on a write";
  EXPECT_EQ(first->at, loopAt);
  EXPECT_EQ(first->reg, 0xB0);
  // Bit 20h of register B0h is the key-on bit of channel 0; it is clear because order 1 opens with
  // the key-off.
  EXPECT_EQ(first->value & 0x20, 0);
}

// If a key-off and the next key-on took effect with no sample between them, the chip would never
// see the key released and the note would run on.
TEST(KoltPlayTest, VgmWaitsASampleAfterEachKeyOffSoTheNoteStrikesAgain) {
  TempDir dir;
  play::VgmWriter w(kRate);
  const uint64_t s1 = 10000, s2 = 20000;
  w.Write(0xB0, 0x31, 0);   // key-on
  w.Write(0xB0, 0x11, s1);  // key-off ...
  w.Write(0xA0, 0x6B, s1);  // ... and the next note in the same sample
  w.Write(0xB0, 0x31, s1);
  w.Write(0xBD, 0x30, s1);  // a drum struck ...
  w.Write(0xBD, 0x20, s1);  // ... and released
  w.Write(0xBD, 0x30, s1);
  w.Write(0xB1, 0x11, s2);  // a key-off of a note never on waits for nothing
  w.Write(0xA1, 0x00, s2);
  const std::vector<uint8_t> file = w.Finish(s2 + 100);
  std::ofstream(dir / "k.vgm", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  const Vgm v = ParseVgm(dir / "k.vgm");
  ASSERT_EQ(v.writes.size(), 9u);
  const uint64_t t1 = ToVgm(s1), t2 = ToVgm(s2);
  // With t1 = 8,870 the key-off stays there and the next four writes move to 8,871. The last of
  // those releases the drum, which pushes the new stroke to 8,872. The writes at t2 are back on
  // their own times.
  const uint64_t kAt[] = {0, t1, t1 + 1, t1 + 1, t1 + 1, t1 + 1, t1 + 2, t2, t2};
  for (size_t i = 0; i < v.writes.size(); ++i) EXPECT_EQ(v.writes[i].at, kAt[i]) << "write " << i;
  // The added samples come out of the waits that follow, so the total is still 20,100 converted,
  // 17,829.
  EXPECT_EQ(v.waited, ToVgm(s2 + 100)) << "later writes keep their own times";
}

TEST(KoltPlayTest, EmbeddedTunesRenderAsTheProgramPlaysThem) {
  TempDir dir;
  const struct {
    const char* name;
    const MusicTune& tune;
  } kTunes[] = {{"intro", IntroTune}, {"menu", MenuTune}, {"alternate", AlternateTune}};
  for (const auto& t : kTunes) {
    const std::string tool = dir / (std::string(t.name) + "-tool.wav");
    ASSERT_EQ(KoltPlay({"--tune", t.name, "--wav", tool, "--seconds", "6"}).code, 0) << t.name;

    // The program's own path: its music call and the WAV recorder on the
    // model clock.
    const std::string program = dir / (std::string(t.name) + "-program.wav");
    Machine m;
    auto audio = MakeAudioOutput("wav:" + program, true);
    // The recorder starts before the tune so that it catches the first sample, and stops before
    // the file is read so that the WAV is finished.
    audio->Start(m);
    PlayTune(m, t.tune);
    m.AdvanceTo_us(6000000);
    audio->Stop();
    const std::vector<uint8_t> a = ReadFile(tool), b = ReadFile(program);
    // A 44-byte header and 6 seconds of two-byte samples: 596,636 bytes. The length check shows
    // that the comparison below is not between two empty files.
    EXPECT_EQ(a.size(), 44u + 2u * 6 * kRate) << t.name;
    EXPECT_TRUE(a == b) << t.name;
  }
}

TEST(KoltPlayTest, InfoListsInstrumentsInUseOrdersAndPatterns) {
  TempDir dir;
  ModuleBuilder m = SoundThenSilence({0, 1, 0x81});
  // Channel 4 selects instrument 11 on row 1 and plays it on row 2. The tool numbers instruments
  // from 1, so 0 and 11 are listed as 1 and 12.
  m.Instrument(11, kOrgan).Cell(1, 1, 4, 0x80, 11).Cell(1, 2, 4, Note(3, 0));
  WriteFile(dir / "m.hsc", m.bytes());
  const ToolRun r = KoltPlay({"--info", dir / "m.hsc"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("2 patterns"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("order list: 0 1, then order 1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("back to order 1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("instruments in use (2)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n   1  21 21 00 3F F0 F0 0F 0F 00 00 00  +0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  12  21 21"), std::string::npos) << r.out;
}

TEST(KoltPlayTest, ErrorsAreOneLineNamingTheFileAndTheReason) {
  TempDir dir;
  const ModuleBuilder ok = SoundThenSilence({0, 1});
  WriteFile(dir / "ok.hsc", ok.bytes());
  // One byte short of where the patterns begin; the other file is one byte over the largest module
  // allowed. Both sit right at the limits.
  WriteFile(dir / "short.hsc", std::vector<uint8_t>(HscPlayer::kPatternOffset - 1));
  WriteFile(dir / "long.hsc", std::vector<uint8_t>(HscPlayer::kMaxModuleBytes + 1));
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } const kCases[] = {
      {{}, "give one module file"},
      {{dir / "ok.hsc", dir / "ok.hsc"}, "one module at a time"},
      {{"--once", "--seconds", "3", dir / "ok.hsc"}, "exclude each other"},
      {{"--rate", "22050", dir / "ok.hsc"}, "--rate goes with --wav"},
      {{"--seconds", "-1", dir / "ok.hsc"}, "--seconds wants"},
      {{"--wav"}, "--wav needs a value"},
      {{"--loud", dir / "ok.hsc"}, "unknown option --loud"},
      {{"--tune", "outro"}, "no tune \"outro\""},
      {{dir / "none.hsc"}, "none.hsc: cannot read: No such file"},
      {{dir / "short.hsc"}, "short.hsc: not an HSC module: 1,586 bytes, too short"},
      {{dir / "long.hsc"}, "long.hsc: not an HSC module: 59,188 bytes, more than the 59,187"},
      {{"--wav", dir / "ok.hsc", dir / "ok.hsc"}, "is the module itself"},
  };
  for (const Case& k : kCases) {
    const ToolRun r = KoltPlay(k.args);
    EXPECT_EQ(r.code, 2) << k.says;
    EXPECT_NE(r.err.find(k.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // Searching backwards from position 0 can match only at the start, so this is a test of the
    // prefix.
    EXPECT_EQ(r.err.rfind("kolt-play: ", 0), 0u) << r.err;
  }
  // The last case names the module as its own output. The refusal has to come before the output is
  // opened, since opening it for writing would empty the module.
  EXPECT_EQ(ReadFile(dir / "ok.hsc"), ok.bytes()) << "the module was not overwritten";
}

TEST(KoltPlayTest, ATruncatedModulePlaysAsFarAsItGoesWithAWarning) {
  TempDir dir;
  ModuleBuilder m = SoundThenSilence({0, 1});
  std::vector<uint8_t> cut = m.bytes();
  // Pattern 0 stays whole, but the cut removes row 3 of pattern 1 with the effect that would end
  // it.
  cut.resize(HscPlayer::kPatternOffset + HscPlayer::kPatternBytes +
             2 * HscPlayer::kRowBytes);  // 2 rows of pattern 1
  WriteFile(dir / "cut.hsc", cut);
  const ToolRun r = KoltPlay({"--wav", dir / "cut.wav", dir / "cut.hsc"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.err.find("warning: " + (dir / "cut.hsc") + ": cut short: order 1 plays pattern 1"),
            std::string::npos)
      << r.err;
  // 8 rows and the 2 that remain make 40 ticks, so the file ends where tick 41 would run.
  EXPECT_EQ(ReadWav(dir / "cut.wav").samples.size(), TickSample(10 * kRowTicks + 1));
}

TEST(KoltPlayTest, TheCommandRunsAsAProgram) {
  const std::string info = std::string(KOLT_PLAY_EXE) + " --info --tune menu 2>&1";
  FILE* p = popen(info.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  // The pipe is read to its end before it is closed, so the tool is not cut off while still
  // writing. The status needs WEXITSTATUS because the exit code sits in its higher byte.
  EXPECT_EQ(WEXITSTATUS(pclose(p)), 0);
  EXPECT_NE(out.find("menu tune: 14260 bytes, 11 patterns"), std::string::npos) << out;

  const int code = std::system((std::string(KOLT_PLAY_EXE) + " /nonexistent.hsc 2>/dev/null").c_str());
  EXPECT_EQ(WEXITSTATUS(code), 2);
}

// Live play on SDL's stand-in driver: the tool plays until the order list
// ends (--once) or until Ctrl-C.
TEST(KoltPlayTest, LivePlayEndsWithTheOrderListOrCtrlC) {
  TempDir dir;
  ModuleBuilder m(1);
  // F0h sets one tick a row and the pattern ends after row 2, so the whole tune lasts 3 ticks and
  // the test, which plays in real time, stays short.
  m.Instrument(0, kOrgan).Orders({0}).Cell(0, 0, 0, Note(4, 0)).Cell(0, 0, 1, 0, 0xF0).Cell(0, 2, 1, 0, 0x01);
  WriteFile(dir / "short.hsc", m.bytes());
  const std::string exe = std::string("SDL_AUDIODRIVER=dummy ") + KOLT_PLAY_EXE;
  EXPECT_EQ(WEXITSTATUS(std::system((exe + " --once " + (dir / "short.hsc") + " >/dev/null").c_str())), 0);
  // Interrupted while looping for ever: a clean end.
  const int code = std::system(("SDL_AUDIODRIVER=dummy timeout --preserve-status -s INT 1 " +
                                std::string(KOLT_PLAY_EXE) + " --tune menu >/dev/null")
                                   .c_str());
  // With --preserve-status, timeout passes on the tool's own exit code instead of 124. Zero
  // therefore means that the tool caught the interrupt and left by itself; death by the signal
  // would give another code.
  EXPECT_EQ(WEXITSTATUS(code), 0);
}

}  // namespace

}  // namespace kolt
