// DAC access and fades, checked on the modelled DAC and its port traffic.
#include "screen/palette.h"

#include <gtest/gtest.h>

#include "platform/machine.h"
#include "support/port_recorder.h"

namespace kolt {

namespace {

// A palette where every component differs: entry i = (i, i+1, i+2) mod 64.
Palette Numbered() {
  Palette p{};
  // The modulo keeps values within the DAC's six bits, so they read back unchanged. Entry 63 wraps
  // to 63, 0, 1.
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>((i / 3 + i % 3) % 64);
  return p;
}

TEST(PaletteTest, EntriesAndBlocksRoundTripThroughThePorts) {
  Machine m;
  SetDacEntry(m, 7, 1, 2, 3);
  uint8_t r = 0, g = 0, b = 0;
  GetDacEntry(m, 7, r, g, b);
  EXPECT_EQ((std::array<uint8_t, 3>{r, g, b}), (std::array<uint8_t, 3>{1, 2, 3}));

  const Palette numbered = Numbered();
  SetDacBlock(m, numbered, 0, 255);
  EXPECT_EQ(m.dac().Entries(), numbered);
  Palette read{};
  GetDacBlock(m, read, 10, 20);
  // Both ends of the range count, and data lands at its own offset in the palette: entries 10 to
  // 20 are bytes 30 to 62. The rest of the buffer stays zero.
  for (size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i], i >= 30 && i < 63 ? numbered[i] : 0) << i;
  // The buffer is black outside entries 10 to 20, so writing even one entry too many would show in
  // the next check.
  SetDacBlock(m, read, 10, 20);
  EXPECT_EQ(m.dac().Entries(), numbered);

  BlackPalette(m, 100, 101);
  // Entries 100 and 101 cover bytes 300 to 305.
  for (size_t i = 0; i < 768; ++i)
    EXPECT_EQ(m.dac().Entries()[i], i >= 300 && i < 306 ? 0 : numbered[i]) << i;
}

TEST(PaletteTest, SetDacBlockStartsInTheRunningRetraceOrWaitsForTheNext) {
  Machine m;
  const Palette black{};
  m.AdvanceTo_us(Machine::FrameStart_us(3) + 10);  // inside retrace
  PortRecorder rec(m);
  SetDacBlock(m, black, 0, 255);
  m.AdvanceTo_us(Machine::FrameStart_us(5) + 2000);  // well past it
  SetDacBlock(m, black, 0, 255);
  ASSERT_EQ(rec.dac.size(), 2u);
  EXPECT_EQ(rec.dac[0].frame, 3u);
  // At 2000 us into frame 5 the retrace is over, so the block waits for the start of frame 6.
  EXPECT_EQ(rec.dac[1].frame, 6u);
  EXPECT_EQ(rec.dac[1].data.size(), 768u);
}

// With N = 64 the component 63 goes 0, 0, 1, 2, ..., 63, one step a frame.
TEST(PaletteTest, FadeInAndOutOf63InSixtyFourSteps) {
  for (const bool in : {true, false}) {
    SCOPED_TRACE(in ? "FadeIn" : "FadeOut");
    Machine m;
    Palette target{};
    target[3 * 9 + 1] = 63;  // green of entry 9
    const Palette before = target;
    PortRecorder rec(m);
    const uint64_t startFrame = m.Frame();
    if (in) {
      FadeIn(m, target, 0, 255, 64);
    } else {
      FadeOut(m, target, 0, 255, 64);
    }
    ASSERT_EQ(rec.dac.size(), 65u);
    for (size_t k = 0; k <= 64; ++k) {
      // Fade-out is fade-in played backwards, so its records are read from the end: k = 64 is its
      // first write, at full 63, and k = 0 its last, black.
      const DacWrite& w = rec.dac[in ? k : 64 - k];
      EXPECT_EQ(w.first, 0);
      ASSERT_EQ(w.data.size(), 768u);
      EXPECT_EQ(w.data[3 * 9 + 1], k == 0 ? 0 : k - 1) << k;
      // one write per frame, N + 1 frames in all
      EXPECT_EQ(rec.dac[k].frame, startFrame + k);
    }
    // The fades scale into the DAC and leave the caller's palette as it was.
    EXPECT_EQ(target, before);
    EXPECT_EQ(m.dac().Entries(), in ? target : Palette{});
  }
}

TEST(PaletteTest, FadesEndExactlyAndStepMonotonically) {
  const Palette numbered = Numbered();
  // One step goes straight from black to the target. With 80 or 255 steps there are more steps
  // than the 64 component levels, so some writes repeat values; the test therefore asks for no
  // decrease rather than a rise.
  for (const uint8_t steps : std::initializer_list<uint8_t>{1, 7, 80, 255}) {
    SCOPED_TRACE(steps);
    Machine m;
    PortRecorder rec(m);
    const uint64_t startFrame = m.Frame();
    FadeIn(m, numbered, 0, 255, steps);
    ASSERT_EQ(rec.dac.size(), steps + 1u);
    EXPECT_EQ(rec.dac.front().data, std::vector<uint8_t>(768, 0));
    EXPECT_EQ(rec.dac.back().data, std::vector<uint8_t>(numbered.begin(), numbered.end()));
    for (size_t k = 1; k < rec.dac.size(); ++k) {
      for (size_t i = 0; i < 768; ++i) ASSERT_GE(rec.dac[k].data[i], rec.dac[k - 1].data[i]);
    }
    // The first write falls in the start frame, so steps + 1 writes advance the clock by just
    // steps frames.
    EXPECT_EQ(m.Frame() - startFrame, steps);
    EXPECT_EQ(m.dac().Entries(), numbered);
  }
}

TEST(PaletteTest, BlackTargetWritesBlackEveryStep) {
  Machine m;
  PortRecorder rec(m);
  FadeIn(m, Palette{}, 0, 255, 20);
  // A black target is not cut short: 20 steps still make 21 writes, so the fade keeps its length.
  ASSERT_EQ(rec.dac.size(), 21u);
  for (const DacWrite& w : rec.dac) EXPECT_EQ(w.data, std::vector<uint8_t>(768, 0));
}

TEST(PaletteTest, OneEntryRangeTouchesNothingElse) {
  const Palette numbered = Numbered();
  for (const bool in : {true, false}) {
    Machine m;
    // The DAC starts with values unlike the target's 50 or black, so a fade that spilled into
    // neighbouring entries would be seen.
    SetDacBlock(m, numbered, 0, 255);
    Palette target{};
    target.fill(50);
    PortRecorder rec(m);
    if (in) {
      FadeIn(m, target, 200, 200, 10);
    } else {
      FadeOut(m, target, 200, 200, 10);
    }
    ASSERT_EQ(rec.dac.size(), 11u);
    for (const DacWrite& w : rec.dac) {
      EXPECT_EQ(w.first, 200);
      EXPECT_EQ(w.data.size(), 3u);
    }
    for (size_t i = 0; i < 768; ++i) {
      // Entry 200 is bytes 600 to 602; it ends at 50 after the fade-in and at 0 after the
      // fade-out, while the others keep their numbered values.
      const uint8_t want = i / 3 != 200 ? numbered[i] : (in ? 50 : 0);
      EXPECT_EQ(m.dac().Entries()[i], want) << i;
    }
  }
}

TEST(PaletteTest, DegenerateArgumentsDoNothing) {
  Machine m;
  const Palette numbered = Numbered();
  SetDacBlock(m, numbered, 0, 255);
  PortRecorder rec(m);
  // Zero steps, or a first entry above the last, must return before the opening black write. The
  // palettes passed are black, so a stray write would also change the DAC contents compared at the
  // end.
  FadeIn(m, Palette{}, 0, 255, 0);
  FadeOut(m, Palette{}, 9, 8, 10);
  SetDacBlock(m, Palette{}, 9, 8);
  BlackPalette(m, 300, 299);
  EXPECT_TRUE(rec.dac.empty());
  EXPECT_EQ(m.dac().Entries(), numbered);
}

}  // namespace

}  // namespace kolt
