// The VGA picture without a display: known cells, palettes and origins drawn
// into a pixel buffer, checked at chosen pixels.
#include "host/core/vga_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <vector>

#include "platform/machine.h"
#include "screen/scroller.h"
#include "support/vga_picture.h"

namespace kolt {

namespace {

using namespace test;  // NOLINT(google-build-using-namespace)

// A character generator with recognisable glyphs: 'A'..'Z' carry their code
// as the bit pattern of every line, 0xDB is solid, 0xC1 and 0xB1 light only
// their eighth column (inside and outside the line-drawing block).
GlyphAtlas TestAtlas() {
  GlyphAtlas a;
  for (int line = 0; line < 16; ++line) {
    for (int c = 'A'; c <= 'Z'; ++c) a.Line(c, line) = static_cast<uint8_t>(c);
    a.Line(0xDB, line) = 0xFF;
    a.Line(0xC1, line) = 0x01;
    a.Line(0xB1, line) = 0x01;
    a.Line(0x10, line) = line == 6 ? 0x80 : 0x00;  // one lit line tells scan lines apart
  }
  return a;
}

class VgaRendererTest : public ::testing::Test {
 protected:
  GlyphAtlas atlas_ = TestAtlas();
  VgaView view_ = StandardView();
};

TEST_F(VgaRendererTest, GlyphColumnsLandInTheirCell) {
  // Row 2, column 5: 'Z' = 5Ah = 01011010, yellow on blue.
  PutCell(view_, 2 * 80 + 5, 'Z', 0x1E);
  const Frame f = Draw(atlas_, view_);
  const uint32_t fg = Colour(view_, 0x0E), bg = Colour(view_, 0x01);
  for (int line : {32, 40, 47}) {
    for (int col = 0; col < 9; ++col) {
      const bool lit = col < 8 && (('Z' << col) & 0x80);
      EXPECT_EQ(f.At(5 * 9 + col, line), lit ? fg : bg) << "column " << col << " line " << line;
    }
  }
  // The neighbours stay blank in attribute 07h's black.
  EXPECT_EQ(f.At(5 * 9 - 1, 40), Colour(view_, 0));
  EXPECT_EQ(f.At(6 * 9, 40), Colour(view_, 0));
  EXPECT_EQ(f.At(5 * 9 + 1, 31), Colour(view_, 0));
}

TEST_F(VgaRendererTest, ColoursComeFromTheDacThroughThePaletteRegisters) {
  PutCell(view_, 0, 0xDB, 0x03);  // solid, colour 3
  view_.acPalette[3] = 0x2A;
  view_.dac[0x2A * 3] = 63;
  view_.dac[0x2A * 3 + 1] = 32;
  view_.dac[0x2A * 3 + 2] = 1;
  const Frame f = Draw(atlas_, view_);
  EXPECT_EQ(f.At(4, 8), 0xFF000000u | 255u << 16 | 130u << 8 | 4u);
}

TEST(DacToArgb, AllSixtyFourLevelsSpanTheEightBitRange) {
  for (int v = 0; v < 64; ++v) {
    const auto level = static_cast<uint8_t>(v);
    const uint32_t px = DacToArgb(level, 0, 0);
    const auto expected = static_cast<uint32_t>(std::lround(v * 255.0 / 63.0));
    EXPECT_EQ(px, 0xFF000000u | expected << 16) << v;
    EXPECT_EQ(DacToArgb(0, level, 0), 0xFF000000u | expected << 8);
    EXPECT_EQ(DacToArgb(0, 0, level), 0xFF000000u | expected);
  }
}

TEST_F(VgaRendererTest, NinthColumnRepeatsTheEighthOnlyForLineDrawingCharacters) {
  struct Case {
    uint8_t ch;
    bool lineGraphics;
    bool ninthLit;
  } const kCases[] = {
      {0xC1, true, true},    // line-drawing block: joined
      {0xB1, true, false},   // shades are outside C0h-DFh: gap
      {0xC1, false, false},  // line graphics off: always the background
      {0xDB, true, true},    // the solid block joins its neighbour
      {'A', true, false},    // letters keep their gap
  };
  for (const auto& c : kCases) {
    VgaView v = view_;
    v.acModeControl = static_cast<uint8_t>(c.lineGraphics ? 0x0C : 0x08);
    PutCell(v, 80 + 10, c.ch, 0x4F);
    const Frame f = Draw(atlas_, v);
    const uint32_t fg = Colour(v, 0x0F), bg = Colour(v, 0x04);
    const bool eighthLit = (atlas_.Line(c.ch, 0) & 1) != 0;
    EXPECT_EQ(f.At(10 * 9 + 7, 20), eighthLit ? fg : bg) << std::hex << int{c.ch};
    EXPECT_EQ(f.At(10 * 9 + 8, 20), c.ninthLit ? fg : bg) << std::hex << int{c.ch} << " " << c.lineGraphics;
  }
}

// Every code, both settings of line graphics, every scan line: with each
// glyph's eighth column lit, the ninth column is lit exactly for C0h-DFh with
// line graphics on, and is the background everywhere else.
TEST_F(VgaRendererTest, NinthColumnRuleOverAllCodes) {
  GlyphAtlas atlas;
  for (int c = 0; c < 256; ++c)
    for (int line = 0; line < 16; ++line) atlas.Line(c, line) = static_cast<uint8_t>(0x01 | (c & 0xFE));
  for (const bool lineGraphics : {false, true}) {
    VgaView v = view_;
    v.acModeControl = static_cast<uint8_t>(lineGraphics ? 0x0C : 0x08);
    v.cursorStart = 0x20;  // no cursor over the cells
    for (int c = 0; c < 256; ++c) PutCell(v, c, static_cast<uint8_t>(c), 0x4F);
    const Frame f = Draw(atlas, v);
    const uint32_t fg = Colour(v, 0x0F), bg = Colour(v, 0x04);
    for (int c = 0; c < 256; ++c) {
      const int x = (c % 80) * 9, top = (c / 80) * 16;
      const bool joined = lineGraphics && c >= 0xC0 && c <= 0xDF;
      for (int line = 0; line < 16; ++line) {
        ASSERT_EQ(f.At(x + 7, top + line), fg) << std::hex << c << " line " << line;
        ASSERT_EQ(f.At(x + 8, top + line), joined ? fg : bg)
            << std::hex << c << " line " << line << " line graphics " << lineGraphics;
      }
    }
  }
}

TEST_F(VgaRendererTest, PelPanningShiftsLeftByWholePixels) {
  // Distinct solid colours in the first cells of row 0 and in the first cell
  // of row 1, which the 81st cell fetched on row 0 shows after panning.
  for (int col = 0; col < 80; ++col) PutCell(view_, col, 0xDB, static_cast<uint8_t>(1 + col % 15));
  PutCell(view_, 80, 'M', 0x0C);
  const Frame plain = Draw(atlas_, view_);
  struct Case {
    uint8_t pel;
    int shift;
  } const kCases[] = {{8, 0}, {0, 1}, {6, 7}, {7, 8}};
  for (const auto& c : kCases) {
    VgaView v = view_;
    v.pelPanning = c.pel;
    const Frame f = Draw(atlas_, v);
    for (int x : {0, 1, 7, 8, 9, 100, 700, 719 - c.shift}) {
      EXPECT_EQ(f.At(x, 5), plain.At(x + c.shift, 5)) << "pel " << int{c.pel} << " x " << x;
    }
    // The pixels pulled in on the right are the start of the next cell in memory.
    for (int i = 0; i < c.shift; ++i) {
      const bool lit = (('M' << i) & 0x80) != 0;
      EXPECT_EQ(f.At(720 - c.shift + i, 5), Colour(v, lit ? 0x0C : 0x00))
          << "pel " << int{c.pel} << " i " << i;
    }
  }
}

TEST_F(VgaRendererTest, EightDotCharactersPanModuloEight) {
  view_.nineDot = false;
  PutCell(view_, 0, 'A', 0x07);  // 41h = 01000001: columns 1 and 7
  view_.pelPanning = 1;
  const Frame f = Draw(atlas_, view_);
  EXPECT_EQ(VgaRenderer::PictureWidth(view_), 640);
  EXPECT_EQ(f.At(0, 3), Colour(view_, 7));
  EXPECT_EQ(f.At(6, 3), Colour(view_, 7));
  EXPECT_EQ(f.At(7, 3), Colour(view_, 0));  // the next cell follows after 8 pixels
}

TEST_F(VgaRendererTest, PresetRowScanSixStartsInsideTheFirstRow) {
  // Glyph 10h lights scan line 6 only: with preset row scan 6 the first line
  // of the screen is that line of row 0, and every row moves up 6 lines.
  PutCell(view_, 0, 0x10, 0x07);
  PutCell(view_, 80, 0x10, 0x07);
  PutCell(view_, 25 * 80, 0x10, 0x07);  // the row after the page scrolls in
  view_.presetRowScan = 6;
  const Frame f = Draw(atlas_, view_);
  const uint32_t lit = Colour(view_, 7), dark = Colour(view_, 0);
  EXPECT_EQ(f.At(0, 0), lit);
  EXPECT_EQ(f.At(0, 1), dark);
  EXPECT_EQ(f.At(0, 16), lit);  // row 1's line 6
  EXPECT_EQ(f.At(0, 15), dark);
  EXPECT_EQ(f.At(0, 24 * 16 + 10), dark);
  // 400 lines from line 6 end on line 5 of row 25, so its line 6 is not shown
  // until the row scan is 7.
  EXPECT_EQ(f.At(0, 399), dark);
  VgaView v = view_;
  v.presetRowScan = 7;
  EXPECT_EQ(Draw(atlas_, v).At(0, 399), lit);
}

TEST_F(VgaRendererTest, ScrollOriginIsStartAddressAndRowScanTogether) {
  // Origin y = 1350: start address 6720 (row 84), row scan 6, as the
  // scroller sets it. A cell of row 84 with glyph 10h shows at line 0.
  PutCell(view_, 84 * 80 + 3, 0x10, 0x0A);
  view_.startAddress = 6720;
  view_.presetRowScan = 6;
  const Frame f = Draw(atlas_, view_);
  EXPECT_EQ(f.At(27, 0), Colour(view_, 0x0A));
  // Starting a row earlier in memory moves the whole picture down 16 lines.
  VgaView v = view_;
  v.startAddress = 83 * 80;
  const Frame up = Draw(atlas_, v);
  for (int y = 0; y + 16 < kH; y += 7) EXPECT_EQ(up.At(27, y + 16), f.At(27, y)) << y;
}

TEST_F(VgaRendererTest, BlinkAttributeFollowsTheModeControlRegister) {
  PutCell(view_, 0, 0xDB, 0xC1);  // blink, background 4 (or 12), foreground 1
  struct Case {
    bool blinkEnabled;
    uint64_t frame;
    int expected;  // colour shown by the solid glyph
    int background;
  } const kCases[] = {
      {true, 0, 0x01, 0x04},    // on phase: the glyph
      {true, 15, 0x01, 0x04},   //
      {true, 16, 0x04, 0x04},   // off phase: all background, bit 7 is not intensity
      {true, 31, 0x04, 0x04},   //
      {true, 32, 0x01, 0x04},   // back on after 32 frames
      {false, 16, 0x01, 0x0C},  // blink off: bit 7 brightens the background
  };
  view_.acModeControl = 0x0C;
  PutCell(view_, 1, 'A', 0xC1);
  for (const auto& c : kCases) {
    VgaView v = view_;
    v.frame = c.frame;
    if (!c.blinkEnabled) v.acModeControl = 0x04;
    const Frame f = Draw(atlas_, v);
    EXPECT_EQ(f.At(3, 3), Colour(v, c.expected)) << c.frame << " " << c.blinkEnabled;
    EXPECT_EQ(f.At(9, 3), Colour(v, c.background))
        << c.frame << " " << c.blinkEnabled;  // 'A' column 0 is unlit
  }
}

TEST_F(VgaRendererTest, CursorShapeAndBlink) {
  const int cell = 12 * 80 + 40;
  PutCell(view_, cell, ' ', 0x1E);
  view_.cursorLocation = cell;
  const uint32_t fg = Colour(view_, 0x0E), bg = Colour(view_, 0x01);
  const int x0 = 40 * 9, y0 = 12 * 16;
  struct Case {
    uint8_t start, end;
    uint64_t frame;
    int firstLine, lastLine;  // lit lines, -1 for none
  } const kCases[] = {
      {0x0D, 0x0E, 0, 13, 14},  // the BIOS underline cursor
      {0x05, 0x06, 7, 5, 6},    // the program's visible cursor, still on at frame 7
      {0x05, 0x06, 8, -1, -1},  // off for frames 8-15
      {0x05, 0x06, 16, 5, 6},   //
      {0x26, 0x07, 0, -1, -1},  // bit 5: hidden
      {0x0E, 0x0D, 0, -1, -1},  // start below end: no cursor on a VGA
      {0x00, 0x1F, 0, 0, 15},   // end past the cell: the whole cell
  };
  for (const auto& c : kCases) {
    VgaView v = view_;
    v.cursorStart = c.start;
    v.cursorEnd = c.end;
    v.frame = c.frame;
    const Frame f = Draw(atlas_, v);
    for (int line = 0; line < 16; ++line) {
      const bool lit = line >= c.firstLine && line <= c.lastLine;
      for (int col : {0, 4, 8}) {
        EXPECT_EQ(f.At(x0 + col, y0 + line), lit ? fg : bg)
            << std::hex << int{c.start} << "-" << int{c.end} << " frame " << std::dec << c.frame << " line "
            << line;
      }
    }
  }
  // The cursor belongs to its memory cell: a start address one row on moves
  // it up one row with the text.
  VgaView v = view_;
  v.startAddress = 80;
  const Frame f = Draw(atlas_, v);
  EXPECT_EQ(f.At(x0, y0 - 16 + 13), fg);
  EXPECT_EQ(f.At(x0, y0 + 13), Colour(v, 0));
}

TEST_F(VgaRendererTest, StartAddressWrapsInsideTheTextWindow) {
  PutCell(view_, 0, 0xDB, 0x02);
  view_.startAddress = static_cast<uint16_t>(VgaRenderer::kCellCount - 80);  // last row of the window
  const Frame f = Draw(atlas_, view_);
  EXPECT_EQ(f.At(0, 16), Colour(view_, 2));
}

// The window's picture during a scroll: every frame must show an origin the
// program set, with the start address and row scan of the same call.
class LatchRecorder : public HostLink {
 public:
  void OnFrame(Machine& m, uint64_t) override {
    VgaView v;
    m.FillView(v);
    const VgaView& shown = latch.Push(v);
    origins.push_back(shown.startAddress / 80 * 16 + shown.presetRowScan);
    naive.push_back(v.startAddress / 80 * 16 + v.presetRowScan);
  }
  DisplayLatch latch;
  std::vector<int> origins, naive;
};

TEST(DisplayLatch, ShowsOnlyWholeOriginsWhileScrolling) {
  Machine m;
  LatchRecorder rec;
  m.SetHost(&rec);
  ScreenState s;
  InitScroller(s);
  SmoothScroll(m, s, 0, 0, 0, 40);
  SmoothScroll(m, s, 0, 40, 0, 3);
  m.Spend_us(100000);
  std::set<int> set;
  for (int y = 0; y <= 40; ++y) set.insert(y);
  for (size_t i = 0; i < rec.origins.size(); ++i)
    EXPECT_TRUE(set.count(rec.origins[i])) << i << ": " << rec.origins[i];
  // Frame by frame it moves one line at most: no jump of a whole row and back.
  for (size_t i = 1; i < rec.origins.size(); ++i)
    EXPECT_LE(std::abs(rec.origins[i] - rec.origins[i - 1]), 1) << i;
  EXPECT_EQ(rec.origins.back(), 3);
  // The state at the frame boundary alone would have shown half-set origins.
  bool jumped = false;
  for (size_t i = 1; i < rec.naive.size(); ++i) jumped |= std::abs(rec.naive[i] - rec.naive[i - 1]) > 1;
  EXPECT_TRUE(jumped);
}

}  // namespace

}  // namespace kolt
