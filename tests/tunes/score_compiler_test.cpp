/*
 * Score text goes into the compiler, and the tests compare the module bytes or the error text that
 * come out. Scores meant to succeed go through Compile, which fails the test on an error and hands
 * back the bytes; pattern cells are then read with At, and instruments and the order list straight
 * from their offsets. Scores meant to fail call CompileScore directly, because there the errors
 * are the result.
 */
#include "tools/scorec/score_compiler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kolt {

namespace {

using scorec::CompileScore;
using scorec::kOrderOffset;
using scorec::kPatternBytes;
using scorec::kPatternOffset;

// A one-channel-instrument preamble most cases share.
const std::string kHead = R"(
instrument 1 lead fb=5 fm
  mod mult=2 tl=24 ar=15 dr=3 sl=4 rr=6 sus vib
  car mult=1 tl=6 ar=14 dr=2 sl=2 rr=5 wave=1 am ksr ksl=2
)";

// The two bytes a channel has in one row, in module order.
struct Cell {
  uint8_t note, effect;
};

// Patterns and rows count from 0, channels from 1. A row is 9 channels of 2 bytes, hence 18: row
// 3, channel 7 lies 3 * 18 + 6 * 2 = 66 bytes into its pattern. The index is unchecked, so callers
// first assert that the module is not empty.
Cell At(const std::vector<uint8_t>& m, int pattern, int row, int channel) {
  size_t at = kPatternOffset + static_cast<size_t>(pattern) * kPatternBytes + static_cast<size_t>(row) * 18 +
              static_cast<size_t>(channel - 1) * 2;
  return {m[at], m[at + 1]};
}

// An EXPECT does not stop the test, and ASSERT cannot be used in a function that returns a value.
// After an error the caller still gets whatever module there is.
std::vector<uint8_t> Compile(const std::string& text) {
  scorec::Compiled c = CompileScore(text, "t.score");
  EXPECT_TRUE(c.errors.empty()) << (c.errors.empty() ? "" : c.errors.front());
  return c.module;
}

TEST(ScoreCompiler, InstrumentBytesOrderListAndSize) {
  auto m = Compile(kHead + R"(
instrument 128 last add fine=9
  mod tl=63
  car mult=15 wave=3
pattern a
  1 c4:64
pattern b
  1 .:64
order a b a b
loop b
)");
  ASSERT_EQ(m.size(), scorec::ModuleSize(2));
  // The same size worked out by hand, to check ModuleSize itself: 128 instruments of 12 bytes, 51
  // order bytes, two patterns of 64 * 18 bytes and a closing byte, 3892 in all.
  ASSERT_EQ(m.size(), 1536u + 51 + 2 * 1152 + 1);
  // Carrier before modulator for 20h, 40h, 60h, 80h; then C0h, the carrier's
  // and the modulator's waveform, the fine-tune nibble.
  const std::vector<uint8_t> lead = {0x91, 0x62, 0x86, 0x18, 0xE2, 0xF3, 0x25, 0x46, 0x0A, 0x01, 0x00, 0x00};
  // Flags share a byte with the multiplier: am, ksr and mult=1 make 0x91. ksl=2 sits above tl=6 as
  // 0x86, ar=14 and dr=2 are the nibbles of 0xE2, and fb=5 is shifted up one bit to 0x0A, leaving
  // the lowest bit for fm or add.
  EXPECT_EQ(std::vector<uint8_t>(m.begin(), m.begin() + 12), lead);
  const std::vector<uint8_t> last = {0x0F, 0x00, 0x00, 0x3F, 0, 0, 0, 0, 0x01, 0x03, 0x00, 0x90};
  // Instrument numbers start at 1, so 128 fills the last slot, at byte 127 * 12. The 0x01 is add,
  // and fine=9 goes into the high nibble.
  EXPECT_EQ(std::vector<uint8_t>(m.begin() + 127 * 12, m.begin() + 128 * 12), last);
  EXPECT_EQ(m[12], 0) << "instruments not given stay zero";
  // Patterns by definition, the jump to b's first place, then end markers.
  const std::vector<uint8_t> order = {0, 1, 0, 1, 0x81, 0xFF};
  // The jump is 0x80 plus an index into this list: b first stands at index 1, giving 0x81.
  EXPECT_EQ(std::vector<uint8_t>(m.begin() + kOrderOffset, m.begin() + kOrderOffset + 6), order);
  // The last of the 51 order bytes; the unused tail is filled with the end marker.
  EXPECT_EQ(m[kOrderOffset + 50], 0xFF);
  EXPECT_EQ(m.back(), 0);
}

// The byte is 12 * octave + semitone, so a4 is 48 + 9 = 57. Accidentals may cross an octave: cb4
// is 47 and b#3 is 48. c0 would come to 0, the value of an empty cell, and the range starts at
// c#0.
TEST(ScoreCompiler, NoteNamesAreConcertPitchNumbers) {
  struct {
    const char* note;
    uint8_t byte;
  } const kCases[] = {{"c#0", 1},  {"d0", 2},   {"b0", 11},  {"c1", 12},  {"c4", 48}, {"a4", 57},
                      {"bb2", 34}, {"a#2", 34}, {"cb4", 47}, {"b#3", 48}, {"g7", 91}, {"c8", 96}};
  for (const auto& c : kCases) {
    auto m = Compile(kHead + "pattern a\n  1 " + c.note + ":64\norder a\n");
    ASSERT_FALSE(m.empty()) << c.note;
    EXPECT_EQ(At(m, 0, 0, 1).note, c.byte) << c.note;
  }
}

TEST(ScoreCompiler, TokensBecomeCells) {
  // Channel 1 must add up to 64 rows: 7 up to d4/A7, 8 for riff+2, 5 for the chord, 8 for riff~3
  // and 36 rests. The chord repeats its notes one per row until its length is used up. The echo
  // begins with 3 empty rows yet keeps riff's length of 8. In channel 2, ^:2 writes the key off
  // only in its first row.
  auto m = Compile(kHead + R"(
instrument 2 other
  mod tl=1
  car tl=2
phrase up c4 e4
phrase riff [up g4:2]*2
pattern a
  1 c4:3 ^ . @other d4/A7 riff+2 {c4 e4 g4}:5 riff~3 .:36
  2 e4 . ^:2 [f4 g4]*2+12 .:56
order a
)");
  ASSERT_FALSE(m.empty());
  struct {
    int row, channel;
    uint8_t note, effect;
  } const kCases[] = {
      {0, 1, 48, 0},    {1, 1, 0, 0},    {2, 1, 0, 0},                   // c4:3 holds two rows
      {3, 1, 0x7F, 0},  {4, 1, 0, 0},                                    // key off, nothing
      {5, 1, 0x80, 1},                                                   // instrument 2 is stored as 1
      {6, 1, 50, 0xA7},                                                  // a note with its effect
      {7, 1, 50, 0},    {8, 1, 54, 0},   {9, 1, 57, 0},  {10, 1, 0, 0},  // riff+2
      {11, 1, 50, 0},   {12, 1, 54, 0},  {13, 1, 57, 0}, {14, 1, 0, 0},  {15, 1, 48, 0},
      {16, 1, 52, 0},   {17, 1, 55, 0},  {18, 1, 48, 0}, {19, 1, 52, 0},                  // chord
      {20, 1, 0, 0},    {22, 1, 0, 0},   {23, 1, 48, 0}, {24, 1, 52, 0}, {25, 1, 55, 0},  // echo
      {26, 1, 0, 0},    {27, 1, 48, 0},  {28, 1, 0, 0},  // its last 3 rows cut
      {0, 2, 52, 0},    {2, 2, 0x7F, 0}, {3, 2, 0, 0},   {4, 2, 65, 0},  {5, 2, 67, 0},
      {6, 2, 65, 0},    {7, 2, 67, 0},   {8, 2, 0, 0},   {0, 3, 0, 0},
  };
  for (const auto& c : kCases) {
    Cell got = At(m, 0, c.row, c.channel);
    EXPECT_EQ(got.note, c.note) << "row " << c.row << " channel " << c.channel;
    EXPECT_EQ(got.effect, c.effect) << "row " << c.row << " channel " << c.channel;
  }
}

TEST(ScoreCompiler, SpeedGoesIntoAFreeEffectOfEveryPattern) {
  auto m = Compile(kHead + R"(
groove 3 2
pattern a speed=4
  9 c4/A1 .:63
pattern b
  1 .:64
  9 c4/F5 c4/A1 .:62
order a b
)");
  ASSERT_FALSE(m.empty());
  // speed= overrides the tune's groove: one F3 in row 0, away from the busy
  // channel 9 cell, and nothing later.
  EXPECT_EQ(At(m, 0, 0, 9).effect, 0xA1);
  // The digit is one less than the ticks, so speed=4 becomes F3.
  EXPECT_EQ(At(m, 0, 0, 8).effect, 0xF3);
  EXPECT_EQ(At(m, 0, 1, 9).effect, 0);
  // The groove alternates 3 and 2 ticks; a row that sets its own speed keeps it.
  EXPECT_EQ(At(m, 1, 0, 9).effect, 0xF5);
  // The F5 on channel 9 already sets this row's speed, so no second one is added.
  EXPECT_EQ(At(m, 1, 0, 8).effect, 0);
  // Odd rows last 2 ticks, hence F1. It goes to channel 8 because channel 9 has A1 here.
  EXPECT_EQ(At(m, 1, 1, 8).effect, 0xF1);
  // Even rows last 3 ticks, hence F2, and channel 9 is free again.
  EXPECT_EQ(At(m, 1, 2, 9).effect, 0xF2);
  EXPECT_EQ(At(m, 1, 63, 9).effect, 0xF1);
}

TEST(ScoreCompiler, RhythmModeIsOnBeforeTheDrumChannelsSetPitches) {
  const std::string drums = "rhythm\n" + kHead;
  struct {
    const char* channels;  // the first pattern's channel lines
    uint8_t strike;        // what channels 1-6 strike in row 0
  } const kCases[] = {
      {"  7 c2 .:63\n  8 g3!sd .:63\n", 0x52},  // a drum the row strikes anyway
      {"  7 c2 .:63\n  8 g3 .:63\n", 0x53},     // the tom-tom while channel 9 has no pitch
      {"  9 c5 .:63\n", 0x51},                  // else the bass drum
  };
  for (const auto& c : kCases) {
    auto m = Compile(drums + "pattern a\n" + c.channels + "order a\n");
    ASSERT_FALSE(m.empty()) << c.channels;
    // Channel 6 comes just before the drum channels 7 to 9 in the row's bytes, so a strike here
    // precedes any pitch they set.
    EXPECT_EQ(At(m, 0, 0, 6).effect, c.strike) << c.channels;
  }
  // A drum takes a row by its bare name or rides on a note after '!', and its code goes into the
  // effect byte. The rows are 1 + 2 + 1 + 60 = 64, and hh:2 strikes only in the first of its two.
  auto m = Compile(drums + "pattern a\n  7 bd hh:2 c2!cy tt*60\norder a\n");
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(At(m, 0, 0, 7).effect, 0x51);
  EXPECT_EQ(At(m, 0, 1, 7).effect, 0x55);
  EXPECT_EQ(At(m, 0, 2, 7).effect, 0);
  EXPECT_EQ(At(m, 0, 3, 7).note, 24);
  EXPECT_EQ(At(m, 0, 3, 7).effect, 0x54);
  EXPECT_EQ(At(m, 0, 4, 7).effect, 0x53);
}

// Among the cases, two phrases that play each other must end in an error, and so must the nested
// repeats, which would come to 4000 * 4000 * 4000 rows if expanded in full.
TEST(ScoreCompiler, ErrorsNameFileAndLine) {
  struct {
    const char* body;  // after the shared head, whose last line is 4
    const char* error;
  } const kCases[] = {
      {"pattern a\n  1 c4:60\norder a\n", "t.score:6: pattern a, channel 1 has 60 rows"},
      {"pattern a\n  1 c9:64\norder a\n", "t.score:6: note c9 is outside c#0..c8"},
      {"phrase p c8 .\npattern a\n  1 p+1 .:62\norder a\n", "t.score:5: note c8 transposed by 1 to c#8"},
      {"pattern a\n  1 c4:3 | .:61\norder a\n", "t.score:6: bar line after 3 rows"},
      {"pattern a\n  1 nothing .:63\norder a\n", "t.score:6: no phrase named \"nothing\""},
      {"pattern a\n  1 @nobody .:63\norder a\n", "t.score:6: no instrument named \"nobody\""},
      {"phrase p q\nphrase q p\npattern a\n  1 p .:63\norder a\n", "plays itself"},
      {"pattern a\n  1 [c4 .:63\norder a\n", "t.score:6: '[' without its ']'"},
      {"pattern a\n  1 [[c4*4000]*4000]*4000\norder a\n", "channel 1 runs past 1024 rows"},
      {"pattern a\n  1 c4 ] .:62\norder a\n", "t.score:6: unexpected ']'"},
      {"pattern a\n  1 c4/G0 .:63\norder a\n", "an effect is '/' and two hex digits"},
      {"pattern a\n  1 c4+2 .:63\norder a\n", "only phrases, groups and chords transpose"},
      {"pattern a\n  1 bd .:63\norder a\n", "drums play in rhythm mode"},
      {"pattern a\n  1 c4!xx .:63\norder a\n", "'!' wants a drum"},
      {"pattern a\n  0 .:64\norder a\n", "t.score:6: channel 0 is out of range (1..9)"},
      {"instrument 1 again\n  mod tl=1\n  car tl=1\npattern a\n  1 .:64\norder a\n",
       "t.score:5: instrument number 1 used twice"},
      {"instrument 2 x fb=8\n", "t.score:5: fb 8 is out of range (0..7)"},
      {"instrument 2 y\n  mod tll=3\n", "t.score:6: operator value \"tll\" unknown"},
      {"instrument 2 z\n  mod tl=3\npattern a\n  1 .:64\norder a\n", "wants both a mod and a car line"},
      {"phrase a4 c4\n", "t.score:5: phrase name \"a4\" reads as a note"},
      {"phrase order c4\n", "t.score:5: phrase name \"order\" is a keyword"},
      {"pattern a\n  1 .:64\npattern b\n  1 .:64\norder a\n",
       "t.score:7: pattern b is not in the order list"},
      {"pattern a\n  1 .:64\norder a c\n", "t.score:7: no pattern named \"c\""},
      {"pattern a\n  1 .:64\norder a\nloop z\n", "t.score:8: loop target \"z\" is not in the order list"},
      {"patterns 2\npattern a\n  1 .:64\norder a\n",
       "t.score:5: the score promises 2 patterns and defines 1"},
      {"groove 3 2 2\n", "a groove cycle must divide the 64 rows"},
      {"pattern a\n  1 .:64\n  2 .:64\n  3 .:64\n  4 .:64\n  5 .:64\n  6 .:64\n  7 .:64\n  8 .:64\n"
       "  9 .:64\norder a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a "
       "a a a a a a a a a a\nloop a\n",
       "t.score:15: the order list holds 50 entries besides the loop"},
      {"stray words\n", "t.score:5: in an instrument a line starts with mod or car"},
      {"patterns 1\nstray words\n", "t.score:6: \"stray\" outside any block"},
  };
  for (const auto& c : kCases) {
    scorec::Compiled r = CompileScore(kHead + c.body, "t.score");
    // One error is enough to withhold the whole module.
    EXPECT_TRUE(r.module.empty()) << c.body;
    ASSERT_FALSE(r.errors.empty()) << c.body;
    // Only the first error is compared, and only for containing the expected text, so what follows
    // it may vary.
    EXPECT_NE(r.errors.front().find(c.error), std::string::npos) << "got: " << r.errors.front();
  }
}

TEST(ScoreCompiler, SpeedNeedsAFreeEffect) {
  std::string busy = kHead + "speed 3\npattern a\n";
  // Row 0 of all nine channels gets an effect, which leaves no cell for the speed.
  for (int ch = 1; ch <= 9; ++ch) busy += "  " + std::to_string(ch) + " c4/A1 .:63\n";
  scorec::Compiled r = CompileScore(busy + "order a\n", "t.score");
  ASSERT_FALSE(r.errors.empty());
  EXPECT_NE(r.errors.front().find("row 0: no channel has a free effect for the speed"), std::string::npos);
}

TEST(ScoreCompiler, CppSourceHoldsEveryByte) {
  std::string cpp = scorec::ModuleAsCpp({0x00, 0xAB, 0x7F}, "kSome", "x.score");
  EXPECT_NE(cpp.find("#include \"resources/embedded.h\""), std::string::npos);
  // Matched to the exact spacing: the array length follows from the byte count, the hex digits are
  // lower case, and a comma also follows the last byte.
  EXPECT_NE(cpp.find("const std::array<uint8_t, 3> kSome{\n    0x00, 0xab, 0x7f,\n};"), std::string::npos);
  EXPECT_NE(cpp.find("namespace kolt::embedded {"), std::string::npos);
}

}  // namespace

}  // namespace kolt
