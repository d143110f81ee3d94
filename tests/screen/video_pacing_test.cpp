// WaitRetrace on the model clock: one frame per wait, whatever came before it.
#include <gtest/gtest.h>

#include "platform/machine.h"
#include "runtime/runtime.h"
#include "screen/video.h"

namespace kolt {

namespace {

TEST(VideoPacingTest, WaitRetraceReturnsAtTheStartOfTheNextFrame) {
  // Whatever the work before the wait costs, inside the retrace or after it.
  for (uint64_t work_us = 0; work_us <= 200; ++work_us) {
    SCOPED_TRACE(work_us);
    Machine m;
    WaitRetrace(m);
    WaitRetrace(m);
    const uint64_t frame = m.Frame();
    m.Spend_us(work_us);
    WaitRetrace(m);
    ASSERT_EQ(m.Frame(), frame + 1);
    ASSERT_LT(m.Now_us() - Machine::FrameStart_us(m.Frame()), 4u);
    EXPECT_TRUE(m.InterruptsEnabled());
  }
}

TEST(VideoPacingTest, StepsWaitingForRetraceTakeOneFrameEach) {
  enum class Work { kDacBlock, kKeyTest, kNothing };
  for (const Work work : {Work::kDacBlock, Work::kKeyTest, Work::kNothing}) {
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
      }
      WaitRetrace(m);
    }
    EXPECT_EQ(m.Frame() - start, static_cast<uint64_t>(kSteps));
  }
}

}  // namespace

}  // namespace kolt
