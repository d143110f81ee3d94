// The three closing effects of the form screen.
#include "screen/transitions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "platform/machine.h"
#include "runtime/runtime.h"

namespace kolt {

namespace {

constexpr int kCells = 80 * 25;
constexpr uint16_t kBlank = 0x0700;
constexpr uint16_t kSentinel = 0x5A5A;

uint16_t Cell(const Machine& m, int row, int col) {
  const uint8_t* p = m.ColourBuffer() + (row * 80 + col) * 2;
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Every cell of row r holds 'a' + r on attribute 1Eh; memory past the page holds a sentinel.
void NumberRows(Machine& m) {
  uint8_t* v = m.ColourBuffer();
  for (int i = 0; i < kCells; ++i) {
    v[i * 2] = static_cast<uint8_t>('a' + i / 80);
    v[i * 2 + 1] = 0x1E;
  }
  for (int i = kCells; i < kCells + 80; ++i) {
    v[i * 2] = kSentinel & 0xFF;
    v[i * 2 + 1] = kSentinel >> 8;
  }
}

// The former row number each row holds, -1 for a blank row; fails on a mixed row.
std::vector<int> RowNumbers(const Machine& m) {
  std::vector<int> rows;
  for (int r = 0; r < 25; ++r) {
    const uint16_t first = Cell(m, r, 0);
    for (int c = 1; c < 80; ++c) EXPECT_EQ(Cell(m, r, c), first) << "row " << r << " col " << c;
    rows.push_back(first == kBlank ? -1 : static_cast<int>((first & 0xFF) - 'a'));
  }
  return rows;
}

void ExpectPastThePageUntouched(const Machine& m) {
  for (int c = 0; c < 80; ++c) EXPECT_EQ(Cell(m, 25, c), kSentinel);
}

TEST(TransitionsTest, CollapsePassesSlideBothHalvesToTheMiddle) {
  Machine m;
  ScreenState s;
  NumberRows(m);
  CollapsePass(m, s);
  std::vector<int> afterOne = {-1};
  for (int r = 0; r <= 11; ++r) afterOne.push_back(r);
  for (int r = 14; r <= 24; ++r) afterOne.push_back(r);
  afterOne.push_back(-1);
  EXPECT_EQ(RowNumbers(m), afterOne);

  for (int pass = 2; pass <= 12; ++pass) CollapsePass(m, s);
  std::vector<int> afterTwelve(25, -1);
  afterTwelve[12] = 0;
  EXPECT_EQ(RowNumbers(m), afterTwelve);
  ExpectPastThePageUntouched(m);
}

// Samples the page at every frame boundary.
class PageSampler : public HostLink {
 public:
  struct Sample {
    uint64_t t_us;
    std::array<uint8_t, kCells * 2> page;
  };
  void OnFrame(Machine& m, uint64_t) override {
    Sample s{m.Now_us(), {}};
    std::copy_n(m.ColourBuffer(), s.page.size(), s.page.begin());
    samples.push_back(s);
  }
  std::vector<Sample> samples;
};

TEST(TransitionsTest, CollapseScreenErasesTheLastLineFromBothEnds) {
  Machine m;
  ConsoleOf(m).Init();
  ConsoleOf(m).MoveCursor(37, 24);
  ConsoleOf(m).SetForeground(3);
  const uint8_t attr = ConsoleOf(m).TextAttr();
  ScreenState s;
  s.ColourVideo = false;
  NumberRows(m);
  PageSampler sampler;
  m.SetHost(&sampler);
  CollapseScreen(m, s);
  m.SetHost(nullptr);

  EXPECT_TRUE(s.ColourVideo);
  for (int i = 0; i < kCells; ++i) ASSERT_EQ(Cell(m, i / 80, i % 80), kBlank) << i;
  ExpectPastThePageUntouched(m);
  EXPECT_EQ(ConsoleOf(m).CursorColumn(), 37);
  EXPECT_EQ(ConsoleOf(m).CursorRow(), 24);
  EXPECT_EQ(ConsoleOf(m).TextAttr(), attr);

  // After the passes: 100 ms with only row 12 left, then a pair of cell
  // writes and 10 ms, 40 times.
  constexpr uint64_t kStep_us = 10000 + 2 * Machine::kVideoCost_us;
  const uint64_t passesDone = m.Now_us() - 100000 - 40 * kStep_us;
  ASSERT_FALSE(sampler.samples.empty());
  for (const auto& sample : sampler.samples) {
    if (sample.t_us < passesDone) continue;
    const uint64_t t = sample.t_us - passesDone;
    auto cell = [&](int col) {
      return static_cast<uint16_t>(sample.page[(12 * 80 + col) * 2] | sample.page[(12 * 80 + col) * 2 + 1]
                                                                          << 8);
    };
    for (int c = 0; c < 40; ++c) {
      const uint64_t leftDone = 100000 + static_cast<uint64_t>(c) * kStep_us + Machine::kVideoCost_us;
      EXPECT_EQ(cell(c) == kBlank, t >= leftDone) << "t=" << t << " col " << c;
      EXPECT_EQ(cell(79 - c) == kBlank, t >= leftDone + Machine::kVideoCost_us)
          << "t=" << t << " col " << 79 - c;
    }
  }
}

// Each cell access costs bus time, so the 12 passes take several frames and
// the screen shows the slide on its way, never a jump to the end.
TEST(TransitionsTest, CollapsePassesShowOverSeveralFrames) {
  Machine m;
  ScreenState s;
  NumberRows(m);
  PageSampler sampler;
  m.SetHost(&sampler);
  const uint64_t t0 = m.Now_us();
  for (int pass = 0; pass < 12; ++pass) CollapsePass(m, s);
  const uint64_t passes_us = m.Now_us() - t0;
  m.SetHost(nullptr);

  // Per pass and row pair 0-12: 80 cells read, moved and blanked in each
  // half, except that "row 25", past the page, is neither read nor blanked.
  EXPECT_EQ(passes_us, 12u * (13u * 2u * 80u * 3u - 2u * 80u) * Machine::kVideoCost_us);
  std::array<uint8_t, kCells * 2> start{}, end{};
  NumberRows(m);
  std::copy_n(m.ColourBuffer(), start.size(), start.begin());
  for (int pass = 0; pass < 12; ++pass) CollapsePass(m, s);
  std::copy_n(m.ColourBuffer(), end.size(), end.begin());

  int between = 0;
  for (const auto& sample : sampler.samples) {
    if (sample.page != start && sample.page != end) ++between;
  }
  EXPECT_GE(between, 3) << sampler.samples.size() << " frames";
}

TEST(TransitionsTest, WipeToGreyClimbsOneRowEvery100Ms) {
  Machine m;
  NumberRows(m);
  PageSampler sampler;
  m.SetHost(&sampler);
  const uint64_t t0 = m.Now_us();
  WipeToGrey(m);
  m.SetHost(nullptr);

  for (int i = 0; i < kCells; ++i) ASSERT_EQ(Cell(m, i / 80, i % 80), 0x0820) << i;
  ExpectPastThePageUntouched(m);
  // Row 24 greyed, then per row: 80 cells blanked, the row above greyed (not
  // above row 0), 100 ms.
  constexpr uint64_t kRow_us = 80 * Machine::kVideoCost_us;
  EXPECT_EQ(m.Now_us() - t0, kRow_us + 25 * (kRow_us + 100000) + 24 * kRow_us);

  ASSERT_GT(sampler.samples.size(), 150u);
  int checked = 0;
  for (const auto& sample : sampler.samples) {
    const uint64_t t = sample.t_us - t0;
    // Step k starts at kRow_us + k * (2 * kRow_us + 100000); a frame in the
    // middle of its writes shows part of a row and is left out.
    const uint64_t period = 2 * kRow_us + 100000;
    if (t < kRow_us || (t - kRow_us) % period < 2 * kRow_us) continue;
    ++checked;
    const int blanked = static_cast<int>(std::min<uint64_t>(25, (t - kRow_us) / period + 1));
    for (int r = 0; r < 25; ++r) {
      const uint8_t ch = sample.page[r * 160], at = sample.page[r * 160 + 1];
      const uint8_t own = static_cast<uint8_t>('a' + r);
      if (r >= 25 - blanked) {
        EXPECT_EQ(ch, ' ') << "t=" << t << " row " << r;
        EXPECT_EQ(at, 0x08) << "t=" << t << " row " << r;
      } else if (r == 24 - blanked) {
        EXPECT_EQ(ch, own) << "t=" << t << " row " << r;
        EXPECT_EQ(at, 0x08) << "t=" << t << " row " << r;
      } else {
        EXPECT_EQ(ch, own) << "t=" << t << " row " << r;
        EXPECT_EQ(at, 0x1E) << "t=" << t << " row " << r;
      }
    }
  }
  EXPECT_GT(checked, 150);
}

TEST(TransitionsTest, EachEffectIsChosenAboutAThirdOfTheTime) {
  Machine m;
  ConsoleOf(m).Init();
  ScreenState s;
  Palette screenPalette{};
  screenPalette.fill(40);
  RuntimeOf(m).random.SetRandSeed(12345);
  std::array<int, 3> counts{};  // wipe, fade, collapse
  constexpr int kDraws = 300;
  for (int draw = 0; draw < kDraws; ++draw) {
    NumberRows(m);
    m.dac().LoadDefaultPalette();
    ChooseClosingEffect(m, s, screenPalette);
    const uint16_t corner = Cell(m, 0, 0);
    if (corner == 0x0820) {
      ++counts[0];
    } else if (corner == kBlank) {
      ++counts[2];
    } else {
      // The fade leaves the text and a black DAC.
      EXPECT_EQ(corner, 0x1E61);
      EXPECT_EQ(m.dac().Entries(), Palette{});
      ++counts[1];
    }
  }
  for (const int n : counts) {
    EXPECT_GT(n, kDraws / 3 - 40);
    EXPECT_LT(n, kDraws / 3 + 40);
  }
}

}  // namespace

}  // namespace kolt
