// Which terminal answered, and what each one is sent: the answers as the
// terminals in the compatibility test gave them, their colour definitions fed
// to a model that takes them as the terminal does.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

#include "host/terminal/terminal_probe.h"
#include "host/terminal/terminal_renderer.h"
#include "platform/machine.h"
#include "terminal/vterm_screen.h"

namespace kolt {

namespace {

// The Machine dies on return, so the tests rely on FillView leaving nothing in the view that
// points back into it. They overwrite the text cells themselves and take the colour registers as a
// fresh Machine has them.
VgaView StandardView() {
  Machine m;
  VgaView v;
  m.FillView(v);
  return v;
}

// What the terminal itself sent back, kept apart from the environment because the two can
// disagree: an xterm started from konsole inherits KONSOLE_VERSION but still answers as xterm, and
// the answers must win.
struct Answers {
  const char* attributes;  // DA1 parameters
  const char* secondary;   // DA2 parameters, "" when none came
  const char* name;        // XTVERSION, "" when none came
  bool palette;            // it answered the colour questions
};

// Each row runs the whole decision: answers go into the traits, IdentifyTerminal settles kind,
// definition syntax and alternate screen, then ChooseColours and KeyDialectOf work from the
// result. Rows that differ in one input show what that input decides, such as the two GNU screen
// rows that differ in TERM alone and get 16 or 256 colours.
TEST(TerminalKinds, AnswersAndEnvironmentDecideWhatATerminalGets) {
  struct Case {
    const char* what;
    Answers answers;
    // By the row names, the first string is TERM, the third KONSOLE_VERSION, the fourth STY and
    // the fifth COLORTERM.
    TerminalEnvironment env;
    // Handed over separately from env. It can be inherited too: GNU screen inside tmux has it set
    // and must still come out as kScreen.
    bool tmux;
    // Anything but kAuto overrides the detected mode and leaves the kind alone: xterm with k16
    // stays kXterm but gets kNearest16 in place of kPalette.
    ColourChoice choice;
    TerminalKind kind;
    // Answering the colour questions is not enough for kPalette: konsole and zutty both answer
    // them and are still expected to get true colour.
    ColourMode mode;
    // Written as {hash, pairsPerOsc}. Konsole needs {true, 1} and st {false, 1}; the other kinds
    // here take {false, 7}.
    PaletteSyntax syntax;
    // False in the GNU screen rows alone, where the way out has to clear the page instead.
    bool alternateScreen;
    KeyDialect keys;
  } const kCases[] = {
      {"xterm",
       {"64;1;2;6;9;15;16;17;18;21;22;28", "41;379;0", "XTerm(379)", true},
       {"xterm", "", "", "", ""},
       false,
       ColourChoice::kAuto,
       TerminalKind::kXterm,
       ColourMode::kPalette,
       {false, 7},
       true,
       KeyDialect::kCommon},
      {"GNU screen",
       {"1;2", "83;40900;0", "", false},
       {"screen", "", "", "1234.pts-0.host", ""},
       false,
       ColourChoice::kAuto,
       TerminalKind::kScreen,
       ColourMode::kNearest16,
       {false, 7},
       false,
       KeyDialect::kCommon},
      {"GNU screen with 256 colours",
       {"1;2", "83;40900;0", "", false},
       {"screen-256color", "", "", "1234.pts-0.host", ""},
       false,
       ColourChoice::kAuto,
       TerminalKind::kScreen,
       ColourMode::kCube256,
       {false, 7},
       false,
       KeyDialect::kCommon},
      {"GNU screen inside tmux (TMUX inherited)",
       {"1;2", "83;40900;0", "", false},
       {"screen", "", "", "1234.pts-0.host", ""},
       true,
       ColourChoice::kAuto,
       TerminalKind::kScreen,
       ColourMode::kNearest16,
       {false, 7},
       false,
       KeyDialect::kCommon},
      {"GNU screen, KOLT_COLOR=truecolor",
       {"1;2", "83;40900;0", "", false},
       {"screen", "", "", "1234.pts-0.host", ""},
       false,
       ColourChoice::kTrueColour,
       TerminalKind::kScreen,
       ColourMode::kTrueColour,
       {false, 7},
       false,
       KeyDialect::kCommon},
      {"xterm started from GNU screen (STY inherited)",
       {"64;1;2;6;9;15;16;17;18;21;22;28", "41;379;0", "XTerm(379)", true},
       {"xterm", "", "", "1234.pts-0.host", ""},
       false,
       ColourChoice::kAuto,
       TerminalKind::kXterm,
       ColourMode::kPalette,
       {false, 7},
       true,
       KeyDialect::kCommon},
      {"konsole",
       {"62;1;4", "1;115;0", "Konsole 22.12.3", true},
       {"xterm-256color", "", "221203", "", "truecolor"},
       false,
       ColourChoice::kAuto,
       TerminalKind::kKonsole,
       ColourMode::kTrueColour,
       {true, 1},
       true,
       KeyDialect::kCommon},
      {"xterm started from konsole (KONSOLE_VERSION inherited)",
       {"64;1;2;6;9;15;16;17;18;21;22;28", "41;379;0", "XTerm(379)", true},
       {"xterm", "", "221203", "", "truecolor"},
       false,
       ColourChoice::kAuto,
       TerminalKind::kXterm,
       ColourMode::kPalette,
       {false, 7},
       true,
       KeyDialect::kCommon},
      {"st",
       {"6", "", "", true},
       {"st-256color", "", "", "", ""},
       false,
       ColourChoice::kAuto,
       TerminalKind::kSt,
       ColourMode::kPalette,
       {false, 1},
       true,
       KeyDialect::kSt},
      {"st with TERM set to xterm",
       {"6", "", "", true},
       {"xterm-256color", "", "", "", ""},
       false,
       ColourChoice::kAuto,
       TerminalKind::kSt,
       ColourMode::kPalette,
       {false, 1},
       true,
       KeyDialect::kSt},
      {"zutty: reports colours it never changes",
       {"64;1;9;15;21;22", "64;0;0", "", true},
       {"xterm-256color", "", "", "", ""},
       false,
       ColourChoice::kAuto,
       TerminalKind::kZutty,
       ColourMode::kTrueColour,
       {false, 7},
       true,
       KeyDialect::kCommon},
      {"mlterm",
       {"63;1;2;3;4;6;7;15;18;22;29", "24;279;0", "", true},
       {"mlterm", "", "", "", ""},
       false,
       ColourChoice::kAuto,
       TerminalKind::kMlterm,
       ColourMode::kPalette,
       {false, 7},
       true,
       KeyDialect::kCommon},
      {"xfce4-terminal (VTE)",
       {"65;1;9", "65;7006;1", "", true},
       {"xterm-256color", "", "", "", "truecolor"},
       false,
       ColourChoice::kAuto,
       TerminalKind::kVte,
       ColourMode::kPalette,
       {false, 7},
       true,
       KeyDialect::kCommon},
      {"tmux",
       {"1;2", "84;0;0", "tmux 3.3a", false},
       {"tmux-256color", "", "", "", ""},
       true,
       ColourChoice::kAuto,
       TerminalKind::kTmux,
       ColourMode::kPalette,
       {false, 7},
       true,
       KeyDialect::kCommon},
      {"unknown, no colours, COLORTERM=truecolor",
       {"62", "", "", false},
       {"xterm-256color", "", "", "", "truecolor"},
       false,
       ColourChoice::kAuto,
       TerminalKind::kOther,
       ColourMode::kTrueColour,
       {false, 7},
       true,
       KeyDialect::kCommon},
      {"unknown, no colours, 256 colours",
       {"62", "", "", false},
       {"xterm-256color", "", "", "", ""},
       false,
       ColourChoice::kAuto,
       TerminalKind::kOther,
       ColourMode::kCube256,
       {false, 7},
       true,
       KeyDialect::kCommon},
      {"nothing answered, TERM=xterm",
       {"", "", "", false},
       {"xterm", "", "", "", ""},
       false,
       ColourChoice::kAuto,
       TerminalKind::kOther,
       ColourMode::kNearest16,
       {false, 7},
       true,
       KeyDialect::kCommon},
      {"KOLT_COLOR=16 in xterm",
       {"64;1;2;6;9;15;16;17;18;21;22;28", "41;379;0", "XTerm(379)", true},
       {"xterm", "", "", "", ""},
       false,
       ColourChoice::k16,
       TerminalKind::kXterm,
       ColourMode::kNearest16,
       {false, 7},
       true,
       KeyDialect::kCommon},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TerminalTraits t;
    t.attributes = c.answers.attributes;
    t.secondaryAttributes = c.answers.secondary;
    t.name = c.answers.name;
    // Only the presence of an answer matters here, so all sixteen entries get the same value. The
    // exact values are checked in the palette test below.
    if (c.answers.palette) t.palette.fill("rgb:1212/3434/5656");
    // Must come before the checks: it fills in the kind, syntax and alternate screen, and the
    // traits it leaves are what ChooseColours and KeyDialectOf are given.
    IdentifyTerminal(t, c.env, c.tmux);
    EXPECT_EQ(t.kind, c.kind);
    EXPECT_EQ(ChooseColours(t, c.choice, c.tmux), c.mode);
    EXPECT_EQ(t.syntax.hash, c.syntax.hash);
    EXPECT_EQ(t.syntax.pairsPerOsc, c.syntax.pairsPerOsc);
    EXPECT_EQ(t.alternateScreen, c.alternateScreen);
    EXPECT_EQ(KeyDialectOf(t), c.keys);
  }
}

// The user's theme, the program's colours over it, the way out: the theme
// must be back exactly in a terminal that takes definitions as st or konsole
// does, whether it reported all colours or some.
TEST(TerminalKinds, ThePaletteComesBackInStAndKonsole) {
  struct Case {
    const char* what;
    // In the order firstPairOnly, bareResetIgnored, firstResetOnly, hashOnly. St and konsole
    // differ in the last two.
    VtScreen::Quirks quirks;
    PaletteSyntax syntax;
    bool reportAll;
  } const kCases[] = {
      {"st, all reported", {true, true, true, false}, {false, 1}, true},
      {"st, some reported", {true, true, true, false}, {false, 1}, false},
      {"konsole, all reported", {true, true, false, true}, {true, 1}, true},
      {"konsole, some reported", {true, true, false, true}, {true, 1}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    VtScreen screen;
    // Set before the first Feed, because the quirks are applied as each sequence is parsed, the
    // theme's included.
    screen.quirks = c.quirks;
    // The theme as the user's script sets it, one colour a sequence.
    std::array<std::string, 16> reported;
    for (int i = 0; i < 16; ++i) {
      char set[48];
      // The "#" form is the one both models accept; with hashOnly an "rgb:" definition would reset
      // the entry instead. Each colour gets its own value, so a swapped entry shows: colour 1 is
      // #1334ee.
      std::snprintf(set, sizeof set, "\x1b]4;%d;#%02x%02x%02x\x1b\\", i, 0x12 + i, 0x34, 0xef - i);
      screen.Feed(set);
      // Reported as these terminals answer: 16 bits a component.
      char rgb[32];
      // Doubling the digits makes the 16-bit value scale back exactly: 1313 hex is 19 * 257, and
      // of the maximum 255 * 257 that is 19, or 13 hex. The comparison with the theme at the end
      // needs this.
      std::snprintf(rgb, sizeof rgb, "rgb:%02x%02x/3434/%02x%02x", 0x12 + i, 0x12 + i, 0xef - i, 0xef - i);
      // With reportAll false, colours 0, 3, 6, 9, 12 and 15 stay empty, so one run covers both
      // restoring and resetting.
      if (c.reportAll || i % 3 != 0) reported[static_cast<size_t>(i)] = rgb;
    }
    std::array<std::optional<VtScreen::Rgb>, 16> theme;
    // Taken before the program's colours arrive, as the state the way out must bring back.
    for (size_t i = 0; i < 16; ++i) theme[i] = screen.palette_[i];
    TerminalTraits traits;
    traits.colours = ColourMode::kPalette;
    traits.syntax = c.syntax;
    traits.palette = reported;
    // Given the same syntax as the traits: a second pair in one sequence, or an "rgb:" colour sent
    // to konsole, would not reach the model's palette.
    TerminalRenderer r(ColourMode::kPalette, true, 0, c.syntax);
    std::string out = EnterSequence(traits);
    VgaView v = StandardView();
    for (size_t i = 0; i < 16; ++i) {  // a page that shows every colour
      v.vram[i * 2] = 'x';
      // The attribute's low four bits are the foreground, so cell i shows colour i on background
      // 0.
      v.vram[i * 2 + 1] = static_cast<uint8_t>(i);
    }
    r.Render(v, out);
    screen.Feed(out);
    // The program's colours reached every entry.
    EXPECT_EQ(screen.palette_[1], (VtScreen::Rgb{170, 0, 0}));  // VGA red on the terminal's red
    // The terminal's order swaps the red and blue bits of VGA's: bright blue is 9 (1001) on VGA
    // and entry 12 (1100) here.
    EXPECT_EQ(screen.palette_[12], (VtScreen::Rgb{85, 85, 255}));
    // Checked before the way out is fed, so it covers the theme and the program's definitions.
    // Pairs packed together on the way out would show as entries not restored.
    EXPECT_EQ(screen.maxPairsPerOsc4, 1);
    screen.Feed(LeaveSequence(traits));
    for (size_t i = 0; i < 16; ++i) {
      if (!reported[i].empty()) {
        // An exact match, so a restored colour that is off by one in a component fails.
        EXPECT_EQ(screen.palette_[i], theme[i]) << "colour " << i;
      } else {
        // Not reported: back to the terminal's default, which the model shows as none.
        EXPECT_EQ(screen.palette_[i], std::nullopt) << "colour " << i;
      }
    }
  }
}

// Where the alternate screen is off (GNU screen's default), the way out
// clears the page, so the listing after it starts on a clean page at the
// left margin, not in the last row of the exit picture.
TEST(TerminalKinds, WithoutAnAlternateScreenThePageIsClearedOnTheWayOut) {
  // With the alternate screen off, the shell's line and the program's page share one buffer, as
  // they do in GNU screen by default.
  VtScreen screen(25, 80, false);
  screen.Feed("user$ kolt-apply\r\n");
  TerminalTraits traits;
  traits.alternateScreen = false;
  std::string out = EnterSequence(traits);
  VgaView v = StandardView();
  // 2000 cells are 25 rows of 80, so the last row is filled too.
  for (int i = 0; i < 2000; ++i) {
    v.vram[static_cast<size_t>(i) * 2] = 'x';
    v.vram[static_cast<size_t>(i) * 2 + 1] = 0x1F;
  }
  TerminalRenderer r(ColourMode::kNearest16);
  r.Render(v, out);
  screen.Feed(out);
  // Stops the test if the picture never arrived; otherwise finding no 'x' afterwards would prove
  // nothing.
  ASSERT_EQ(screen.RowText(24), std::string(80, 'x'));
  screen.Feed(LeaveSequence(traits) + "Upload\r\n");
  EXPECT_EQ(screen.Cursor().col, 0);
  int rowsWithText = 0;
  for (int row = 0; row < 25; ++row) {
    const std::string text = screen.RowText(row);
    EXPECT_EQ(text.find('x'), std::string::npos) << "row " << row << ": " << text;
    if (!text.empty()) {
      ++rowsWithText;
      // Also checks the left margin: RowText trims spaces at the end only, so an indented listing
      // would not match.
      EXPECT_EQ(text, "Upload");
    }
  }
  // The shell's earlier line must be gone as well, leaving the listing alone on the page.
  EXPECT_EQ(rowsWithText, 1);
}

// The nearest-colour modes: every cell carries the index of the colour
// nearest to what the DAC shows, over a whole fade; the palette is never
// touched, and the fade passes through several pictures.
TEST(TerminalKinds, NearestColoursFollowAFade) {
  // One renderer and one screen last through each mode's fade, so a cell whose colour changed but
  // was not sent again would still show the previous step and fail.
  for (const ColourMode mode : {ColourMode::kNearest16, ColourMode::kCube256}) {
    SCOPED_TRACE(mode == ColourMode::kNearest16 ? "16 colours" : "256 colours");
    const VgaView standard = StandardView();
    VgaView v = standard;
    for (int i = 0; i < 2000; ++i) {
      v.vram[static_cast<size_t>(i) * 2] = 'A';
      // Attributes 0 to 127 cover 16 foregrounds on 8 backgrounds and keep bit 7 clear. The
      // pattern repeats after 128 cells, so checking the first 128 is enough.
      v.vram[static_cast<size_t>(i) * 2 + 1] = static_cast<uint8_t>(i % 128);
    }
    TerminalRenderer r(mode);
    VtScreen screen;
    std::set<std::string> pictures;
    for (int k = 0; k <= 64; ++k) {
      // Scaled from the untouched standard each time, so rounding does not build up over the
      // steps. A component of 42 is 21 at k = 32 and 42 again at k = 64.
      for (size_t i = 0; i < v.dac.size(); ++i) v.dac[i] = static_cast<uint8_t>(standard.dac[i] * k / 64);
      std::string out;
      r.Render(v, out);
      EXPECT_EQ(out.find("\x1b]4;"), std::string::npos);
      EXPECT_EQ(out.find("38;2;"), std::string::npos);
      screen.Feed(out);
      std::string picture;
      for (int c = 0; c < 128; ++c) {
        // Follows the VGA's path: the colour number picks a palette register, whose low six bits
        // pick a DAC entry of three components. A register of 0x14 is entry 20, so components 60
        // to 62.
        const auto rgb = [&](int colour) {
          const auto entry = static_cast<size_t>(v.acPalette[static_cast<size_t>(colour)] & 0x3F) * 3;
          return static_cast<uint32_t>(Dac8(v.dac[entry])) << 16 |
                 static_cast<uint32_t>(Dac8(v.dac[entry + 1])) << 8 | Dac8(v.dac[entry + 2]);
        };
        // The 16-colour result goes through TerminalIndex because the screen reports the
        // terminal's numbering; the cube result is compared as it is.
        const auto want = [&](int colour) {
          return mode == ColourMode::kNearest16 ? TerminalIndex(NearestTextColour(rgb(colour), 16))
                                                : NearestCubeColour(rgb(colour));
        };
        const VTermScreenCell cell = screen.Cell(c / 80, c % 80);
        // The index is only meaningful for an indexed colour, so another kind ends the test here
        // before idx is read.
        ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&cell.fg)) << "step " << k << " cell " << c;
        ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&cell.bg)) << "step " << k << " cell " << c;
        // Cell 30 is attribute 0x1E: foreground 14, and background 1 in the next check.
        EXPECT_EQ(cell.fg.indexed.idx, want(c & 15)) << "step " << k << " cell " << c;
        EXPECT_EQ(cell.bg.indexed.idx, want((c >> 4) & 7)) << "step " << k << " cell " << c;
        // Both indexes of all 128 cells make up one picture. The set keeps distinct ones, so steps
        // that look alike count once.
        picture += std::to_string(cell.fg.indexed.idx) + "," + std::to_string(cell.bg.indexed.idx) + " ";
      }
      pictures.insert(picture);
    }
    // A fade that jumped straight from black to full would give two pictures. The 256-colour mode
    // has finer steps, hence the higher bound.
    EXPECT_GE(pictures.size(), mode == ColourMode::kNearest16 ? 4u : 10u);
  }
}

// Expected values follow the usual 256-colour layout: a 6x6x6 cube from 16 with levels 0, 95, 135,
// 175, 215 and 255, then a grey ramp from 232. AA5500 is nearest to levels 3, 1, 0, so 16 + 3*36 +
// 1*6 = 130. 555555 is closer to the grey 88 than to the cube's 95, so 240.
TEST(TerminalKinds, NearestCubeColours) {
  struct Case {
    uint32_t rgb;
    int index;
  } const kCases[] = {
      {0x000000, 16},  {0xFFFFFF, 231}, {0xAA0000, 124}, {0x0000AA, 19},
      {0x555555, 240}, {0xAAAAAA, 248}, {0xFFFF55, 227}, {0xAA5500, 130},
  };
  for (const Case& c : kCases) EXPECT_EQ(NearestCubeColour(c.rgb), c.index) << std::hex << c.rgb;
}

}  // namespace

}  // namespace kolt
