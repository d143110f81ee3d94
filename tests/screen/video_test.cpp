// The shared video helpers and the pacing of the model clock: one frame per wait.
#include "screen/video.h"

#include <gtest/gtest.h>

#include "platform/machine.h"
#include "runtime/runtime.h"

namespace kolt {

namespace {

TEST(VideoTest, DetectVideoSegmentFindsColourAndLeavesScreenAndCursor) {
  Machine m;
  ConsoleOf(m).Init();
  for (int col : {1, 37, 79}) {
    ConsoleOf(m).MoveCursor(col, 24);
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
  EXPECT_EQ(m.ColourBuffer()[10], 0x42);
}

TEST(VideoTest, HideCursorSetsBit5OfCursorStart) {
  Machine m;
  const uint8_t before = m.crtc().CursorStart();
  HideCursor(m);
  EXPECT_EQ(m.crtc().CursorStart(), before | 0x20);
}

// Whatever the work before the wait costs, inside the retrace or after it,
// the wait ends at the start of the next frame, in its retrace.
TEST(VideoTest, WaitRetraceReturnsAtTheStartOfTheNextFrame) {
  // Every microsecond around the retrace window, then across the frame.
  for (uint64_t work_us = 0; work_us <= 14200; work_us += work_us < 200 ? 1 : 1000) {
    SCOPED_TRACE(work_us);
    Machine m;
    WaitRetrace(m);
    WaitRetrace(m);
    const uint64_t frame = m.Frame();
    m.Spend_us(work_us);
    WaitRetrace(m);
    ASSERT_EQ(m.Frame(), frame + 1);
    ASSERT_TRUE(m.InRetrace());
    ASSERT_LT(m.Now_us() - Machine::FrameStart_us(m.Frame()), 4u);
    EXPECT_TRUE(m.InterruptsEnabled());
  }
}

// A step's work lands in its own frame: a fade step's 768 DAC writes outlast
// the retrace window, so waiting again means the next frame.
TEST(VideoTest, StepsWaitingForRetraceTakeOneFrameEach) {
  enum class Work { kDacBlock, kKeyTest, kNothing, kPolledDacBlock };
  for (const Work work : {Work::kDacBlock, Work::kKeyTest, Work::kNothing, Work::kPolledDacBlock}) {
    SCOPED_TRACE(static_cast<int>(work));
    Machine m;
    ConsoleOf(m).Init();
    WaitRetrace(m);
    const uint64_t start = m.Frame();
    constexpr int kSteps = 200;
    for (int step = 0; step < kSteps; ++step) {
      if (work == Work::kDacBlock) {
        m.Out(0x3C8, 0);
        for (int i = 0; i < 768; ++i) m.Out(0x3C9, 0);
      } else if (work == Work::kKeyTest) {
        // The intro's pass: draw, wait, test for a key once a frame.
        ConsoleOf(m).MoveCursor(6, 25);
        ConsoleOf(m).PutText("HIT ANY KEY !! ");
        ASSERT_FALSE(ConsoleOf(m).KeyWaiting());
      } else if (work == Work::kPolledDacBlock) {
        // The program's own loop on the status port: the bit is up at once
        // after the first wait, so the first step takes no frame.
        while (!(m.In(0x3DA) & 8)) {
        }
        m.Out(0x3C8, 0);
        for (int i = 0; i < 768; ++i) m.Out(0x3C9, 0);
        continue;
      }
      WaitRetrace(m);
    }
    const auto expected = static_cast<uint64_t>(work == Work::kPolledDacBlock ? kSteps - 1 : kSteps);
    EXPECT_EQ(m.Frame() - start, expected);
  }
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
  EXPECT_EQ(m.Frame(), 70u);
}

}  // namespace

}  // namespace kolt
