// The module player on small handmade modules: the register writes of each
// cell and effect, the way through the order list, fade-out and stop, and
// modules that are cut short or make no sense.
#include "player/hsc_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/module_builder.h"

namespace kolt {

namespace {

using Writes = std::vector<WriteLog::Write>;

// Register offset of the modulator of channels 0 to 8; the carrier sits three higher. The offsets
// jump between groups of three: channel 3 has its modulator at 8 and its carrier at 11, so their
// levels are registers 0x48 and 0x4B.
constexpr uint8_t kModOffset[9] = {0, 1, 2, 8, 9, 10, 16, 17, 18};

// Distinct bytes per instrument, so a wrong one shows.
ModuleBuilder::Bytes Patch(int i) {
  // Bits 2 and 3 of the number move into the carrier level: instrument 12 gives 0xC0 >> 2 & 0x30 =
  // 0x30, so byte 2 is 0xB0. Byte 8 is masked with 0x0E to keep the connection bit clear, which
  // leaves these patches in FM, and byte 11 is 0, so notes keep their untuned F-numbers.
  const uint8_t b = static_cast<uint8_t>(i * 16);
  return {static_cast<uint8_t>(0x21 + i),
          static_cast<uint8_t>(0x01 + i),
          static_cast<uint8_t>(0x80 | (b >> 2 & 0x30)),
          0x4A,
          static_cast<uint8_t>(0xF0 + i),
          0xE2,
          0x07,
          0x15,
          static_cast<uint8_t>(i & 0x0E),
          0x01,
          0x02,
          0x00};
}

// Fixture with a three-pattern module, sixteen telling instruments and a player whose register
// writes land in a log. Tests add cells to mod, call Start, then step with Tick or NextRow and
// compare either the writes in order or the resulting register values.
class PlayerTest : public ::testing::Test {
 protected:
  PlayerTest() : mod(3), player(log.Writer()) {
    for (int i = 0; i < 16; ++i) mod.Instrument(i, Patch(i));
    mod.Orders({0, 1, 2});
  }

  // Takes the writes of Play out of the log, so that the first Tick returns nothing but its own. A
  // test that checks the starting writes has to call Play itself.
  void Start() {
    ASSERT_TRUE(player.Play(mod.data(), mod.size()));
    log.Take();
  }
  Writes Tick() {
    player.Tick();
    return log.Take();
  }
  // Ticks until the next row has played; returns the writes of that tick.
  Writes NextRow() {
    // The 64-tick limit turns a player that has stopped into a test failure instead of an endless
    // loop. Writes of ticks between two rows are taken and dropped here, so a test that cares
    // about them must use Tick.
    const uint64_t rows = player.RowsPlayed();
    for (int i = 0; i < 64 && player.RowsPlayed() == rows; ++i) {
      Writes w = Tick();
      if (player.RowsPlayed() != rows) return w;
    }
    ADD_FAILURE() << "no row played";
    return {};
  }
  // Last value written to a register. It stays readable after Take, which empties the list of
  // writes but not this image.
  uint8_t Reg(int reg) const { return log.regs[static_cast<size_t>(reg)]; }

  ModuleBuilder mod;
  // Must stay declared before player: members are built in declaration order, and the player's
  // constructor is handed log.Writer().
  WriteLog log;
  HscPlayer player;
};

// The format's key-scale level codes 01 and 11 are the chip's 11 and 01.
uint8_t ChipLevelByte(uint8_t moduleByte) {
  // Codes 0 and 2 mean the same on both sides and pass through. Example: 0x5F has code 1 and level
  // 0x1F and becomes 0xDF, 0xDF becomes 0x5F, and 0x9F stays as it is.
  const uint8_t code = moduleByte >> 6;
  const uint8_t chip = code == 1 ? 3 : code == 3 ? 1 : code;
  return static_cast<uint8_t>(chip << 6 | (moduleByte & 0x3F));
}

// Loading an instrument on a channel, levels as given (the instrument's own
// when nothing was cut).
Writes InstrumentWrites(int ch, const ModuleBuilder::Bytes& p, int carrierTl = -1, int modulatorTl = -1) {
  // The list is in the exact order the player must write, carrier before modulator, because
  // callers compare sequences. A level of -1 keeps the patch's own; another value replaces the low
  // six bits and leaves the key-scale bits, so 0xB0 cut to 0x3F is 0xBF. Byte 11 is absent since
  // the fine-tune goes into the F-number of a note.
  const uint8_t m = kModOffset[ch];
  const uint8_t c = static_cast<uint8_t>(m + 3);
  auto r = [](int base, int off) { return static_cast<uint8_t>(base + off); };
  const uint8_t cl = ChipLevelByte(p[2]), ml = ChipLevelByte(p[3]);
  const uint8_t cv = carrierTl < 0 ? cl : static_cast<uint8_t>((cl & 0xC0) | carrierTl);
  const uint8_t mv = modulatorTl < 0 ? ml : static_cast<uint8_t>((ml & 0xC0) | modulatorTl);
  return {{r(0x20, c), p[0]},  {r(0x20, m), p[1]}, {r(0x40, c), cv},   {r(0x40, m), mv},
          {r(0x60, c), p[4]},  {r(0x60, m), p[5]}, {r(0x80, c), p[6]}, {r(0x80, m), p[7]},
          {r(0xC0, ch), p[8]}, {r(0xE0, c), p[9]}, {r(0xE0, m), p[10]}};
}

// The run must appear unbroken and in order; other writes may come before or after it, but not in
// between.
bool Contains(const Writes& all, const Writes& run) {
  return std::search(all.begin(), all.end(), run.begin(), run.end()) != all.end();
}

TEST_F(PlayerTest, StartEnablesWaveformsAndLoadsInstrumentsOneToNineOnTheChannels) {
  // Start would throw away the writes this test is about, so Play is called directly.
  ASSERT_TRUE(player.Play(mod.data(), mod.size()));
  const Writes w = log.Take();
  EXPECT_TRUE(Contains(w, {{0x01, 0x20}}));
  EXPECT_TRUE(Contains(w, {{0xBD, 0x00}}));
  for (int ch = 0; ch < 9; ++ch) {
    EXPECT_TRUE(Contains(w, InstrumentWrites(ch, Patch(ch)))) << "channel " << ch;
    EXPECT_EQ(Reg(0xB0 + ch) & 0x20, 0) << "no key-on before the first row";
  }
  EXPECT_TRUE(Tick().empty()) << "an empty first row writes nothing";
}

TEST_F(PlayerTest, NotesGiveTheFNumberAndBlockOfTheirOctaveAndSemitone) {
  struct Case {
    uint8_t note;
    uint8_t fineNibble;
    int fnum, block;
  } const kCases[] = {
      {Note(0, 0), 0, 363, 0},  {Note(0, 11), 0, 686, 0}, {Note(1, 0), 0, 363, 1},   {Note(4, 9), 0, 611, 4},
      {Note(7, 11), 0, 686, 7}, {Note(4, 0), 3, 366, 4},  {Note(4, 0), 0xF, 378, 4}, {Note(4, 0), 8, 371, 4},
  };
  for (const Case& k : kCases) {
    ModuleBuilder::Bytes patch = Patch(0);
    // The fine-tune is the high nibble of byte 11, added to the F-number without a sign: 3 turns
    // 363 into 366, and 0xF gives 378, not 362.
    patch[11] = static_cast<uint8_t>(k.fineNibble << 4);
    ModuleBuilder one(1);
    one.Instrument(0, patch).Orders({0}).Cell(0, 0, 0, k.note);
    ASSERT_TRUE(player.Play(one.data(), one.size()));
    log.Take();
    // Low eight bits first, then key-on, block and the top two bits together. Note(4, 9) has
    // F-number 611 = 0x263, so 0xA0 gets 0x63 and 0xB0 gets 0x20 | 0x10 | 0x02 = 0x32.
    const Writes expected = {{0xA0, k.fnum & 0xFF}, {0xB0, 0x20 | k.block << 2 | k.fnum >> 8}};
    EXPECT_EQ(Tick(), expected) << "note " << int{k.note} << " fine " << int{k.fineNibble};
  }
}

TEST_F(PlayerTest, NotesAboveTheEighthOctaveAreIgnored) {
  // Both ends of the gap between notes and key-off. The block is (note - 1) / 12, so 96 is the
  // last note in block 7 and 97 would need a block 8, which the three-bit field cannot hold; 0x7E
  // is the value just below the key-off cell 0x7F.
  mod.Cell(0, 0, 0, 97).Cell(0, 0, 1, 0x7E);
  Start();
  EXPECT_TRUE(Tick().empty());
}

// The chip starts an envelope when the key-on bit goes from 0 to 1, so a second note without a
// key-off between would change pitch but not strike again. The first note has nothing to end and
// writes no key-off. Key-off clears bit 0x20 alone: 0x31 becomes 0x11, with block 4 and the high
// F-number bits kept.
TEST_F(PlayerTest, ANewNoteKeysOffFirstAndKeyOffKeepsThePitch) {
  mod.Cell(0, 0, 3, Note(4, 0)).Cell(0, 1, 3, Note(4, 4)).Cell(0, 2, 3, 0x7F).Cell(0, 3, 3, 0x7F);
  Start();
  EXPECT_EQ(NextRow(), (Writes{{0xA3, 363 & 0xFF}, {0xB3, 0x31}}));
  EXPECT_EQ(NextRow(), (Writes{{0xB3, 0x11}, {0xA3, 458 & 0xFF}, {0xB3, 0x31}}));
  EXPECT_EQ(NextRow(), (Writes{{0xB3, 0x11}}));
  EXPECT_EQ(NextRow(), (Writes{{0xB3, 0x11}})) << "a key-off cell is written even after the note ended";
}

TEST_F(PlayerTest, InstrumentCellKeysOffAndLoadsTheInstrumentTheEffectByteNames) {
  // A note byte of 0x80 makes the effect byte an instrument number, here 12, instead of an effect.
  // The channel starts with instrument 2, so the levels after the change tell the two apart.
  mod.Cell(0, 0, 2, Note(3, 0)).Cell(0, 1, 2, 0x80, 12).Cell(0, 2, 2, Note(3, 0));
  Start();
  NextRow();
  // The note of the old instrument is cut: both levels at their lowest until
  // the channel's next note, which brings the new instrument's levels.
  Writes expected = {{0xB2, 0x0D}};
  // 0x3F is the greatest attenuation. The key-scale bits of the new instrument are already in
  // place, and its real levels follow on row 2, ahead of the pitch and key-on.
  const Writes load = InstrumentWrites(2, Patch(12), 0x3F, 0x3F);
  expected.insert(expected.end(), load.begin(), load.end());
  EXPECT_EQ(NextRow(), expected);
  EXPECT_EQ(NextRow(), (Writes{{0x45, ChipLevelByte(Patch(12)[2])},
                               {0x42, ChipLevelByte(Patch(12)[3])},
                               {0xA2, 363 & 0xFF},
                               {0xB2, 0x2D}}))
      << "no second key-off: the note ended";
}

// The pitch a channel's registers give, in F-number units of block 0.
int Pitch(const WriteLog& log, int ch) {
  // Registers 0x6B and 0x2D give F-number 363 in block 3, returned as 363 << 3 = 2904. Shifting
  // the result right by the block, as the slide test does, gives the F-number back.
  const int b = log.regs[0xB0 + static_cast<size_t>(ch)];
  return (log.regs[0xA0 + static_cast<size_t>(ch)] | (b & 3) << 8) << (b >> 2 & 7);
}

// Up from 686 in steps of 15, the slide stands at 1016 on row 21 and is held at 1023 on row 22
// instead of carrying into the block bits. Down from 363 it stands at 3 on row 23 and stops at 0
// on row 24. The 40 rows leave room to show that it then stays there.
TEST_F(PlayerTest, SlidesMoveOnceARowAndStayInTheirBlock) {
  struct Case {
    uint8_t note, effect;
    int direction, fnumEnd;
  } const kCases[] = {{Note(2, 11), 0x1F, +1, 1023}, {Note(3, 0), 0x2F, -1, 0}};
  for (const Case& k : kCases) {
    ModuleBuilder m(1);
    m.Instrument(0, Patch(0)).Orders({0});
    // The speed is set on channel 1 because a cell has one effect byte and channel 0 needs its own
    // for the slide.
    m.Cell(0, 0, 1, 0, 0xF3);  // 4 ticks a row
    for (int row = 0; row < 40; ++row) m.Cell(0, row, 0, row == 0 ? k.note : 0, k.effect);
    ASSERT_TRUE(player.Play(m.data(), m.size()));
    log.Take();
    const int block = (k.note - 1) / 12;
    int before = 0;
    for (int row = 0; row < 40; ++row) {
      Tick();
      const int fnum = Pitch(log, 0) >> block;
      // Row 0 has no earlier value to compare with, and the step that reaches the limit is shorter
      // than 15, so both are left out; the final value is checked after the loop.
      if (row > 0 && fnum != k.fnumEnd) {
        EXPECT_EQ(fnum - before, 15 * k.direction) << "row " << row;
      }
      EXPECT_EQ(Reg(0xB0) >> 2 & 7, block) << "row " << row;
      EXPECT_NE(Reg(0xB0) & 0x20, 0) << "the note keeps sounding";
      for (int t = 1; t < 4; ++t) EXPECT_TRUE(Tick().empty()) << "once a row: row " << row << " tick " << t;
      before = fnum;
    }
    EXPECT_EQ(before, k.fnumEnd);
  }
}

// Each rule of the effects, on one channel, with the register values it must
// give: instrument 1 is kPlain, rows one at two ticks, the row's tick last.
constexpr ModuleBuilder::Bytes kPlain = {0x21, 0x01, 0x1F, 0x2A, 0xF0, 0xF0,
                                         0x07, 0x07, 0x00, 0x00, 0x00, 0x00};

TEST_F(PlayerTest, EffectsGiveTheRegisterValuesOfTheirRules) {
  struct Cell {
    int row;
    uint8_t note, effect;
  };
  struct Case {
    const char* rule;
    std::vector<std::pair<int, uint8_t>> patch;  // instrument bytes changed from kPlain
    std::vector<Cell> cells;
    // Row n plays on tick 2n + 1, so 1 tick ends on row 0, 5 ticks on row 2 and 49 on row 24. With
    // 0 ticks the registers hold what Play itself wrote.
    int ticks;
    std::vector<std::pair<int, int>> regs;  // register, value after those ticks
  };
  const uint8_t c4 = Note(4, 0), a4 = Note(4, 9), b4 = Note(4, 11);
  // The note stands in row 0 alone, since a note in a later row would set the pitch anew and undo
  // the slide. With 25 rows of 15 steps, 686 would pass 1023 and 363 would pass 0, so both cases
  // end at their limit.
  auto rows = [](int n, uint8_t first, uint8_t effect) {
    std::vector<Cell> v;
    v.reserve(static_cast<size_t>(n));
    // uint8_t{0} keeps the conditional's type uint8_t; a plain 0 would make it int, which the
    // braces reject as narrowing.
    for (int r = 0; r < n; ++r) v.push_back({r, r == 0 ? first : uint8_t{0}, effect});
    return v;
  };
  const Case kCases[] = {
      {"the first row sounds on the first tick", {}, {{0, c4, 0}}, 1, {{0xA0, 363 & 0xFF}, {0xB0, 0x31}}},
      {"A0: carrier level 4 x 0, the loudest", {}, {{0, c4, 0xA0}}, 1, {{0x43, 0x00}, {0x40, 0x2A}}},
      {"AF: carrier level 4 x 15", {}, {{0, c4, 0xAF}}, 1, {{0x43, 0x3C}}},
      {"B5: modulator level 4 x 5", {}, {{0, c4, 0xB5}}, 1, {{0x40, 0x14}, {0x43, 0x1F}}},
      {"C3 in FM: the carrier alone", {}, {{0, c4, 0xC3}}, 1, {{0x43, 0x0C}, {0x40, 0x2A}}},
      {"C3 additive: both operators", {{8, 0x01}}, {{0, c4, 0xC3}}, 1, {{0x43, 0x0C}, {0x40, 0x0C}}},
      {"a volume keeps the key-scale bits", {{2, 0x9F}}, {{0, c4, 0xA3}}, 1, {{0x43, 0x8C}}},
      {"a volume lasts over the next notes", {}, {{0, c4, 0xA2}, {1, a4, 0}, {2, c4, 0}}, 5, {{0x43, 0x08}}},
      {"until the next instrument change", {}, {{0, c4, 0xA2}, {1, 0x80, 1}, {2, c4, 0}}, 5, {{0x43, 0x1F}}},
      {"an instrument change cuts a ringing note",
       {},
       {{0, c4, 0}, {1, 0x7F, 0}, {2, 0x80, 1}},
       5,
       {{0x43, 0x3F}, {0x40, 0x3F}, {0xB0, 0x11}}},
      {"the cut lasts until the next note",
       {},
       {{0, c4, 0}, {1, 0x80, 1}, {2, a4, 0}},
       5,
       {{0x43, 0x1F}, {0x40, 0x2A}, {0xB0, 0x32}}},
      {"no note, nothing to cut", {}, {{0, 0x80, 1}}, 1, {{0x43, 0x1F}, {0x40, 0x2A}}},
      {"13h: three steps up on the row", {}, {{0, c4, 0x13}}, 2, {{0xA0, 366 & 0xFF}, {0xB0, 0x31}}},
      {"and three more on the next",
       {},
       {{0, c4, 0x13}, {1, 0, 0x13}},
       3,
       {{0xA0, 369 & 0xFF}, {0xB0, 0x31}}},
      {"25h: five steps down", {}, {{0, c4, 0x25}}, 1, {{0xA0, 358 & 0xFF}, {0xB0, 0x31}}},
      {"a slide up stops at 1023 in its block", {}, rows(25, b4, 0x1F), 49, {{0xA0, 0xFF}, {0xB0, 0x33}}},
      {"a slide down stops at 0 in its block", {}, rows(25, c4, 0x2F), 49, {{0xA0, 0x00}, {0xB0, 0x30}}},
      {"fine-tune 8 is 8 steps up", {{11, 0x80}}, {{0, a4, 0}}, 1, {{0xA0, (611 + 8) & 0xFF}, {0xB0, 0x32}}},
      {"fine-tune F is 15 steps up",
       {{11, 0xF0}},
       {{0, c4, 0}},
       1,
       {{0xA0, (363 + 15) & 0xFF}, {0xB0, 0x31}}},
      {"key scale 01 is the chip's 11 (6 dB an octave)",
       {{2, 0x5F}, {3, 0x6A}},
       {},
       0,
       {{0x43, 0xDF}, {0x40, 0xEA}}},
      {"key scale 11 is the chip's 01 (3 dB an octave)", {{2, 0xDF}}, {}, 0, {{0x43, 0x5F}}},
  };
  for (const Case& k : kCases) {
    // The changed bytes go into instrument 0, which channel 0 starts with. Instrument 1 stays
    // kPlain, so a case that switches to it expects the levels 0x1F and 0x2A.
    ModuleBuilder::Bytes patch = kPlain;
    for (auto [at, value] : k.patch) patch[static_cast<size_t>(at)] = value;
    ModuleBuilder m(1);
    m.Instrument(0, patch).Instrument(1, kPlain).Orders({0});
    for (const Cell& c : k.cells) m.Cell(0, c.row, 0, c.note, c.effect);
    ASSERT_TRUE(player.Play(m.data(), m.size())) << k.rule;
    for (int t = 0; t < k.ticks; ++t) player.Tick();
    for (auto [reg, value] : k.regs) {
      EXPECT_EQ(Reg(reg), value) << k.rule << ": register " << std::hex << reg;
    }
  }
}

TEST_F(PlayerTest, VolumeEffectsSetTheLevelsOfTheOperatorsTheyName) {
  struct Case {
    uint8_t connection, effect;
    int carrier, modulator;  // total levels after the row; -1 unchanged
  } const kCases[] = {
      {0, 0xAF, 60, -1}, {0, 0xA0, 0, -1},  {0, 0xB8, -1, 32},
      {0, 0xC5, 20, -1}, {1, 0xC5, 20, 20}, {1, 0xB0, -1, 0},
  };
  // Effect A sets the carrier, B the modulator, and C follows the connection bit: the carrier
  // alone in FM, both when additive. The level is four times the low nibble, so 0xB8 gives 32 and
  // register 0x40 reads 0x40 | 0x20 = 0x60, while 0x43 keeps 0x91.
  for (const Case& k : kCases) {
    ModuleBuilder::Bytes patch = Patch(0);
    patch[2] = 0x80 | 0x11;  // KSL bits survive every level change
    patch[3] = 0xC0 | 0x22;  // (11 is the chip's 01)
    patch[8] = k.connection;
    ModuleBuilder m(1);
    m.Instrument(0, patch).Orders({0}).Cell(0, 0, 0, Note(4, 0), k.effect);
    ASSERT_TRUE(player.Play(m.data(), m.size()));
    Tick();
    EXPECT_EQ(Reg(0x43), 0x80 | (k.carrier < 0 ? 0x11 : k.carrier)) << std::hex << int{k.effect};
    EXPECT_EQ(Reg(0x40), 0x40 | (k.modulator < 0 ? 0x22 : k.modulator)) << std::hex << int{k.effect};
  }
}

// Rows 0 to 2 strike two drums and leave rhythm mode, row 3 sets feedback, and rows 4 to 7 play
// the same note on channel 7 with rhythm mode on and then off. The channel matters: in rhythm mode
// the chip gives channels 6 to 8 to the drums.
TEST_F(PlayerTest, PercussionStrikesRhythmInstrumentsAndFeedbackKeepsTheConnection) {
  mod.Cell(0, 0, 0, 0, 0x51).Cell(0, 1, 0, 0, 0x55).Cell(0, 2, 0, 0, 0x50);
  mod.Cell(0, 3, 4, 0, 0x65);
  mod.Cell(0, 4, 0, 0, 0x52).Cell(0, 5, 7, Note(5, 0)).Cell(0, 6, 0, 0, 0x50).Cell(0, 7, 7, Note(5, 0));
  Start();
  // Two writes to one register: the first has the drum's bit clear and the second sets it, which
  // is what strikes the drum. On the next row the bass drum's 0x10 stays set while the hi-hat's
  // 0x01 goes from 0 to 1.
  EXPECT_EQ(NextRow(), (Writes{{0xBD, 0x20}, {0xBD, 0x30}}));
  EXPECT_EQ(NextRow(), (Writes{{0xBD, 0x30}, {0xBD, 0x31}}));
  EXPECT_EQ(NextRow(), (Writes{{0xBD, 0x00}}));
  // The mask 0xF1 clears the old feedback in bits 1 to 3 and spares the connection in bit 0. Patch
  // 4 has 0x04 there, so the result is 0x0A.
  EXPECT_EQ(NextRow(), (Writes{{0xC4, (Patch(4)[8] & 0xF1) | 5 << 1}}));
  NextRow();
  EXPECT_EQ(NextRow(), (Writes{{0xA7, 363 & 0xFF}, {0xB7, 0x15}}))
      << "in rhythm mode a note only tunes the drum";
  NextRow();
  // 0x35 is the 0x15 of row 5 plus key-on. No key-off comes first, because the note in rhythm mode
  // was never keyed on.
  EXPECT_EQ(NextRow(), (Writes{{0xA7, 363 & 0xFF}, {0xB7, 0x35}}));
}

// Which (order, row) pairs the first rows come from.
struct Flow {
  const char* name;
  std::vector<uint8_t> orders;
  std::vector<std::array<int, 4>> cells;  // pattern, row, channel, effect
  std::vector<std::array<int, 2>> rows;   // expected (order, row) in turn
  uint32_t loops;                         // after those rows
  int loopOrder;
};

// Break and jump effects act after their own row has played, so that row is still in the expected
// list. The order is an index into the list, not a pattern number: in "jump", 0xD2 leads to order
// 2, which holds pattern 1. Where both stand in one row, following the break would give order 1
// instead of 2.
TEST_F(PlayerTest, BreakJumpEndAndLoopFollowTheOrderList) {
  const Flow kFlows[] = {
      {"break", {0, 1}, {{0, 1, 5, 0x01}}, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}, 0, 0},
      {"jump", {0, 0, 1}, {{0, 1, 8, 0xD2}}, {{0, 0}, {0, 1}, {2, 0}, {2, 1}}, 0, 0},
      {"jump wins over break", {0, 1, 1}, {{0, 0, 0, 0x01}, {0, 0, 1, 0xD2}}, {{0, 0}, {2, 0}}, 0, 0},
      {"jump back loops", {0, 1}, {{1, 0, 0, 0xD0}}, {{0, 0}, {0, 1}}, 0, 0},
      {"end of list", {0, 0xFF}, {{0, 1, 0, 0x01}}, {{0, 0}, {0, 1}, {0, 0}}, 1, 0},
      {"jump in the list",
       {0, 1, 0x81},
       {{0, 0, 0, 0x01}, {1, 0, 0, 0x01}},
       {{0, 0}, {1, 0}, {1, 0}, {1, 0}},
       2,
       1},
      {"B1h still jumps", {1, 0xB1}, {{1, 0, 0, 0x01}}, {{0, 0}, {0, 0}}, 1, 0},
      {"B2h ends", {1, 0xB2, 1}, {{1, 0, 0, 0x01}}, {{0, 0}, {0, 0}}, 1, 0},
  };
  for (const Flow& f : kFlows) {
    // Built anew for each flow, so that order entries and effects of the one before do not linger.
    ModuleBuilder m(2);
    for (size_t i = 0; i < f.orders.size(); ++i) m.Order(static_cast<int>(i), f.orders[i]);
    for (const auto& c : f.cells) m.Cell(c[0], c[1], c[2], 0, static_cast<uint8_t>(c[3]));
    ASSERT_TRUE(player.Play(m.data(), m.size()));
    for (size_t i = 0; i < f.rows.size(); ++i) {
      NextRow();
      EXPECT_EQ(player.Current().order, f.rows[i][0]) << f.name << " row " << i;
      EXPECT_EQ(player.Current().row, f.rows[i][1]) << f.name << " row " << i;
    }
    EXPECT_EQ(player.Loops(), f.loops) << f.name;
    EXPECT_EQ(player.LoopOrder(), f.loopOrder) << f.name;
  }
}

TEST_F(PlayerTest, TheListPlaysAllFiftyOneOrdersBeforeStartingOver) {
  ModuleBuilder m(1);
  for (int i = 0; i < HscPlayer::kOrderLength; ++i) m.Order(i, 0);
  // A break in row 0 makes each order last one row, so the whole list takes 51 rows to walk.
  m.Cell(0, 0, 0, 0, 0x01);
  ASSERT_TRUE(player.Play(m.data(), m.size()));
  for (int i = 0; i < HscPlayer::kOrderLength; ++i) {
    NextRow();
    ASSERT_EQ(player.Current().order, i);
  }
  // The loop is counted on the way back to order 0, not when the last order plays.
  EXPECT_EQ(player.Loops(), 0u);
  NextRow();
  EXPECT_EQ(player.Current().order, 0);
  EXPECT_EQ(player.Loops(), 1u);
}

TEST_F(PlayerTest, SpeedEffectSetsTicksPerRowFromItsOwnRow) {
  mod.Cell(0, 2, 6, 0, 0xF4).Cell(0, 4, 6, 0, 0xF0);
  Start();
  std::vector<int> ticksPerRow;
  int ticks = 0;
  for (uint64_t rows = 0; rows < 6;) {
    Tick();
    ++ticks;
    if (player.RowsPlayed() != rows) {
      rows = player.RowsPlayed();
      ticksPerRow.push_back(ticks);
      ticks = 0;
    }
  }
  // The first row comes on the first tick; then each row lasts its speed.
  EXPECT_EQ(ticksPerRow, (std::vector<int>{1, 2, 2, 5, 5, 1}));
}

TEST_F(PlayerTest, ModulesCutShortPlayWhatTheyHoldAndNothingMore) {
  // Pattern 0 ends inside row 10; order 1 names a pattern the module lacks.
  ModuleBuilder m(1);
  m.Instrument(0, Patch(0)).Orders({0});
  // Ten whole rows, 0 to 9, and five bytes of the next. The partial row is not played; the player
  // goes on as if the pattern ended there.
  std::vector<uint8_t> cut(m.data(), m.data() + HscPlayer::kPatternOffset + 10 * HscPlayer::kRowBytes + 5);
  ASSERT_TRUE(player.Play(cut.data(), cut.size()));
  for (int i = 0; i < 10; ++i) {
    NextRow();
    EXPECT_EQ(player.Current().row, i);
  }
  // Truncated reports what playback has run into, not what Play saw: it is still false after row 9
  // and turns true when the cut row is due.
  EXPECT_FALSE(player.Truncated());
  NextRow();
  EXPECT_EQ(player.Current().row, 0);
  EXPECT_EQ(player.Loops(), 1u);
  EXPECT_TRUE(player.Truncated());

  ModuleBuilder missing(1);
  // The break leads to order 1 on the second row. Pattern 7 is not in the module, so that order is
  // passed over and the row comes from order 0 again.
  missing.Orders({0, 7}).Cell(0, 0, 0, 0, 0x01);
  ASSERT_TRUE(player.Play(missing.data(), missing.size()));
  NextRow();
  NextRow();
  EXPECT_EQ(player.Current().order, 0);
  EXPECT_TRUE(player.Truncated());
}

TEST_F(PlayerTest, ModulesWithNothingToPlayEndInsteadOfHanging) {
  ModuleBuilder m(1);
  // One byte short of the pattern area is refused outright, without a single register write.
  // Exactly kPatternOffset bytes, the first case below, is accepted and ends on the first tick.
  std::vector<uint8_t> tooShort(m.data(), m.data() + HscPlayer::kPatternOffset - 1);
  EXPECT_FALSE(player.Play(tooShort.data(), tooShort.size()));
  EXPECT_FALSE(player.Playing());
  EXPECT_TRUE(log.Take().empty());

  struct Case {
    const char* name;
    std::vector<uint8_t> orders;
    size_t size;
  } const kCases[] = {
      {"no patterns", {0}, HscPlayer::kPatternOffset},
      {"jumps only", {0x80}, m.size()},
      {"jumps in a ring", {0x81, 0x80}, m.size()},
      {"ends only", {0xFF}, m.size()},
  };
  // The module is reused, so "ends only" still has 0x80 from the ring in order 1. It is not
  // reached, because an end entry goes back to order 0.
  for (const Case& k : kCases) {
    for (size_t i = 0; i < k.orders.size(); ++i) m.Order(static_cast<int>(i), k.orders[i]);
    std::vector<uint8_t> bytes(m.data(), m.data() + k.size);
    ASSERT_TRUE(player.Play(bytes.data(), bytes.size())) << k.name;
    // A single tick must find out that no row can be reached, even when the jumps lead to each
    // other, and must then end the tune.
    player.Tick();
    EXPECT_FALSE(player.Playing()) << k.name;
    EXPECT_EQ(player.RowsPlayed(), 0u) << k.name;
  }
}

TEST_F(PlayerTest, FadeOutLowersEveryChannelAStepATickAndGoesQuietAfter63) {
  ModuleBuilder::Bytes patch = Patch(0);
  patch[2] = 0xC0 | 0x08;  // carrier level 8 (KSL 11: the chip's 01)
  patch[3] = 0x10;
  patch[8] = 0x01;  // additive: the modulator fades too
  mod.Instrument(0, patch).Cell(0, 0, 0, Note(4, 0));
  Start();
  Tick();
  player.FadeOut();
  EXPECT_EQ(Reg(0x43), 0x48) << "nothing changes before the next tick";
  // Levels rise by one a tick and stop at 63 instead of running into the key-scale bits. The
  // carrier starts at 8 and gets there on tick 55, the modulator starts at 16 and gets there on
  // tick 47.
  for (int t = 1; t < HscPlayer::kFadeTicks; ++t) {
    Tick();
    ASSERT_EQ(Reg(0x43), 0x40 | std::min(63, 8 + t)) << "tick " << t;
    ASSERT_EQ(Reg(0x40), std::min(63, 0x10 + t)) << "tick " << t;
  }
  EXPECT_FALSE(player.Muted());
  Tick();
  EXPECT_TRUE(player.Muted());
  for (int ch = 0; ch < 9; ++ch) {
    EXPECT_EQ(Reg(0x43 + kModOffset[ch]) & 0x3F, 0x3F);
    EXPECT_EQ(Reg(0xB0 + ch) & 0x20, 0);
  }
  // The tune runs on without a sound.
  const uint64_t rows = player.RowsPlayed();
  // Rows still advance while muted, so the place in the tune keeps moving although no register is
  // written.
  for (int t = 0; t < 200; ++t) EXPECT_TRUE(Tick().empty());
  EXPECT_GT(player.RowsPlayed(), rows);
  EXPECT_TRUE(player.Playing());

  // A new start is at full volume again.
  player.Play(mod.data(), mod.size());
  EXPECT_EQ(Reg(0x43), 0x48);
  EXPECT_EQ(log.Take().front(), (WriteLog::Write{0x01, 0x20})) << "no silencing of a faded chip";
  EXPECT_FALSE(player.Muted());
}

TEST_F(PlayerTest, StopSilencesEveryOperatorAndOnlyOnce) {
  // Leaves two melodic channels and a drum sounding, so Stop has both kinds to silence.
  mod.Cell(0, 0, 0, Note(4, 0)).Cell(0, 0, 8, Note(2, 0)).Cell(0, 0, 1, 0, 0x51);
  Start();
  Tick();
  player.Stop();
  log.Take();
  for (int ch = 0; ch < 9; ++ch) {
    // int{} gives both entries the same type, which the braced list needs. The release rate is
    // checked as well as the level because a key-off alone would let a slow release ring on.
    for (int op : {int{kModOffset[ch]}, kModOffset[ch] + 3}) {
      EXPECT_EQ(Reg(0x40 + op) & 0x3F, 0x3F);
      EXPECT_EQ(Reg(0x80 + op) & 0x0F, 0x0F) << "fastest release";
    }
    EXPECT_EQ(Reg(0xB0 + ch) & 0x20, 0);
  }
  EXPECT_EQ(Reg(0xBD), 0);
  EXPECT_FALSE(player.Playing());
  player.Stop();
  // Tick returns what has gathered in the log since the last Take, so an empty list here covers
  // the second Stop as well as the tick.
  EXPECT_TRUE(Tick().empty());
  EXPECT_TRUE(log.Take().empty());
}

}  // namespace

}  // namespace kolt
