// The three closing effects of the form screen.
#include "screen/transitions.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "platform/machine.h"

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
  m.console().Init();
  m.console().MoveCursor(37, 24);
  m.console().SetForeground(3);
  const uint8_t attr = m.console().TextAttr();
  ScreenState s;
  s.ColourVideo = false;
  NumberRows(m);
  PageSampler sampler;
  m.SetHost(&sampler);
  const uint64_t t0 = m.Now_us();
  CollapseScreen(m, s);
  m.SetHost(nullptr);

  EXPECT_TRUE(s.ColourVideo);
  for (int i = 0; i < kCells; ++i) ASSERT_EQ(Cell(m, i / 80, i % 80), kBlank) << i;
  ExpectPastThePageUntouched(m);
  EXPECT_EQ(m.console().CursorColumn(), 37);
  EXPECT_EQ(m.console().CursorRow(), 24);
  EXPECT_EQ(m.console().TextAttr(), attr);

  // 100 ms with only row 12 left, then two cells every 10 ms, ends first.
  // The probe of the video segment costs a few microseconds before that.
  const uint64_t elapsed = m.Now_us() - t0;
  ASSERT_GE(elapsed, 500000u);
  ASSERT_LT(elapsed, 500100u);
  const uint64_t passesDone = t0 + elapsed - 500000;
  ASSERT_FALSE(sampler.samples.empty());
  for (const auto& sample : sampler.samples) {
    const uint64_t t = sample.t_us - passesDone;
    auto cell = [&](int col) {
      return static_cast<uint16_t>(sample.page[(12 * 80 + col) * 2] | sample.page[(12 * 80 + col) * 2 + 1]
                                                                          << 8);
    };
    // The line erase starts 100 ms in; after step k (k+1 pairs gone) comes a 10 ms wait.
    const int erased = t <= 100000 ? 0 : std::min<int>(40, static_cast<int>((t - 100000 + 9999) / 10000));
    for (int c = 0; c < 40; ++c) {
      const bool gone = c < erased;
      EXPECT_EQ(cell(c) == kBlank, gone) << "t=" << t << " col " << c;
      EXPECT_EQ(cell(79 - c) == kBlank, gone) << "t=" << t << " col " << 79 - c;
    }
  }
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
  EXPECT_EQ(m.Now_us() - t0, 2500000u);

  ASSERT_GT(sampler.samples.size(), 150u);
  for (const auto& sample : sampler.samples) {
    const uint64_t t = sample.t_us - t0;
    if (t == 0) continue;
    // Row 24 is blanked and row 23 greyed before the first pause.
    const int blanked = static_cast<int>(std::min<uint64_t>(25, (t + 99999) / 100000));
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
}

TEST(TransitionsTest, EachEffectIsChosenAboutAThirdOfTheTime) {
  Machine m;
  m.console().Init();
  ScreenState s;
  Palette screenPalette{};
  screenPalette.fill(40);
  m.dos().SetRandSeed(12345);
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
