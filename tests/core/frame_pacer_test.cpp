// The real-time hosts' pace: model time held to the wall clock.
#include "host/core/frame_pacer.h"

#include <gtest/gtest.h>

namespace kolt {

namespace {

TEST(FramePacer, WaitsForModelTimeAndDropsLongStalls) {
  FramePacer p;
  p.Anchor(0, 1000000);
  EXPECT_EQ(p.Wait_us(14269, 1000000), 14269);  // the next frame is due in one frame
  EXPECT_EQ(p.Wait_us(14269, 1014269), 0);
  EXPECT_EQ(p.Wait_us(14269, 1100000), 14269 - 100000);  // behind: run on, no wait
  // Half a second late: the lost time is dropped, the pace starts again.
  EXPECT_EQ(p.Wait_us(20000, 1520000), 0);
  EXPECT_EQ(p.Wait_us(30000, 1520000), 10000);
}

}  // namespace

}  // namespace kolt
