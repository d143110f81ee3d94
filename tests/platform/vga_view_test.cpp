// The display facts every host reads from a VGA snapshot.
#include "platform/vga_view.h"

#include <gtest/gtest.h>

namespace kolt {
namespace {

TEST(VgaViewTest, BitSevenBlinksOrBrightensTheBackground) {
  struct {
    uint8_t modeControl;
    uint8_t attr;
    uint64_t frame;
    int background;
    bool glyph;
  } const kCases[] = {
      {0x08, 0x9E, 0, 1, true},    // blink on: 8 backgrounds, glyph shown in the first half
      {0x08, 0x9E, 16, 1, false},  // ... and gone in the second
      {0x08, 0x9E, 32, 1, true},   // ... back again
      {0x08, 0x1E, 16, 1, true},   // no bit 7: never blinks
      {0x00, 0x9E, 16, 9, true},   // blink off: bit 7 is the bright background
      {0x00, 0xF0, 0, 15, true},
  };
  for (const auto& c : kCases) {
    VgaView v;
    v.acModeControl = c.modeControl;
    v.frame = c.frame;
    EXPECT_EQ(v.Background(c.attr), c.background) << int(c.attr) << " frame " << c.frame;
    EXPECT_EQ(v.GlyphShown(c.attr), c.glyph) << int(c.attr) << " frame " << c.frame;
    EXPECT_EQ(VgaView::Foreground(c.attr), c.attr & 15);
  }
}

TEST(VgaViewTest, TheCursorShowsOnlyWithinTheCell) {
  struct {
    uint8_t start, end, height;
    bool shown;
  } const kCases[] = {
      {0x0D, 0x0E, 16, true},   // the BIOS's underline
      {0x00, 0x0F, 16, true},   // block
      {0x20, 0x0E, 16, false},  // bit 5: off
      {0x0E, 0x0D, 16, false},  // start below end
      {0x10, 0x1F, 16, false},  // start below the cell
      {0x07, 0x07, 8, true},
  };
  for (const auto& c : kCases) {
    VgaView v;
    v.cursorStart = c.start;
    v.cursorEnd = c.end;
    v.charHeight = c.height;
    EXPECT_EQ(v.CursorShown(), c.shown) << int(c.start) << "-" << int(c.end) << " of " << int(c.height);
  }
}

TEST(VgaViewTest, CellsAreReadFromTheOriginRowAndWrapInTheBuffer) {
  VgaView v;
  v.startAddress = 204 * VgaView::kColumns;  // the buffer's last row, cut short by its end at 16384
  v.vram[static_cast<size_t>(204 * VgaView::kColumns) * 2] = 'A';
  v.vram[0] = 'W';                            // row 0, column 64: after the wrap
  v.vram[static_cast<size_t>(19) * 2] = 'B';  // row 1, column 3
  v.vram[static_cast<size_t>(19) * 2 + 1] = 0x4F;
  EXPECT_EQ(v.Char(0, 0), 'A');
  EXPECT_EQ(v.Char(0, 64), 'W');
  EXPECT_EQ(v.Char(1, 3), 'B');
  EXPECT_EQ(v.Attr(1, 3), 0x4F);
}

}  // namespace
}  // namespace kolt
