/*
 * Compares screenshots with expected pixels, ignoring each pixel's top byte. One check wants
 * equality everywhere; the other maps screen pixels back to their source and skips those that
 * vertical scaling could blend. A failed ASSERT ends only the check, not the calling test.
 */
#include "window/screenshot_checks.h"

#include <gtest/gtest.h>

#include "host/core/vga_renderer.h"

namespace kolt {

void ExpectSame(const Screenshot& shot, const std::vector<uint32_t>& offscreen, int w, int h) {
  ASSERT_EQ(shot.width, w);
  ASSERT_EQ(shot.height, h);
  ASSERT_EQ(offscreen.size(), shot.pixels.size());
  size_t differing = 0, first = 0;
  for (size_t i = 0; i < offscreen.size(); ++i) {
    // The count is zero only at the first mismatch, so first keeps that index.
    if ((shot.pixels[i] & 0xFFFFFF) != (offscreen[i] & 0xFFFFFF) && differing++ == 0) first = i;
  }
  EXPECT_EQ(differing, 0u) << "first at " << first % static_cast<size_t>(w) << ","
                           << first / static_cast<size_t>(w) << ": screen " << std::hex << shot.pixels[first]
                           << " offscreen " << offscreen[first];
}

void ExpectShowsPicture(const Screenshot& shot, const std::vector<uint32_t>& picture) {
  constexpr int kW = VgaRenderer::kWidth, kH = VgaRenderer::kHeight;
  ASSERT_GT(shot.width, 0);
  ASSERT_EQ(shot.width % kW, 0);
  ASSERT_EQ(shot.width * 3, shot.height * 4);
  auto src = [&](int x, int y) { return picture[static_cast<size_t>(y) * kW + static_cast<size_t>(x)]; };
  int compared = 0;
  for (int dy = 0; dy < shot.height; ++dy) {
    // Source row under the centre of screen row dy: at height 540, dy 1 gives 3 * 400 / 1080 = 1.
    const int sy = (2 * dy + 1) * kH / (2 * shot.height);
    if (sy < 1 || sy >= kH - 1) continue;
    for (int dx = 0; dx < shot.width; ++dx) {
      const int sx = dx * kW / shot.width;
      if (src(sx, sy - 1) != src(sx, sy) || src(sx, sy + 1) != src(sx, sy)) continue;
      ++compared;
      ASSERT_EQ(shot.At(dx, dy) & 0xFFFFFF, src(sx, sy) & 0xFFFFFF)
          << dx << "," << dy << " of " << shot.width;
    }
  }
  // Keeps the check from passing when nearly every pixel was skipped.
  EXPECT_GT(compared, shot.width * shot.height / 4);
}

}  // namespace kolt
