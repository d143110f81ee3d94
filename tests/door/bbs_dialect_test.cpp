// The renderer's ANSI-BBS dialect, read back by a BBS screen model: CP437
// bytes, 16 colours by bold and blink, never a scroll, never a pending wrap
// relied on, only what changed.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "door/bbs_screen.h"
#include "host/terminal/terminal_renderer.h"
#include "platform/machine.h"

namespace kolt {

namespace {

VgaView StandardView() {
  Machine m;
  VgaView v;
  m.FillView(v);
  v.cursorStart = 0x20;  // no cursor
  return v;
}

void Scribble(VgaView& v, std::mt19937& rng, int cells) {
  for (int i = 0; i < cells; ++i) {
    const size_t at = rng() % 2000;
    v.vram[at * 2] = static_cast<uint8_t>(rng());
    v.vram[at * 2 + 1] = static_cast<uint8_t>(rng());
  }
}

// Every cell as the client shows it against what the page holds: the glyph a
// BBS client shows, the attribute (the foreground of a blank does not show).
::testing::AssertionResult SameScreen(const BbsScreen& s, const VgaView& v,
                                      const uint8_t* coloursOf = nullptr) {
  for (int row = 0; row < 25; ++row) {
    for (int col = 0; col < 80; ++col) {
      uint8_t ch = v.Char(row, col);
      if (ch == 0 || ch == 0xFF) ch = ' ';
      uint8_t attr = v.Attr(row, col);
      if (coloursOf) {
        attr = static_cast<uint8_t>(coloursOf[attr & 15] | coloursOf[(attr >> 4) & 7] << 4 | (attr & 0x80));
      }
      const uint8_t mask = ch == ' ' ? 0xF0 : 0xFF;
      const BbsScreen::Cell& c = s.At(row, col);
      if (c.ch != BbsGlyph(ch) || (c.attr & mask) != (attr & mask)) {
        return ::testing::AssertionFailure()
               << "row " << row << " column " << col << ": shows " << int{c.ch} << "/" << int{c.attr}
               << ", page has " << int{ch} << "/" << int{attr};
      }
    }
  }
  for (int row = BbsScreen::kRows; row < s.height; ++row) {
    if (!s.Row(row).empty())
      return ::testing::AssertionFailure() << "row " << row << " below the page: " << s.Row(row);
  }
  if (s.scrolls != 0) return ::testing::AssertionFailure() << s.scrolls << " scrolls";
  if (s.unknown != 0) return ::testing::AssertionFailure() << s.unknown << " unknown sequences";
  return ::testing::AssertionSuccess();
}

// Both ways a client wraps: at once (ANSI.SYS and its heirs) or late (a
// VT100 and today's terminals, reached over a raw stream).
class BbsWrap : public ::testing::TestWithParam<bool> {};

TEST_P(BbsWrap, PagesAndChangesReachTheClientWithoutAScroll) {
  std::mt19937 rng(7);
  TerminalRenderer r(ColourMode::kAnsiBbs, false);
  BbsScreen screen;
  screen.lateWrap = GetParam();
  VgaView v = StandardView();
  Scribble(v, rng, 4000);
  std::string out;
  r.Render(v, out);
  screen.Feed(out);
  ASSERT_TRUE(SameScreen(screen, v));
  for (int step = 0; step < 200; ++step) {
    Scribble(v, rng, 1 + static_cast<int>(rng() % 40));
    if (step % 5 == 0) {
      // The last cell, and the one beside it, change too.
      v.vram[3998] = static_cast<uint8_t>(rng());
      v.vram[3999] = static_cast<uint8_t>(rng());
      v.vram[3996] = static_cast<uint8_t>(rng());
    }
    ++v.frame;
    out.clear();
    r.Render(v, out);
    EXPECT_EQ(out.find('\n'), std::string::npos);
    screen.Feed(out);
    ASSERT_TRUE(SameScreen(screen, v)) << "step " << step;
  }
  out.clear();
  r.Render(v, out);
  EXPECT_EQ(out, "");  // nothing changed, nothing sent
}

INSTANTIATE_TEST_SUITE_P(Clients, BbsWrap, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "LateWrap" : "WrapAtOnce";
                         });

// The exit screen's scroller moves the display start by whole rows: the
// client moves its rows itself (delete and insert line) and gets only the
// rows that came in, on a 25-row client and a taller one alike (a client
// blinks by itself, so nothing else changes).
TEST(BbsDialect, WholeRowMovesAreMovedByTheClient) {
  for (const int height : {25, 30}) {
    for (const bool late : {false, true}) {
      SCOPED_TRACE(::testing::Message() << height << " rows, late wrap " << late);
      std::mt19937 rng(7);
      TerminalRenderer r(ColourMode::kAnsiBbs, false);
      BbsScreen screen;
      screen.height = height;
      screen.lateWrap = late;
      VgaView v = StandardView();
      for (size_t i = 0; i < v.vram.size(); ++i) v.vram[i] = static_cast<uint8_t>(rng());
      v.startAddress = 40 * 80;
      std::string out;
      r.Render(v, out);
      screen.Feed(out);
      ASSERT_TRUE(SameScreen(screen, v));
      const size_t repaint = out.size();
      for (const int move : {1, 1, 3, -1, -2, -1, 24, -24, 0, 5, -5}) {
        v.startAddress = static_cast<uint16_t>(v.startAddress + move * 80);
        out.clear();
        r.Render(v, out);
        screen.Feed(out);
        ASSERT_TRUE(SameScreen(screen, v)) << "after a move of " << move;
        const int rows = move < 0 ? -move : move;
        if (rows > 0 && rows < 6) {
          EXPECT_LT(out.size(), repaint * static_cast<size_t>(rows + 1) / 20) << move;
        }
      }
    }
  }
}

TEST(BbsDialect, TheLastCellIsWrittenWithoutMovingThePage) {
  TerminalRenderer r(ColourMode::kAnsiBbs, false);
  BbsScreen screen;
  VgaView v = StandardView();
  v.vram[3998] = 'Z';
  v.vram[3999] = 0x1E;
  v.vram[3996] = 'Y';
  v.vram[3997] = 0x4F;
  std::string out;
  r.Render(v, out);
  screen.Feed(out);
  EXPECT_TRUE(SameScreen(screen, v));
  EXPECT_EQ(screen.Text(24, 78, 2), "YZ");
  // A full row 24 leaves the cursor at the start of row 25 at once.
  for (int col = 0; col < 80; ++col) v.vram[static_cast<size_t>(23 * 80 + col) * 2] = 'x';
  v.vram[24 * 160] = 'q';
  out.clear();
  r.Render(v, out);
  screen.Feed(out);
  EXPECT_TRUE(SameScreen(screen, v));
}

TEST(BbsDialect, BrightColoursByBoldAndBitSevenByBlink) {
  struct Case {
    uint8_t attr;
    const char* sgr;
  } const kCases[] = {
      {0x07, "\x1b[0m"},          // the reset's own colours
      {0x0F, "\x1b[0;1m"},        // bright white: bold
      {0x1E, "\x1b[0;1;33;44m"},  // yellow on blue
      {0x06, "\x1b[0;33m"},       // brown: the dark yellow
      {0x8C, "\x1b[0;1;5;31m"},   // blinking bright red
      {0x70, "\x1b[0;30;47m"},
  };
  for (const Case& c : kCases) {
    TerminalRenderer r(ColourMode::kAnsiBbs, false);
    VgaView v = StandardView();
    v.vram[0] = 'A';
    v.vram[1] = c.attr;
    std::string out;
    r.Render(v, out);
    EXPECT_NE(out.find(std::string(c.sgr) + "A"), std::string::npos)
        << int{c.attr} << ": " << testing::PrintToString(out);
    // The client blinks by itself: later frames send nothing.
    v.frame += VgaView::kCharBlinkHalfPeriod_frames;
    out.clear();
    r.Render(v, out);
    EXPECT_EQ(out, "");
  }
}

TEST(BbsDialect, NearestOfTheSixteenColours) {
  struct Case {
    uint32_t rgb;
    int nearest16, nearest8;
  } const kCases[] = {
      {0x000000, 0, 0}, {0xAAAAAA, 7, 7}, {0xFFFFFF, 15, 7}, {0x5555FF, 9, 1},  {0xAA5500, 6, 6},
      {0x101010, 0, 0}, {0x606060, 8, 6}, {0x0000CC, 1, 1},  {0xFF5555, 12, 6}, {0x808000, 6, 6},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(NearestTextColour(c.rgb, 16), c.nearest16) << std::hex << c.rgb;
    EXPECT_EQ(NearestTextColour(c.rgb, 8), c.nearest8) << std::hex << c.rgb;
  }
}

TEST(BbsDialect, AFadeStepsThroughTheNearestColours) {
  TerminalRenderer r(ColourMode::kAnsiBbs, false);
  BbsScreen screen;
  VgaView v = StandardView();
  std::mt19937 rng(3);
  Scribble(v, rng, 4000);
  for (size_t i = 1; i < 4000; i += 2) v.vram[i] &= 0x7F;
  const VgaView full = v;
  std::string out;
  for (int level = 63; level >= 0; level -= 7) {
    for (size_t i = 0; i < v.dac.size(); ++i) v.dac[i] = static_cast<uint8_t>(full.dac[i] * level / 63);
    uint8_t colours[16];
    for (int c = 0; c < 16; ++c) {
      const auto rgb = v.Rgb(c);
      colours[c] = static_cast<uint8_t>(NearestTextColour(
          static_cast<uint32_t>(Dac8(rgb[0])) << 16 | Dac8(rgb[1]) << 8 | Dac8(rgb[2]), 16));
    }
    uint8_t backs[16];
    for (int c = 0; c < 16; ++c) {
      const auto rgb = v.Rgb(c);
      backs[c] = static_cast<uint8_t>(
          NearestTextColour(static_cast<uint32_t>(Dac8(rgb[0])) << 16 | Dac8(rgb[1]) << 8 | Dac8(rgb[2]), 8));
    }
    out.clear();
    r.Render(v, out);
    screen.Feed(out);
    for (int cell = 0; cell < 2000; ++cell) {
      uint8_t ch = v.vram[static_cast<size_t>(cell) * 2];
      if (ch == 0 || ch == 0xFF) ch = ' ';
      const uint8_t attr = v.vram[static_cast<size_t>(cell) * 2 + 1];
      const BbsScreen::Cell& shown = screen.At(cell / 80, cell % 80);
      ASSERT_EQ(shown.attr >> 4, backs[(attr >> 4) & 7]) << "level " << level << " cell " << cell;
      if (ch != ' ') {
        ASSERT_EQ(shown.attr & 15, colours[attr & 15]) << "level " << level << " cell " << cell;
      }
    }
  }
  // At the end of the fade everything shows black.
  EXPECT_EQ(screen.At(12, 40).attr >> 4, 0);
  EXPECT_EQ(screen.scrolls, 0);
}

TEST(BbsDialect, BrightBackgroundsWithIceColoursWhereTheClientTakesThem) {
  VgaView v = StandardView();
  v.acModeControl &= static_cast<uint8_t>(~0x08);  // bit 7: bright backgrounds
  v.vram[0] = 'A';
  v.vram[1] = 0xE1;  // blue on yellow
  for (const bool ice : {false, true}) {
    TerminalRenderer r(ColourMode::kAnsiBbs, false);
    r.SetIceColours(ice);
    BbsScreen screen;
    std::string out;
    r.Render(v, out);
    screen.Feed(out);
    EXPECT_EQ(screen.ice, ice);
    // iCE: the blink bit is the bright half; without it the nearest of the eight.
    EXPECT_EQ(screen.At(0, 0).attr, ice ? 0xE1 : 0x71) << ice;  // yellow: nearest is light grey
  }
}

}  // namespace

}  // namespace kolt
