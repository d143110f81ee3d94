// The shared video helpers and the pacing of the model clock.
#include "screen/video.h"

#include <gtest/gtest.h>

#include "platform/machine.h"
#include "runtime/runtime.h"

namespace kolt {

namespace {

// Checks the video helpers against a modelled machine: test code pokes video memory, ports and
// keys, calls a helper, then reads the model back. Each test builds its own Machine, so no screen,
// clock or key state carries over. Time is the model's own, moved by explicit spending, port
// accesses and waits, which lets the retrace tests count frames exactly.
TEST(VideoTest, DetectVideoSegmentFindsColourAndLeavesScreenAndCursor) {
  Machine m;
  ConsoleOf(m).Init();
  for (int col : {1, 37, 79}) {
    ConsoleOf(m).MoveCursor(col, 24);
    // Two bytes a cell, 1-based coordinates: column 37 of row 24 gives (23 * 80 + 36) * 2 = 3752.
    const uint16_t off = static_cast<uint16_t>((23 * 80 + col - 1) * 2);
    m.PokeWord(kColourSegment, off, 0x4E7A);
    EXPECT_TRUE(DetectVideoSegment(m));
    EXPECT_EQ(m.PeekWord(kColourSegment, off), 0x4E7A);
    EXPECT_EQ(ConsoleOf(m).CursorColumn(), col);
    EXPECT_EQ(ConsoleOf(m).CursorRow(), 24);
  }
}

TEST(VideoTest, MonochromeWindowIsUnbacked) {
  Machine m;
  m.PokeWord(kMonoSegment, 0, 0x0741);
  EXPECT_EQ(m.PeekWord(kMonoSegment, 0), 0xFFFF);
  ScreenState mono;
  mono.ColourVideo = false;
  PutCell(m, mono, 5, 0x0742);
  EXPECT_EQ(GetCell(m, mono, 5), 0xFFFF);
  ScreenState colour;
  PutCell(m, colour, 5, 0x0742);
  EXPECT_EQ(GetCell(m, colour, 5), 0x0742);
  // Cell 5 starts at byte 10, and the low byte of 0x0742, the character, is stored first.
  EXPECT_EQ(m.ColourBuffer()[10], 0x42);
}

TEST(VideoTest, HideCursorSetsBit5OfCursorStart) {
  Machine m;
  const uint8_t before = m.crtc().CursorStart();
  HideCursor(m);
  EXPECT_EQ(m.crtc().CursorStart(), before | 0x20);
}

TEST(VideoTest, WaitRetraceReturnsAtTheStartOfTheNextFrame) {
  Machine m;
  m.Spend_us(5000);
  for (int i = 0; i < 5; ++i) {
    const uint64_t frame = m.Frame();
    WaitRetrace(m);
    EXPECT_EQ(m.Frame(), frame + 1);
    EXPECT_TRUE(m.InRetrace());
    EXPECT_LT(m.Now_us() - Machine::FrameStart_us(m.Frame()), 10u);
  }
}

TEST(VideoTest, StepsWaitingForRetraceTakeOneFrameEach) {
  // Each step writes 768 DAC bytes after the retrace bit comes up, as a fade does.
  Machine m;
  WaitRetrace(m);
  const uint64_t start = m.Frame();
  constexpr int kSteps = 40;
  for (int step = 0; step < kSteps; ++step) {
    while (!(m.In(0x3DA) & 8)) {
    }
    m.Out(0x3C8, 0);
    for (int i = 0; i < 768; ++i) m.Out(0x3C9, 0);
  }
  // The first step finds the retrace bit already up and runs in the start frame, so 40 steps span
  // 39 frames. The 768 writes must outlast the retrace, or the next step would run in the same
  // frame.
  EXPECT_EQ(m.Frame() - start, static_cast<uint64_t>(kSteps - 1));
}

TEST(VideoTest, DrainBiosKeysEmptiesTheBufferOnly) {
  Machine m;
  m.keyboard().Push({0x3B, 0});
  m.keyboard().Push({0x1E, 'a'});
  ConsoleOf(m).ReadKeyByte();  // holds back F1's scan code
  DrainBiosKeys(m);
  EXPECT_EQ(m.keyboard().Count(), 0);
  EXPECT_TRUE(ConsoleOf(m).KeyWaiting());
  EXPECT_EQ(ConsoleOf(m).ReadKeyByte(), 0x3B);
}

TEST(VideoTest, FrameRateIsThatOfTheTextMode) {
  EXPECT_EQ(Machine::FrameStart_us(70086), 1000000000u);
  Machine m;
  m.Spend_us(1000000);
  // One second holds 70.086 frames, and Frame() counts whole ones.
  EXPECT_EQ(m.Frame(), 70u);
}

}  // namespace

}  // namespace kolt
