// The renderer's bytes fed into libvterm: the terminal must then show the
// modelled page, in both colour modes, after any sequence of changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "host/core/cp437.h"
#include "host/terminal/terminal_renderer.h"
#include "platform/machine.h"
#include "terminal/vterm_screen.h"

namespace kolt {

namespace {

using Rgb = VtScreen::Rgb;

VgaView StandardView() {
  Machine m;
  VgaView v;
  m.FillView(v);
  return v;
}

// A page that shows all 16 colours, as foreground and as background.
VgaView EveryColourView() {
  VgaView v = StandardView();
  for (size_t i = 0; i < 256; ++i) {
    v.vram[i * 2] = 'x';
    v.vram[i * 2 + 1] = static_cast<uint8_t>(i);
  }
  v.acModeControl &= static_cast<uint8_t>(~0x08);
  return v;
}

uint8_t Scale(uint8_t level) { return static_cast<uint8_t>((level * 255 + 31) / 63); }

Rgb Shown(const VgaView& v, int colour) {
  const int entry = v.acPalette[static_cast<size_t>(colour)] & 0x3F;
  return {Scale(v.dac[static_cast<size_t>(entry) * 3]), Scale(v.dac[static_cast<size_t>(entry) * 3 + 1]),
          Scale(v.dac[static_cast<size_t>(entry) * 3 + 2])};
}

struct Expected {
  char32_t glyph;
  Rgb fg, bg;
};

// What a VGA shows in a cell of the visible page.
Expected ExpectedCell(const VgaView& v, int row, int col) {
  const int cell = ((v.startAddress / 80 + row) * 80 + col) % 16384;
  const uint8_t ch = v.vram[static_cast<size_t>(cell) * 2], attr = v.vram[static_cast<size_t>(cell) * 2 + 1];
  const bool blinkMode = (v.acModeControl & 0x08) != 0;
  const bool hidden = blinkMode && (attr & 0x80) != 0 && (v.frame / 16) % 2 == 1;
  const bool blank = hidden || ch == 0x00 || ch == 0x20 || ch == 0xFF;
  return {blank ? U' ' : Cp437ToUnicode(ch), Shown(v, attr & 15),
          Shown(v, blinkMode ? (attr >> 4) & 7 : attr >> 4)};
}

// Compares the whole visible page; reports the first few differences.
::testing::AssertionResult ShowsPage(const VtScreen& screen, const VgaView& v) {
  int faults = 0;
  std::string report;
  for (int row = 0; row < 25; ++row) {
    for (int col = 0; col < 80; ++col) {
      const Expected want = ExpectedCell(v, row, col);
      const char32_t glyph = screen.Char(row, col);
      const auto fg = screen.Fg(row, col), bg = screen.Bg(row, col);
      const bool ok = glyph == want.glyph && bg == want.bg && (want.glyph == U' ' || fg == want.fg);
      if (!ok && ++faults <= 3) {
        report += " cell " + std::to_string(row) + "," + std::to_string(col) + " glyph U+" +
                  std::to_string(static_cast<uint32_t>(glyph)) + " want U+" +
                  std::to_string(static_cast<uint32_t>(want.glyph)) + (bg == want.bg ? "" : " bg differs") +
                  (fg == want.fg ? "" : " fg differs") + ";";
      }
    }
  }
  if (faults == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << faults << " cells differ:" << report;
}

void FillBusyPage(VgaView& v, std::mt19937& rng) {
  for (size_t i = 0; i < v.vram.size(); ++i) v.vram[i] = static_cast<uint8_t>(rng());
}

class RendererModes : public ::testing::TestWithParam<ColourMode> {};

TEST_P(RendererModes, EveryGlyphAndColourReachesTheScreen) {
  VgaView v = StandardView();
  // Every byte as a glyph, every attribute, bright backgrounds on.
  v.acModeControl &= static_cast<uint8_t>(~0x08);
  for (int i = 0; i < 2000; ++i) {
    v.vram[static_cast<size_t>(i) * 2] = static_cast<uint8_t>(i);
    v.vram[static_cast<size_t>(i) * 2 + 1] = static_cast<uint8_t>(i * 7 + i / 256);
  }
  // A palette no VGA starts with: colours through the AC registers to odd DAC entries.
  std::mt19937 rng(7);
  for (auto& c : v.dac) c = static_cast<uint8_t>(rng() % 64);
  for (int c = 0; c < 16; ++c) v.acPalette[static_cast<size_t>(c)] = static_cast<uint8_t>((c * 37 + 5) % 64);

  TerminalRenderer r(GetParam());
  std::string out;
  r.Render(v, out);
  VtScreen screen;
  screen.Feed(out);
  EXPECT_TRUE(ShowsPage(screen, v));
}

TEST_P(RendererModes, AllDacLevelsAreScaledToEightBits) {
  VgaView v = StandardView();
  TerminalRenderer r(GetParam());
  VtScreen screen;
  for (int level = 0; level < 64; level += 4) {
    // Colours 0-3 take four successive levels, in red, green and blue.
    for (int c = 0; c < 4; ++c) {
      const int entry = v.acPalette[static_cast<size_t>(c)];
      for (int k = 0; k < 3; ++k) v.dac[static_cast<size_t>(entry) * 3 + static_cast<size_t>(k)] = 0;
      v.dac[static_cast<size_t>(entry) * 3 + static_cast<size_t>(c % 3)] = static_cast<uint8_t>(level + c);
    }
    for (int i = 0; i < 2000; ++i)
      v.vram[static_cast<size_t>(i) * 2 + 1] = static_cast<uint8_t>(i % 4 << 4 | 1);
    std::string out;
    r.Render(v, out);
    screen.Feed(out);
    for (int c = 0; c < 4; ++c) {
      Rgb want{0, 0, 0};
      want[static_cast<size_t>(c % 3)] = Scale(static_cast<uint8_t>(level + c));
      ASSERT_EQ(screen.Bg(0, c), want) << "level " << level + c;
    }
  }
  EXPECT_EQ(Scale(63), 255);
  EXPECT_EQ(Scale(42), 170);
  EXPECT_EQ(Scale(21), 85);
}

// Random frames: cells, palette, attribute registers, origin, cursor and blink
// phase change; after every frame the terminal shows exactly the page, and a
// frame with no change costs nothing.
TEST_P(RendererModes, ChangesReachTheSameScreenAsARepaint) {
  std::mt19937 rng(11);
  VgaView v = StandardView();
  FillBusyPage(v, rng);
  TerminalRenderer r(GetParam());
  VtScreen screen;
  for (int frame = 0; frame < 120; ++frame) {
    v.frame = static_cast<uint64_t>(frame) * 5;
    const int cells = static_cast<int>(rng() % 40);
    for (int i = 0; i < cells; ++i) v.vram[rng() % 4000] = static_cast<uint8_t>(rng());
    if (frame % 7 == 0) v.dac[rng() % 768] = static_cast<uint8_t>(rng() % 64);
    if (frame % 11 == 0) v.acPalette[rng() % 16] = static_cast<uint8_t>(rng() % 64);
    if (frame % 13 == 0) v.startAddress = static_cast<uint16_t>(rng() % 16384);
    if (frame % 17 == 0) v.acModeControl ^= 0x08;
    if (frame % 3 == 0) v.cursorLocation = static_cast<uint16_t>(rng() % 2200);
    std::string out;
    r.Render(v, out);
    screen.Feed(out);
    ASSERT_TRUE(ShowsPage(screen, v)) << "frame " << frame;
    std::string again;
    r.Render(v, again);
    ASSERT_EQ(again.size(), 0u) << "frame " << frame;
  }
}

TEST_P(RendererModes, InvalidateRepaintsAScreenThatWasLost) {
  std::mt19937 rng(3);
  VgaView v = StandardView();
  FillBusyPage(v, rng);
  TerminalRenderer r(GetParam());
  std::string out;
  r.Render(v, out);
  // A fresh terminal (as after a resize that dropped everything) gets it all again.
  r.Invalidate();
  std::string repaint;
  r.Render(v, repaint);
  VtScreen screen;
  screen.Feed(repaint);
  EXPECT_TRUE(ShowsPage(screen, v));
}

INSTANTIATE_TEST_SUITE_P(Modes, RendererModes,
                         ::testing::Values(ColourMode::kTrueColour, ColourMode::kPalette),
                         [](const auto& param) {
                           return param.param == ColourMode::kTrueColour ? std::string("TrueColour")
                                                                         : std::string("Palette");
                         });

TEST(Renderer, BlinkShowsTheForegroundHalfTheTime) {
  struct Case {
    uint64_t frame;
    bool blinkMode;
    char32_t glyph;
    int bgColour;
  } kCases[] = {
      {0, true, U'X', 1},  {15, true, U'X', 1}, {16, true, U' ', 1},
      {31, true, U' ', 1}, {32, true, U'X', 1}, {16, false, U'X', 9},  // bit 7 selects a bright background
  };
  for (const Case& c : kCases) {
    VgaView v = StandardView();
    v.vram[0] = 'X';
    v.vram[1] = 0x9E;  // blinking yellow on blue
    v.frame = c.frame;
    if (!c.blinkMode) v.acModeControl &= static_cast<uint8_t>(~0x08);
    TerminalRenderer r(ColourMode::kTrueColour);
    std::string out;
    r.Render(v, out);
    VtScreen screen;
    screen.Feed(out);
    EXPECT_EQ(screen.Char(0, 0), c.glyph) << "frame " << c.frame;
    EXPECT_EQ(screen.Bg(0, 0), Shown(v, c.bgColour)) << "frame " << c.frame;
    if (c.glyph != U' ') {
      EXPECT_EQ(screen.Fg(0, 0), Shown(v, 14));
    }
  }
}

TEST(Renderer, HardwareCursorPositionVisibilityAndShape) {
  struct Case {
    const char* name;
    uint8_t start, end;
    uint16_t location, startAddress;
    bool visible;
    int row, col;
    int shape;  // libvterm: 1 block, 2 underline
  } kCases[] = {
      {"mode 3 underline", 0x0D, 0x0E, 5 * 80 + 7, 0, true, 5, 7, VTERM_PROP_CURSORSHAPE_UNDERLINE},
      {"CursorOn 0506h", 0x05, 0x06, 80 * 24 + 79, 0, true, 24, 79, VTERM_PROP_CURSORSHAPE_UNDERLINE},
      {"full block", 0x00, 0x0F, 0, 0, true, 0, 0, VTERM_PROP_CURSORSHAPE_BLOCK},
      {"CursorOff 2607h", 0x26, 0x07, 100, 0, false, 0, 0, 0},
      {"start below end", 0x0E, 0x0D, 100, 0, false, 0, 0, 0},
      {"relative to the origin", 0x0D, 0x0E, 84 * 80 + 3, 84 * 80, true, 0, 3,
       VTERM_PROP_CURSORSHAPE_UNDERLINE},
      {"above the origin", 0x0D, 0x0E, 3, 84 * 80, false, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    VgaView v = StandardView();
    v.cursorStart = c.start;
    v.cursorEnd = c.end;
    v.cursorLocation = c.location;
    v.startAddress = c.startAddress;
    TerminalRenderer r(ColourMode::kTrueColour);
    std::string out = EnterSequence({});
    r.Render(v, out);
    VtScreen screen;
    screen.Feed(out);
    EXPECT_EQ(screen.cursorVisible, c.visible) << c.name;
    if (c.visible) {
      EXPECT_EQ(screen.Cursor().row, c.row) << c.name;
      EXPECT_EQ(screen.Cursor().col, c.col) << c.name;
      EXPECT_EQ(screen.cursorShape, c.shape) << c.name;
    }
  }
}

TEST(Renderer, CursorHiddenAndShownAgainCostsOnlyTheChange) {
  VgaView v = StandardView();
  v.cursorLocation = 81;
  TerminalRenderer r(ColourMode::kTrueColour);
  VtScreen screen;
  std::string out;
  r.Render(v, out);
  screen.Feed(out);
  v.cursorStart |= 0x20;
  out.clear();
  r.Render(v, out);
  EXPECT_EQ(out, "\x1b[?25l");
  screen.Feed(out);
  EXPECT_FALSE(screen.cursorVisible);
  v.cursorStart &= static_cast<uint8_t>(~0x20);
  v.cursorLocation = 82;
  out.clear();
  r.Render(v, out);
  screen.Feed(out);
  EXPECT_TRUE(screen.cursorVisible);
  EXPECT_EQ(screen.Cursor().col, 2);
  EXPECT_LT(out.size(), 16u);
}

TEST(Renderer, OriginShowsWholeRowsOfTheBuffer) {
  VgaView v = StandardView();
  for (int row = 0; row < 204; ++row) {
    const std::string label = "row " + std::to_string(row);
    for (size_t i = 0; i < label.size(); ++i) v.vram[static_cast<size_t>(row * 80) * 2 + i * 2] = label[i];
  }
  struct Case {
    uint16_t startAddress;
    const char* top;
    const char* bottom;
  } kCases[] = {
      {0, "row 0", "row 24"},
      {84 * 80 + 6, "row 84", "row 108"},  // mid-row starts show from their row (scan lines are not shown)
      {21 * 80, "row 21", "row 45"},
      {(204 - 10) * 80, "row 194", ""},  // the buffer wraps: row 204 is row 0 again
  };
  for (const Case& c : kCases) {
    v.startAddress = c.startAddress;
    TerminalRenderer r(ColourMode::kTrueColour);
    std::string out;
    r.Render(v, out);
    VtScreen screen;
    screen.Feed(out);
    EXPECT_EQ(screen.RowText(0), c.top);
    if (*c.bottom) {
      EXPECT_EQ(screen.RowText(24), c.bottom);
    }
  }
}

// The display start moving by whole rows (the exit screen's scroller, its
// bounces both ways) moves the terminal's own page: the same screen as a
// repaint, for a row's worth of bytes instead of the page's.
TEST(Renderer, WholeRowMovesScrollTheTerminalAndSendOnlyTheRowsThatCameIn) {
  std::mt19937 rng(7);
  VgaView v = StandardView();
  FillBusyPage(v, rng);
  v.acModeControl = 0x04;  // no blink: every frame the same picture but for the move
  for (const ColourMode mode : {ColourMode::kTrueColour, ColourMode::kPalette}) {
    SCOPED_TRACE(static_cast<int>(mode));
    TerminalRenderer r(mode);
    VtScreen screen;
    v.startAddress = 40 * 80;
    std::string out;
    r.Render(v, out);
    screen.Feed(out);
    const size_t repaint = out.size();
    for (const int move : {1, 1, 3, -1, -2, -1, 24, -24, 0, 5}) {
      v.startAddress = static_cast<uint16_t>(v.startAddress + move * 80);
      out.clear();
      r.Render(v, out);
      screen.Feed(out);
      ASSERT_TRUE(ShowsPage(screen, v)) << "after a move of " << move;
      const int rows = move < 0 ? -move : move;
      if (rows > 0 && rows < 6) {
        EXPECT_LT(out.size(), repaint * static_cast<size_t>(rows + 1) / 20) << move;
      }
    }
  }
}

// Splits a frame into its OSC 4 colour definitions and what follows them;
// fails on a definition of more than seven colours.
::testing::AssertionResult Definitions(const std::string& out, std::string& rest) {
  size_t pos = 0;
  while (out.compare(pos, 4, "\x1b]4;") == 0) {
    const size_t end = out.find("\x1b\\", pos);
    if (end == std::string::npos) return ::testing::AssertionFailure() << "unterminated OSC 4";
    const std::string body = out.substr(pos + 4, end - pos - 4);
    const auto semis = std::count(body.begin(), body.end(), ';');
    if (semis % 2 != 1) return ::testing::AssertionFailure() << "odd OSC 4 " << body;
    if ((semis + 1) / 2 > TerminalRenderer::kMaxPairsPerOsc4)
      return ::testing::AssertionFailure() << (semis + 1) / 2 << " colours in one OSC 4";
    pos = end + 2;
  }
  rest = out.substr(pos);
  return ::testing::AssertionSuccess();
}

// A fade step is colour definitions alone, at most seven to an OSC 4 (a
// terminal may drop a longer one whole), then the cursor state said again
// so that xterm repaints with them; the terminal shows every step.
TEST(Renderer, PaletteFadeStepIsDefinitionsThenARepaintNudge) {
  for (const bool cursorShown : {false, true}) {
    SCOPED_TRACE(cursorShown ? "cursor shown" : "cursor hidden");
    std::mt19937 rng(5);
    VgaView v = StandardView();
    FillBusyPage(v, rng);
    v.acModeControl &= static_cast<uint8_t>(~0x08);
    v.cursorLocation = 3 * 80 + 4;
    if (!cursorShown) v.cursorStart |= 0x20;
    const VgaView full = v;
    TerminalRenderer r(ColourMode::kPalette);
    VtScreen screen;
    std::string out;
    r.Render(v, out);
    screen.Feed(out);
    // All sixteen colours at the start: as few sequences as the limit allows.
    EXPECT_EQ(screen.osc4Sequences, 3);
    EXPECT_EQ(screen.maxPairsPerOsc4, TerminalRenderer::kMaxPairsPerOsc4);
    int steps = 0;
    for (int step = 63; step >= 0; --step) {
      for (size_t i = 0; i < v.dac.size(); ++i) v.dac[i] = static_cast<uint8_t>(full.dac[i] * step / 63);
      out.clear();
      r.Render(v, out);
      if (out.empty()) continue;
      ++steps;
      std::string rest;
      ASSERT_TRUE(Definitions(out, rest)) << "step " << step;
      ASSERT_FALSE(rest.size() == out.size()) << "step " << step << ": no definitions";
      ASSERT_EQ(rest, cursorShown ? "\x1b[?25h" : "\x1b[?25l") << "step " << step;
      ASSERT_LE(out.size(), 16u * 20 + 3 * 6 + 6);
      screen.Feed(out);
      ASSERT_TRUE(ShowsPage(screen, v)) << "step " << step;
      ASSERT_EQ(screen.cursorVisible, cursorShown);
      if (cursorShown) {
        ASSERT_EQ(screen.Cursor().row, 3);
        ASSERT_EQ(screen.Cursor().col, 4);
      }
    }
    EXPECT_GT(steps, 50);
  }
}

// Only the colours some cell shows are defined, so a fade of a page of few
// colours costs theirs alone; a colour that comes into use later is defined
// in that frame, and the cell shows it right.
TEST(Renderer, PaletteModeDefinesOnlyTheColoursShown) {
  VgaView v = StandardView();  // light grey on black, blank
  v.cursorStart |= 0x20;
  v.vram[0] = 'A';
  v.vram[1] = 0x1E;  // yellow on blue
  TerminalRenderer r(ColourMode::kPalette);
  VtScreen screen;
  std::string out;
  r.Render(v, out);
  screen.Feed(out);
  // Blue (VGA 1) and yellow (VGA 14) on the terminal's 4 and 11, black (0) behind the blanks.
  EXPECT_FALSE(screen.paletteSpec[4].empty());
  EXPECT_FALSE(screen.paletteSpec[11].empty());
  EXPECT_FALSE(screen.paletteSpec[0].empty());
  EXPECT_TRUE(screen.paletteSpec[1].empty());  // VGA red: nowhere on the page
  // Red dimmed while unused: nothing to send.
  v.dac[v.acPalette[4] * 3u] = 20;
  out.clear();
  r.Render(v, out);
  EXPECT_EQ(out, "");
  // Now a cell shows it: its definition comes with the cell.
  v.vram[2] = 'B';
  v.vram[3] = 0x04;
  out.clear();
  r.Render(v, out);
  screen.Feed(out);
  EXPECT_TRUE(ShowsPage(screen, v));
  EXPECT_EQ(screen.Fg(0, 1), (VtScreen::Rgb{Scale(20), 0, 0}));
}

// Above the 16 (inside tmux): cells name entries 16-31 of the 256, the
// definitions go there, and the way out resets just those.
TEST(Renderer, PaletteAboveTheSixteenLeavesThemAlone) {
  std::mt19937 rng(9);
  VgaView v = StandardView();
  FillBusyPage(v, rng);
  VtScreen screen;
  screen.Feed("\x1b]4;1;rgb:12/34/56\x1b\\");
  TerminalRenderer r(ColourMode::kPalette, true, 16);
  std::string out;
  r.Render(v, out);
  const VgaView full = v;
  for (size_t i = 0; i < v.dac.size(); ++i) v.dac[i] = static_cast<uint8_t>(full.dac[i] / 2);
  r.Render(v, out);
  screen.Feed(out);
  EXPECT_TRUE(ShowsPage(screen, v));
  EXPECT_EQ(screen.paletteSpec[1], "rgb:12/34/56");
  for (size_t i = 16; i < 32; ++i) EXPECT_FALSE(screen.paletteSpec[i].empty()) << i;
  EXPECT_TRUE(screen.paletteSpec[32].empty());
  TerminalTraits traits;
  traits.colours = ColourMode::kPalette;
  traits.paletteBase = 16;
  traits.palette[2] = "rgb:0000/8080/0000";  // entry 18 was reported
  screen.Feed(LeaveSequence(traits));
  EXPECT_FALSE(screen.paletteReset);
  EXPECT_EQ(screen.paletteSpec[1], "rgb:12/34/56");
  EXPECT_EQ(screen.paletteSpec[18], "rgb:0000/8080/0000");
  EXPECT_EQ(screen.entriesReset,
            (std::vector<int>{16, 17, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}));
}

// Colours and cells changed in one frame: the cells after the definitions
// make the terminal repaint; no extra sequence.
TEST(Renderer, DefinitionsFollowedByCellsNeedNoNudge) {
  VgaView v = StandardView();
  v.cursorStart |= 0x20;
  TerminalRenderer r(ColourMode::kPalette);
  std::string out;
  r.Render(v, out);
  v.dac[v.acPalette[1] * 3u] = 40;
  v.vram[0] = 'Z';
  v.vram[1] = 0x01;
  out.clear();
  r.Render(v, out);
  std::string rest;
  ASSERT_TRUE(Definitions(out, rest));
  EXPECT_NE(rest.find('Z'), std::string::npos);
  EXPECT_EQ(rest.find("\x1b[?25"), std::string::npos) << rest;
}

TEST(Renderer, LinuxConsolePaletteDefinitions) {
  VgaView v = EveryColourView();
  v.dac[v.acPalette[1] * 3u + 2] = 32;  // colour 1 (blue) half as bright
  TerminalRenderer r(ColourMode::kLinuxPalette, false);
  std::string out;
  r.Render(v, out);
  // ESC ] P n rrggbb, n the ANSI index: VGA blue is ANSI colour 4.
  EXPECT_NE(out.find("\x1b]P4000082"), std::string::npos);
  EXPECT_NE(out.find("\x1b]P1aa0000"), std::string::npos);  // VGA red, ANSI 1
  EXPECT_EQ(out.find(" q"), std::string::npos);             // no cursor shapes for the console
  out.clear();
  r.Render(v, out);
  EXPECT_TRUE(out.empty());
}

TEST(Renderer, TerminalIndexKeepsTheStandardHues) {
  // blue, green, cyan, red, magenta, brown/yellow in VGA order to ANSI order
  const int kAnsi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int c = 0; c < 16; ++c) EXPECT_EQ(TerminalIndex(c), kAnsi[c]) << c;
}

TEST(TerminalSequences, SmallTerminalNoticeFitsAndPageComesBack) {
  for (const auto& [rows, cols] : {std::pair{5, 10}, std::pair{12, 40}, std::pair{24, 80}}) {
    VtScreen screen(rows, cols);
    screen.Feed(SmallTerminalNotice(cols, rows));
    std::string all;
    for (int row = 0; row < rows; ++row) all += screen.RowText(row, cols) + " ";
    EXPECT_NE(all.find("enlarge"), std::string::npos) << cols << "x" << rows << ": " << all;
    if (rows * cols >= 80) {
      EXPECT_NE(all.find(std::to_string(cols) + "x" + std::to_string(rows)), std::string::npos) << all;
    }
  }
  // Back to full size: a repaint covers the notice.
  VtScreen screen;
  screen.Feed(SmallTerminalNotice(80, 24));
  VgaView v = StandardView();
  TerminalRenderer r(ColourMode::kTrueColour);
  std::string out;
  r.Render(v, out);
  screen.Feed(out);
  EXPECT_TRUE(ShowsPage(screen, v));
}

TEST(TerminalSequences, LeavingRestoresTheModesAndTheNormalScreen) {
  for (ColourMode mode : {ColourMode::kTrueColour, ColourMode::kPalette}) {
    const TerminalTraits traits{mode, false, true};
    VtScreen screen;
    screen.Feed("user$ ");
    screen.Feed(EnterSequence(traits));
    EXPECT_TRUE(screen.altScreen);
    EXPECT_FALSE(screen.cursorVisible);
    VgaView v = StandardView();
    v.vram[0] = 'Q';
    TerminalRenderer r(mode);
    std::string out;
    r.Render(v, out);
    // A frame cut off in the middle of a colour sequence, then the way out.
    screen.Feed(out + "\x1b[38;2;12");
    screen.Feed(LeaveSequence(traits));
    EXPECT_FALSE(screen.altScreen);
    EXPECT_TRUE(screen.cursorVisible);
    EXPECT_EQ(screen.RowText(0), "user$");
    EXPECT_EQ(screen.Cursor().col, 6);
    // Autowrap is back: a long line continues on the next row.
    screen.Feed(std::string(80, 'w'));
    EXPECT_EQ(screen.Cursor().row, 1);
    // The default pen is back.
    screen.Feed("z");
    EXPECT_TRUE(screen.FgDefault(1, 6));
    EXPECT_TRUE(screen.BgDefault(1, 6));
    if (mode == ColourMode::kPalette) {
      EXPECT_TRUE(screen.paletteReset);  // nothing was read: the terminal's defaults
    }
    EXPECT_NE(LeaveSequence(traits).find("\x1b[<u"), std::string::npos);
  }
}

TEST(TerminalSequences, FinalRowsKeepTheListingWithItsColours) {
  VgaView v = StandardView();
  for (int i = 0; i < 2000; ++i) {
    v.vram[static_cast<size_t>(i) * 2] = ' ';
    v.vram[static_cast<size_t>(i) * 2 + 1] = 0x07;
  }
  const std::string line1 = "Upload ", line2 = "  NEO.PPC";
  for (size_t i = 0; i < line1.size(); ++i) {
    v.vram[i * 2] = static_cast<uint8_t>(line1[i]);
    v.vram[i * 2 + 1] = 0x0E;  // yellow
  }
  for (size_t i = 0; i < line2.size(); ++i) v.vram[(80 + i) * 2] = static_cast<uint8_t>(line2[i]);
  v.vram[(3 * 80 + 2) * 2 + 1] = 0x10;  // a blue blank on row 3 still counts
  const std::string rows = FinalRows(v, true);
  size_t lines = 0;
  for (size_t p = rows.find("\r\n"); p != std::string::npos; p = rows.find("\r\n", p + 1)) ++lines;
  EXPECT_EQ(lines, 4u);
  VtScreen screen;
  screen.Feed(rows);
  EXPECT_EQ(screen.RowText(0), "Upload");
  EXPECT_EQ(screen.Fg(0, 0), Shown(v, 14));
  EXPECT_EQ(screen.RowText(1), "  NEO.PPC");
  EXPECT_TRUE(screen.FgDefault(1, 2));  // plain grey on black is the terminal's own text
  EXPECT_EQ(screen.Bg(3, 2), Shown(v, 1));
  EXPECT_EQ(screen.Cursor().row, 4);
  EXPECT_EQ(screen.Cursor().col, 0);
  // Without true colour: the 16 standard colours.
  const std::string plain = FinalRows(v, false);
  EXPECT_NE(plain.find("\x1b[0;93mUpload"), std::string::npos) << plain;
}

// What the terminal reported at the start goes back exactly; only colours it
// did not report are reset, and the whole reset only when it reported none.
TEST(TerminalSequences, LeavingGivesBackThePaletteThatWasRead) {
  std::array<std::string, 16> theme;
  for (size_t i = 0; i < 16; ++i) {
    char rgb[32];
    std::snprintf(rgb, sizeof rgb, "rgb:%04zx/1e1e/%04zx", i * 0x1111, 0xffff - i * 0x1000);
    theme[i] = rgb;
  }
  struct Case {
    const char* name;
    std::vector<int> reported;  // colours the terminal answered
    bool wholeReset;
  } kCases[] = {
      {"all sixteen", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, false},
      {"the first eight", {0, 1, 2, 3, 4, 5, 6, 7}, false},
      {"one", {12}, false},
      {"none", {}, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TerminalTraits traits;
    traits.colours = ColourMode::kPalette;
    for (int i : c.reported) traits.palette[static_cast<size_t>(i)] = theme[static_cast<size_t>(i)];
    VtScreen screen;
    // The user's theme, then the program's colours over it, then the way out.
    std::string set = "\x1b]4";
    for (size_t i = 0; i < 16; ++i) set += ";" + std::to_string(i) + ";" + theme[i];
    screen.Feed(set + "\x1b\\");
    screen.paletteReset = false;
    screen.maxPairsPerOsc4 = 0;
    TerminalRenderer r(ColourMode::kPalette);
    std::string out = EnterSequence(traits);
    r.Render(EveryColourView(), out);
    screen.Feed(out);
    ASSERT_NE(screen.paletteSpec[1], theme[1]);
    screen.Feed(LeaveSequence(traits));
    EXPECT_EQ(screen.paletteReset, c.wholeReset);
    EXPECT_LE(screen.maxPairsPerOsc4, TerminalRenderer::kMaxPairsPerOsc4);
    std::vector<int> reset;
    for (size_t i = 0; i < 16; ++i) {
      const bool reported = !traits.palette[i].empty();
      if (reported) {
        EXPECT_EQ(screen.paletteSpec[i], theme[i]) << "colour " << i;
      } else {
        EXPECT_EQ(screen.paletteSpec[i], "") << "colour " << i;
        reset.push_back(static_cast<int>(i));
      }
    }
    if (!c.wholeReset) {
      EXPECT_EQ(screen.entriesReset, reset);
    }
  }
}

TEST(TerminalSequences, AReportedColourIsSentBackOnlyWhenItIsPlainText) {
  struct Case {
    std::string rgb;
    bool safe;
  } kCases[] = {
      {"rgb:0000/0000/0000", true},
      {"rgb:ff/80/00", true},
      {"#1e1e2e", true},
      {"rgbi:0.5/0.5/0.5", true},
      {"", false},
      {"rgb:00/00/00\x1b]0;owned", false},
      {"rgb:00\a", false},
      {"rgb;00", false},
      {std::string(40, 'a'), false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(SafeColourString(c.rgb), c.safe) << c.rgb;
    TerminalTraits traits;
    traits.colours = ColourMode::kPalette;
    traits.palette[3] = c.rgb;
    const std::string leave = LeaveSequence(traits);
    EXPECT_EQ(leave.find("3;" + c.rgb) != std::string::npos, c.safe && !c.rgb.empty()) << c.rgb;
  }
}

// The cursor style is given back only when the program changed it, and then
// as the terminal reported it; never a guessed default (CSI 0 SP q blinks).
TEST(TerminalSequences, CursorStyleGivenBackAsReported) {
  struct Case {
    const char* reported;
    bool changed;
    const char* sent;  // nullptr: no style sequence at all
    int shape;
    bool blink;
  } kCases[] = {
      {"2", true, "\x1b[2 q", VTERM_PROP_CURSORSHAPE_BLOCK, false},
      {"3", true, "\x1b[3 q", VTERM_PROP_CURSORSHAPE_UNDERLINE, true},
      {"6", true, "\x1b[6 q", VTERM_PROP_CURSORSHAPE_BAR_LEFT, false},
      {"2", false, nullptr, 0, false},
      {"", true, nullptr, 0, false},
      {"2;", true, nullptr, 0, false},  // not a style number
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string("reported '") + c.reported + "'" + (c.changed ? " changed" : ""));
    TerminalTraits traits;
    traits.cursorStyle = c.reported;
    const std::string leave = LeaveSequence(traits, c.changed);
    if (c.sent == nullptr) {
      EXPECT_EQ(leave.find(" q"), std::string::npos) << leave;
      continue;
    }
    EXPECT_NE(leave.find(c.sent), std::string::npos);
    VtScreen screen;
    // libvterm restores the style with the cursor saved by the alternate
    // screen, which xterm does not: the style is looked at before that.
    screen.Feed("\x1b[1 q" + leave.substr(0, leave.find("\x1b[?1049l")));
    EXPECT_EQ(screen.cursorShape, c.shape);
    EXPECT_EQ(screen.cursorBlink, c.blink);
  }
  // The renderer reports that it changed the style, and only then.
  for (const bool shapes : {true, false}) {
    VgaView v = StandardView();
    v.cursorLocation = 10;
    TerminalRenderer r(ColourMode::kTrueColour, shapes);
    std::string out;
    r.Render(v, out);
    EXPECT_EQ(r.CursorStyleChanged(), shapes);
    EXPECT_EQ(out.find(" q") != std::string::npos, shapes);
  }
}

// Every string the way out opens it closes, and no string terminator stands
// alone (kitty logs one); it starts with CAN for a sequence cut short.
TEST(TerminalSequences, TheWayOutIsCleanForEveryKind) {
  std::vector<TerminalTraits> kinds(5);
  kinds[1].colours = ColourMode::kPalette;
  kinds[2].colours = ColourMode::kPalette;
  kinds[2].palette[0] = "rgb:0000/0000/0000";
  kinds[2].cursorStyle = "2";
  kinds[2].kittyKeyboard = true;
  kinds[3].colours = ColourMode::kLinuxPalette;
  kinds[3].linuxConsole = true;
  kinds[4].cursorStyle = "1";
  for (const TerminalTraits& t : kinds) {
    for (const std::string& s : {LeaveSequence(t, true), EnterSequence(t)}) {
      SCOPED_TRACE(::testing::PrintToString(s));
      EXPECT_EQ(s.find("\x1b\\\x1b\\"), std::string::npos);
      EXPECT_EQ(s.find("\x1b[0 q"), std::string::npos);
      for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\x1b' || i + 1 >= s.size()) continue;
        if (s[i + 1] == '\\') ADD_FAILURE() << "a string terminator with no string at " << i;
        if (s[i + 1] == ']' || s[i + 1] == 'P') {
          // Colour strings end with ST; the Linux console's ESC ] R and P have no body.
          if (s.compare(i, 3, "\x1b]R") == 0) continue;
          const size_t st = s.find("\x1b\\", i + 2);
          ASSERT_NE(st, std::string::npos) << "string at " << i << " never ends";
          ASSERT_EQ(s.find('\x1b', i + 2), st) << "string at " << i << " broken";
          i = st + 1;
        }
      }
    }
    EXPECT_EQ(LeaveSequence(t)[0], '\x18');
  }
}

}  // namespace

}  // namespace kolt
