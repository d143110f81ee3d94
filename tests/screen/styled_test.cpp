// Two-tone styled text: each colour scheme, the spacing and the edge cases, cell by cell.
#include "screen/styled.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/machine.h"
#include "runtime/runtime.h"

namespace kolt {

namespace {

// Checks styled console output by reading back the colour text buffer, two bytes per cell:
// character, then attribute. A table of cases drives the main test, which starts each case on a
// fresh machine, writes the text from a fixed cursor position, then compares its cells, the cell
// behind it and the console's final cursor and attribute. Two smaller tests cover the
// single-character routines and the length limit.
struct StyledCase {
  const char* name;
  bool spaced;
  std::string text;
  int16_t colour;
  // What lands on screen: characters ('.' is the character-0 spacer) and each
  // cell's foreground as one hex digit.
  const char* chars;
  const char* colours;
  // Foreground left in the console's text attribute, also for an empty text: colour 3 then leaves
  // its highlight, 3 + 8 = 11.
  int foregroundAfter;
};

// In the word scheme a word's first letter gets colour + 8 and the rest the plain colour, so
// colour 1 gives 9 then 1. The default scheme runs F, 7, then 8. A spacer comes before its
// character and shares its colour.
const StyledCase kCases[] = {
    {"upload line", false, "NO FILES TO UPLOAD!", 3, "NO FILES TO UPLOAD!", "B33B33333B33B333333", 3},
    {"intro prompt", true, "HIT ANY KEY !! ", 7, ".H.I.T. .A.N.Y. .K.E.Y. .!.!. ",
     "FF777777FF777777FF777777FF7777", 7},
    {"form title", true, "PPE CODER", 3, ".P.P.E. .C.O.D.E.R", "BB333333BB33333333", 3},
    {"empty, word scheme", false, "", 3, "", "", 11},
    {"empty, default scheme", true, "", 0, "", "", 15},
    {"one character, word scheme, no spacer", true, "X", 3, "X", "B", 11},
    {"one character, default scheme, spacer", true, "X", 0, ".X", "FF", 15},
    {"one-letter last word", true, "AB C", 5, ".A.B. C", "DD55555", 5},
    {"two spaces start a word", false, "A  B", 2, "A  B", "A2A2", 2},
    {"default, second character a space", false, "A BC D", 0, "A BC D", "F78888", 8},
    {"default, two-letter last word", false, "ABC DE", 0, "ABC DE", "F788F7", 8},
    {"default, spaced, two words", true, "AB CD", 0, ".A.B. .C.D", "FF7788FF77", 8},
    {"colour 7 is the word scheme", false, "ABC", 7, "ABC", "F77", 7},
    {"colour 8 is the default scheme", false, "ABC", 8, "ABC", "F78", 8},
    {"colour -1 is the default scheme", false, "ABC", -1, "ABC", "F78", 8},
    {"colour 1, word ends the text", false, "On One", 1, "On One", "911911", 1},
};

TEST(StyledTest, ColoursAndSpacingCellByCell) {
  constexpr int kColumn = 11, kRow = 4;
  for (const StyledCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Machine m;
    ConsoleOf(m).Init();
    // On a blue background, which the styles never touch.
    ConsoleOf(m).SetBackground(1);
    ConsoleOf(m).MoveCursor(kColumn, kRow);
    // Filled after the console set-up with a character and attribute no case expects, so a cell
    // written past the text shows up.
    for (int i = 0; i < 80 * 25; ++i) {
      m.ColourBuffer()[i * 2] = '#';
      m.ColourBuffer()[i * 2 + 1] = 0x4E;
    }
    if (c.spaced) {
      WriteStyledSpaced(m, c.text, c.colour);
    } else {
      WriteStyled(m, c.text, c.colour);
    }
    const std::string chars = c.chars, colours = c.colours;
    ASSERT_EQ(chars.size(), colours.size());
    // Cursor positions are 1-based and buffer cells 0-based: column 11, row 4 is cell 3 * 80 + 10
    // = 250, at byte 500.
    const int first = (kRow - 1) * 80 + kColumn - 1;
    for (size_t i = 0; i < chars.size(); ++i) {
      const uint8_t* cell = m.ColourBuffer() + (first + static_cast<int>(i)) * 2;
      const uint8_t wantChar = chars[i] == '.' ? 0 : static_cast<uint8_t>(chars[i]);
      const int wantFg = std::stoi(std::string(1, colours[i]), nullptr, 16);
      EXPECT_EQ(cell[0], wantChar) << "cell " << i;
      // The high nibble is blue background 1, so digit B expects 0x1B.
      EXPECT_EQ(cell[1], 0x10 | wantFg) << "cell " << i;
    }
    // Nothing beyond, and the cursor just behind the text.
    const uint8_t* after = m.ColourBuffer() + (first + static_cast<int>(chars.size())) * 2;
    EXPECT_EQ(after[0], '#');
    EXPECT_EQ(after[1], 0x4E);
    EXPECT_EQ(ConsoleOf(m).CursorColumn(), kColumn + static_cast<int>(chars.size()));
    EXPECT_EQ(ConsoleOf(m).CursorRow(), kRow);
    EXPECT_EQ(ConsoleOf(m).TextAttr(), 0x10 | c.foregroundAfter);
  }
}

TEST(StyledTest, PutRoutinesWriteAtTheCursor) {
  Machine m;
  ConsoleOf(m).Init();
  ConsoleOf(m).MoveCursor(1, 1);
  PutStyledChar(m, 'a');
  PutSpacedChar(m, 'b');
  const uint8_t* v = m.ColourBuffer();
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((std::string{char(v[0]), char(v[2]), char(v[4])}), (std::string{'a', '\0', 'b'}));
  EXPECT_EQ(ConsoleOf(m).CursorColumn(), 4);
}

TEST(StyledTest, TextIsCutAt255Characters) {
  Machine m;
  ConsoleOf(m).Init();
  ConsoleOf(m).MoveCursor(1, 1);
  WriteStyled(m, std::string(300, 'x'), 3);
  const uint8_t* v = m.ColourBuffer();
  EXPECT_EQ(v[254 * 2], 'x');
  EXPECT_EQ(v[255 * 2], ' ');
  // 255 cells are three full rows and 15 more, so the cursor stands in column 16.
  EXPECT_EQ(ConsoleOf(m).CursorColumn(), 255 % 80 + 1);
}

}  // namespace

}  // namespace kolt
