// The CPU scaler: what it redraws after a change is exactly what drawing the
// whole window again gives, the rectangles it reports hold every changed
// pixel, and an unchanged picture costs nothing.
#include "host/window/window_scaler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/window/window_layout.h"

namespace kolt {

namespace {

constexpr int kSrcH = 400;

std::vector<uint32_t> Pattern(int w, uint32_t seed) {
  std::vector<uint32_t> p(static_cast<size_t>(w) * kSrcH);
  for (size_t i = 0; i < p.size(); ++i) {
    // Runs of equal pixels with sharp edges, as text has.
    const uint32_t cell =
        static_cast<uint32_t>((i % static_cast<size_t>(w)) / 9 + (i / static_cast<size_t>(w)) / 16);
    p[i] = 0xFF000000u | ((cell * 2654435761u + seed) & 0xFFFFFFu);
  }
  return p;
}

bool Inside(const std::vector<WindowRect>& rects, int x, int y) {
  for (const WindowRect& r : rects) {
    if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) return true;
  }
  return false;
}

struct Change {
  int x, y, w, h;  // in picture pixels
};

TEST(PictureScaler, UpdatesMatchAWholeRedrawAndCoverEveryChangedPixel) {
  struct Case {
    const char* what;
    int outW, outH, srcW;
    std::vector<Change> changes;
  } cases[] = {
      {"2x: one cell", 1440, 1080, 720, {{90, 160, 9, 16}}},
      {"full screen 2560x1600: the bottom row", 2560, 1600, 720, {{0, 384, 720, 16}}},
      {"1366x768 letterboxed: two far apart cells", 1366, 768, 720, {{0, 0, 9, 16}, {711, 384, 9, 16}}},
      {"smaller than the picture: one pixel", 500, 375, 720, {{300, 200, 1, 1}}},
      {"8-dot picture in an odd size", 1001, 777, 640, {{8, 17, 40, 3}, {600, 399, 40, 1}}},
      {"everything", 1440, 1080, 720, {{0, 0, 720, 400}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PictureScaler s;
    s.Resize(c.outW, c.outH, c.srcW, kSrcH, LayoutFor(c.outW, c.outH, c.srcW, kSrcH, 0));
    std::vector<uint32_t> picture = Pattern(c.srcW, 1);
    const std::vector<WindowRect> first = s.Update(picture.data(), c.srcW);
    ASSERT_EQ(first.size(), 1u);  // after a resize: the whole window
    EXPECT_EQ(first[0], (WindowRect{0, 0, c.outW, c.outH}));
    EXPECT_TRUE(s.Update(picture.data(), c.srcW).empty());  // nothing changed, nothing to send

    const std::vector<uint32_t> before = s.Pixels();
    for (const Change& ch : c.changes) {
      for (int y = ch.y; y < ch.y + ch.h; ++y) {
        for (int x = ch.x; x < ch.x + ch.w; ++x) picture[static_cast<size_t>(y * c.srcW + x)] ^= 0x00FFFFFFu;
      }
    }
    const std::vector<WindowRect> rects = s.Update(picture.data(), c.srcW);
    const std::vector<uint32_t> whole = s.DrawAll(picture.data(), c.srcW);
    ASSERT_EQ(s.Pixels().size(), whole.size());
    size_t changed = 0, outside = 0, area = 0;
    for (int y = 0; y < c.outH; ++y) {
      for (int x = 0; x < c.outW; ++x) {
        const size_t i = static_cast<size_t>(y) * static_cast<size_t>(c.outW) + static_cast<size_t>(x);
        ASSERT_EQ(s.Pixels()[i], whole[i]) << x << "," << y;
        if (whole[i] != before[i]) {
          ++changed;
          if (!Inside(rects, x, y)) ++outside;
        }
      }
    }
    EXPECT_GT(changed, 0u);
    EXPECT_EQ(outside, 0u);
    for (const WindowRect& r : rects) {
      EXPECT_GE(r.x, 0);
      EXPECT_GE(r.y, 0);
      EXPECT_LE(r.x + r.w, c.outW);
      EXPECT_LE(r.y + r.h, c.outH);
      area += static_cast<size_t>(r.w) * static_cast<size_t>(r.h);
    }
    // Only about what changed is sent: a few pixels of filter margin around it.
    size_t scaledChange = 0;
    for (const Change& ch : c.changes) {
      const double sx = static_cast<double>(c.outW) / c.srcW, sy = static_cast<double>(c.outH) / kSrcH;
      scaledChange += static_cast<size_t>((ch.w * sx + 4) * (ch.h * sy + 4));
    }
    EXPECT_LE(area, scaledChange * 2 + 64) << "sent " << area << " pixels";
  }
}

TEST(PictureScaler, WholeMultiplesRepeatPixelsExactly) {
  // At 2x across and 3x down every window pixel is one picture pixel: no
  // blending, so text stays as sharp as the picture.
  const int w = 720;
  PictureScaler s;
  s.Resize(1440, 1200, w, kSrcH, LayoutFor(1440, 1200, w, kSrcH, 0));
  const std::vector<uint32_t> picture = Pattern(w, 7);
  s.Update(picture.data(), w);
  const WindowRect place = LayoutFor(1440, 1200, w, kSrcH, 0).picture;
  ASSERT_EQ(place, (WindowRect{0, 60, 1440, 1080}));
  // 1080 of 1200 lines: rows blend where two picture lines meet, columns never.
  int exactColumns = 0;
  for (int x = 0; x < 1440; ++x) {
    exactColumns += s.Pixels()[static_cast<size_t>(60 + 1) * 1440 + static_cast<size_t>(x)] ==
                    picture[static_cast<size_t>(x / 2)];
  }
  EXPECT_EQ(exactColumns, 1440);
  // The letterbox bars are black.
  EXPECT_EQ(s.Pixels()[0], 0xFF000000u);
  EXPECT_EQ(s.Pixels()[static_cast<size_t>(1199) * 1440], 0xFF000000u);
}

}  // namespace

}  // namespace kolt
