// The ANSI file of the form screen: attribute changes, the line rule, the
// header and trailer, and the file written through DOS.
#include "ansi/ansi_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "runtime/runtime.h"
#include "support/read_only_dir.h"
#include "support/temp_dir.h"

namespace kolt {

namespace fs = std::filesystem;

namespace {

// 80 by 25 cells of two bytes, the character first and then its attribute: 4000 bytes, of which
// the saved rows 1-23 are the first 3680.
constexpr int kPageBytes = 80 * 25 * 2;
const std::string kEsc = "\x1b";

std::vector<uint8_t> Page(uint8_t ch, uint8_t attr) {
  std::vector<uint8_t> page(kPageBytes);
  for (int i = 0; i < kPageBytes; i += 2) {
    page[static_cast<size_t>(i)] = ch;
    page[static_cast<size_t>(i) + 1] = attr;
  }
  return page;
}

// Row and column count from 1, as on the console: row 1, column 80 gives (0 * 80 + 79) * 2 = byte
// 158. Callers must stay within the 25 rows and 80 columns, since the index is not checked.
void SetCell(std::vector<uint8_t>& page, int row, int column, uint8_t ch, uint8_t attr) {
  const auto i = static_cast<size_t>(((row - 1) * 80 + column - 1) * 2);
  page[i] = ch;
  page[i + 1] = attr;
}

std::string Spaces(size_t n) { return std::string(n, ' '); }

// The lines of a file as the line rule cuts it (without their CR LF).
std::vector<std::string> Lines(const std::string& file) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = file.find("\r\n", start);
    if (end == std::string::npos) break;
    lines.push_back(file.substr(start, end - start));
    start = end + 2;
  }
  // What follows the last CR LF is a line too, even when empty, so the result holds at least one
  // entry. A lone CR or LF from a cell does not cut.
  lines.push_back(file.substr(start));
  return lines;
}

// An SGR interpreter as a viewer has it, over (bold, blink, fg, bg).
AnsiAttr Apply(AnsiAttr a, const std::string& sequence) {
  // An empty sequence means that nothing changed. Otherwise the parameters apply from left to
  // right on top of the old state, so a 0 wipes what came before it and spares what follows.
  if (sequence.empty()) return a;
  EXPECT_EQ(sequence.substr(0, 2), "\x1b[");
  EXPECT_EQ(sequence.back(), 'm');
  std::stringstream params(sequence.substr(2, sequence.size() - 3));
  std::string p;
  while (std::getline(params, p, ';')) {
    const int v = std::stoi(p);
    if (v == 0) {
      a = AnsiAttr{0, 0, 7, 0};
    } else if (v == 1) {
      a.bold = 1;
    } else if (v == 5) {
      a.blink = 1;
    } else if (v >= 30 && v <= 37) {
      // The position in the string is the PC colour and the digit there is the ANSI colour, as the
      // two orders differ: 31 looks for '1', found at position 4, PC red, and 34 finds '4' at
      // position 1, PC blue.
      a.foreground = static_cast<uint8_t>(std::string_view("04261537").find(static_cast<char>('0' + v - 30)));
    } else if (v >= 40 && v <= 47) {
      a.background = static_cast<uint8_t>(std::string_view("04261537").find(static_cast<char>('0' + v - 40)));
    } else {
      // Codes that switch off bold or blink alone land here as failures too: the writer has to
      // drop them through a 0.
      ADD_FAILURE() << "parameter " << v;
    }
  }
  return a;
}

// Bit 7 is blink, bits 4-6 the background, bit 3 bold and bits 0-2 the foreground. 0x8C is 1000
// 1100 in binary: blink on, background 0, bold on, foreground 4.
TEST(AnsiWriterTest, SplitAttrTakesTheFourFields) {
  struct {
    uint8_t attr;
    AnsiAttr split;
  } const kCases[] = {
      {0x07, {0, 0, 7, 0}}, {0x0F, {1, 0, 7, 0}}, {0x8C, {1, 1, 4, 0}},
      {0x1E, {1, 0, 6, 1}}, {0x70, {0, 0, 0, 7}}, {0xF9, {1, 1, 1, 7}},
  };
  for (const auto& c : kCases) EXPECT_EQ(SplitAttr(c.attr), c.split) << int{c.attr};
}

// Adding bold or blink needs just the new parameters, but dropping either starts with 0. After a
// dropped bold, what differs from the reset state is set again: 0x89 to 0x81 gives 0, then 5 for
// the blink that stays and 34 for the blue. A dropped blink spells out both colours even when they
// are the defaults, as 0x87 to 0x07 shows.
TEST(AnsiWriterTest, AttributeChangeTable) {
  struct {
    uint8_t from, to;
    std::string_view sequence;  // after ESC
  } const kCases[] = {
      {0x07, 0x0F, "[1m"},         {0x0F, 0x07, "[0m"},      {0x07, 0x0C, "[1;31m"},
      {0x0C, 0x04, "[0;31m"},      {0x07, 0x87, "[5m"},      {0x87, 0x07, "[0;37;40m"},
      {0x8F, 0x0F, "[0;1;37;40m"}, {0x89, 0x81, "[0;5;34m"}, {0x07, 0x8F, "[1;5m"},
      {0x1F, 0x07, "[0m"},         {0x1F, 0x1E, "[33m"},     {0x17, 0x47, "[41m"},
      {0x70, 0x07, "[37;40m"},     {0x0F, 0x00, "[0;30m"},   {0x0F, 0x0F, ""},
  };
  for (const auto& c : kCases) {
    const std::string expected = c.sequence.empty() ? "" : kEsc + std::string(c.sequence);
    EXPECT_EQ(AnsiAttrChange(SplitAttr(c.from), SplitAttr(c.to)), expected)
        << std::hex << int{c.from} << " -> " << int{c.to};
  }
}

// The table above fixes the exact bytes for a few pairs; this runs all 65536 through Apply and
// checks the meaning. A sequence must be empty exactly when the two attributes are equal.
TEST(AnsiWriterTest, EveryChangeTurnsThePreviousRenditionIntoTheCurrent) {
  for (int from = 0; from < 256; ++from) {
    for (int to = 0; to < 256; ++to) {
      const AnsiAttr o = SplitAttr(static_cast<uint8_t>(from)), n = SplitAttr(static_cast<uint8_t>(to));
      const std::string s = AnsiAttrChange(o, n);
      ASSERT_EQ(s.empty(), o == n) << from << " -> " << to;
      ASSERT_EQ(Apply(o, s), n) << from << " -> " << to << ": " << s.substr(1);
    }
  }
}

TEST(AnsiWriterTest, ABlankPageWithOneBrightCellByteForByte) {
  std::vector<uint8_t> page = Page(' ', 0x07);
  SetCell(page, 1, 80, 'X', 0x0C);
  std::string expected = "\x1b[2J\x1b[0m\x1b[37;40m" + Spaces(51) + "\x1b[s\r\n";
  expected += "\x1b[u" + Spaces(28) + "\x1b[1;31mX\x1b[0m" + Spaces(24) + "\x1b[s\r\n";
  for (int line = 3; line <= 29; ++line) expected += "\x1b[u" + Spaces(64) + "\x1b[s\r\n";
  expected += "\x1b[u" + Spaces(8) + "\x1b[0;37;40m";
  const std::string file = BuildAnsiFile(page.data());
  // 29 full lines of 70 bytes plus CR LF are 2088; the last has 3 + 8 + 10 = 21.
  EXPECT_EQ(file.size(), 2109u);
  EXPECT_EQ(Lines(file).size(), 30u);
  EXPECT_EQ(file, expected);
}

TEST(AnsiWriterTest, HeaderGivesBothColoursBoldBeforeBlink) {
  struct {
    uint8_t attr;
    std::string_view header;  // the third sequence, after ESC
  } const kCases[] = {
      {0x07, "[37;40m"},   {0x0F, "[1;37;40m"}, {0x87, "[5;37;40m"}, {0x8F, "[1;5;37;40m"},
      {0x1E, "[1;33;44m"}, {0x00, "[30;40m"},   {0x71, "[34;47m"},
  };
  for (const auto& c : kCases) {
    const std::vector<uint8_t> page = Page('a', c.attr);
    const std::string file = BuildAnsiFile(page.data());
    const std::string header = "\x1b[2J\x1b[0m" + kEsc + std::string(c.header);
    EXPECT_EQ(file.substr(0, header.size()), header) << int{c.attr};
    // One attribute throughout: after the header only cells, breaks and the trailer.
    std::string body = file.substr(header.size());
    // The breaks go first and the trailer second. With a single attribute on the page no change
    // sequence can be left between the cells, so whatever else the writer put in would show in the
    // comparison below.
    for (const std::string_view cut : {"\x1b[s\r\n\x1b[u", "\x1b[0;37;40m"}) {
      for (size_t at = body.find(cut); at != std::string::npos; at = body.find(cut))
        body.erase(at, cut.size());
    }
    // 23 rows of 80 cells.
    EXPECT_EQ(body, std::string(1840, 'a')) << int{c.attr};
  }
}

TEST(AnsiWriterTest, ControlBytesInCellsAreCopiedRaw) {
  // NUL, LF, CR, Ctrl-Z and ESC: bytes that a terminal or a text reader may act on, yet the writer
  // must count each as one ordinary cell.
  for (const uint8_t ch : {uint8_t{0}, uint8_t{10}, uint8_t{13}, uint8_t{26}, uint8_t{27}}) {
    std::vector<uint8_t> page = Page(' ', 0x07);
    SetCell(page, 1, 1, ch, 0x07);
    SetCell(page, 2, 5, ch, 0x07);
    const std::string file = BuildAnsiFile(page.data());
    const std::string header = "\x1b[2J\x1b[0m\x1b[37;40m";
    EXPECT_EQ(file.substr(header.size(), 2), std::string(1, static_cast<char>(ch)) + " ") << int{ch};
    // Line 1 holds cells 1-51, line 2 cells 52-115: cell 85 (row 2, column 5)
    // is its 34th. The bytes change no line: 29 as for a blank screen.
    const std::vector<std::string> lines = Lines(file);
    ASSERT_EQ(lines.size(), 29u) << int{ch};
    EXPECT_EQ(lines[1], "\x1b[u" + Spaces(33) + static_cast<char>(ch) + Spaces(30) + "\x1b[s") << int{ch};
  }
}

TEST(AnsiWriterTest, AChangeThatDoesNotFitOpensTheNextLine) {
  // Cell 50 is the first that brings a change: 16 + 49 bytes are pending, its
  // eight bytes and ESC[s would make 76, so line 1 stops short at 68.
  std::vector<uint8_t> page = Page(' ', 0x07);
  SetCell(page, 1, 50, 'X', 0x0C);
  const std::vector<std::string> lines = Lines(BuildAnsiFile(page.data()));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "\x1b[2J\x1b[0m\x1b[37;40m" + Spaces(49) + "\x1b[s");
  EXPECT_EQ(lines[0].size(), 68u);
  // A change stays with the cell it colours: after the 3 bytes of ESC[u come 7 of colour and the
  // X, then the 4-byte reset that belongs to cell 51.
  EXPECT_EQ(lines[1].substr(0, 3 + 8 + 4), "\x1b[u\x1b[1;31mX\x1b[0m");
}

TEST(AnsiWriterTest, LinesKeepTheRuleOnABusyScreen) {
  // Every cell a new attribute: the longest change sequences, back to back.
  std::vector<uint8_t> page(kPageBytes);
  for (int i = 0; i < 80 * 25; ++i) {
    // Characters step by 7, so all 256 byte values occur, but a CR cell is never followed by an LF
    // cell that Lines would take for a break. Attributes step by 37 or 38, so no two neighbours
    // are equal.
    page[static_cast<size_t>(i) * 2] = static_cast<uint8_t>(i * 7);
    page[static_cast<size_t>(i) * 2 + 1] = static_cast<uint8_t>(i * 37 + (i >> 3));
  }
  // Fixes the first attribute, so that the header is the plain one spelled out in the expected
  // text below.
  page[1] = 0x07;
  const std::string file = BuildAnsiFile(page.data());
  const std::vector<std::string> lines = Lines(file);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (i + 1 < lines.size()) {
      // 67 bytes of content and the 3 of ESC[s; the CR LF is not counted.
      EXPECT_LE(l.size(), 70u) << i;
      EXPECT_EQ(l.substr(l.size() - 3), "\x1b[s") << i;
    } else {
      // The last line has no ESC[s. Its 10-byte trailer comes on top of the 67, so the line may
      // reach 77 bytes.
      ASSERT_GE(l.size(), 10u);
      EXPECT_EQ(l.substr(l.size() - 10), "\x1b[0;37;40m");
      EXPECT_LE(l.size() - 10, 67u);
    }
    if (i > 0) {
      EXPECT_EQ(l.substr(0, 3), "\x1b[u") << i;
    }
  }
  // Without the breaks the file is the header, one change and one byte per cell, and the trailer.
  std::string joined = file;
  for (size_t at = joined.find("\x1b[s\r\n\x1b[u"); at != std::string::npos;
       at = joined.find("\x1b[s\r\n\x1b[u")) {
    // ESC[s, CR LF and ESC[u are 3 + 2 + 3 bytes.
    joined.erase(at, 8);
  }
  std::string expected = "\x1b[2J\x1b[0m\x1b[37;40m";
  for (int cell = 0; cell < 23 * 80; ++cell) {
    const auto at = static_cast<size_t>(cell) * 2;
    // The attribute at `at - 1` belongs to the cell before. A change is worked out from that cell
    // even across a break, so a break neither resets nor repeats the colours.
    if (cell > 0) expected += AnsiAttrChange(SplitAttr(page[at - 1]), SplitAttr(page[at + 1]));
    expected += static_cast<char>(page[at]);
  }
  expected += "\x1b[0;37;40m";
  EXPECT_EQ(joined, expected);
}

TEST(AnsiWriterTest, RowsBelowTwentyThreeNeverReachTheFile) {
  std::vector<uint8_t> page = Page(' ', 0x07);
  SetCell(page, 1, 80, 'X', 0x0C);
  const std::string before = BuildAnsiFile(page.data());
  for (int column = 1; column <= 80; ++column) {
    // Both rows get attributes unlike the 0x07 above them, so a single cell leaking into the file
    // would bring a change sequence as well as its character.
    SetCell(page, 24, column, '?', 0x4E);
    SetCell(page, 25, column, 'y', 0x8F);
  }
  EXPECT_EQ(BuildAnsiFile(page.data()), before);
}

std::string Slurp(const fs::path& p) {
  // Binary mode, since the comparison is byte for byte and includes CR LF pairs and control bytes.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void FillScreen(Machine& m) {
  uint8_t* v = m.ColourBuffer();
  for (int i = 0; i < 80 * 25; ++i) {
    // The text is 17 characters long and 80 is no multiple of that, so it shifts from row to row;
    // the colours alternate by row, which forces a change at each row's start.
    v[i * 2] = static_cast<uint8_t>("KOLT application "[i % 17]);
    v[i * 2 + 1] = static_cast<uint8_t>(i / 80 % 2 ? 0x1F : 0x0E);
  }
  v[0] = 0;  // a letter-spacing cell
}

TEST(AnsiWriterTest, WritesTheScreenThroughDosReplacingTheOldFile) {
  TempDir dir;
  std::ofstream(dir.path / "THEBOSS.PPC") << "an older application";
  Machine m(Machine::Options{.directory = dir.path.string()});
  FillScreen(m);
  ConsoleOf(m).MoveCursor(37, 24);
  const uint8_t attrBefore = ConsoleOf(m).TextAttr();
  const std::vector<uint8_t> screenBefore(m.ColourBuffer(), m.ColourBuffer() + kPageBytes);
  WriteAnsiFile(m, "TheBoss.PPC");
  // One entry in the directory shows three things: the name was put in upper case, the old file
  // was replaced, and no work file stayed behind.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"THEBOSS.PPC"});
  EXPECT_EQ(Slurp(dir.path / "THEBOSS.PPC"), BuildAnsiFile(m.ColourBuffer()));
  // The screen, the cursor and the console attribute stay as they were.
  EXPECT_EQ(std::vector<uint8_t>(m.ColourBuffer(), m.ColourBuffer() + kPageBytes), screenBefore);
  EXPECT_EQ(ConsoleOf(m).CursorColumn(), 37);
  EXPECT_EQ(ConsoleOf(m).CursorRow(), 24);
  EXPECT_EQ(ConsoleOf(m).TextAttr(), attrBefore);
}

// The first name has 83 characters and is cut to 79, all of them 'A'; the second has exactly 79
// and keeps its extension. DOS then shortens the base name to eight characters.
TEST(AnsiWriterTest, ANameOverSeventyNineCharactersIsCut) {
  TempDir dir;
  Machine m(Machine::Options{.directory = dir.path.string()});
  FillScreen(m);
  // The dot of the extension is the 80th character: cut off, the file has none.
  WriteAnsiFile(m, std::string(79, 'A') + ".PPE");
  // At 79 characters and below the name is used whole.
  WriteAnsiFile(m, std::string(75, 'B') + ".GFX");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"AAAAAAAA", "BBBBBBBB.GFX"}));
}

TEST(AnsiWriterTest, AFailedSaveEndsWithTheErrorReportAndKeepsTheOldFile) {
  TempDir dir;
  std::ofstream(dir.path / "NEO.PPC") << "old";
  std::optional<ReadOnlyDir> readOnly(dir.path);
  // Where the directory cannot be made read-only the save would succeed, so the test is skipped
  // rather than failed.
  if (!readOnly->Ok()) GTEST_SKIP() << "no way to make a read-only directory for root here";
  Machine m(Machine::Options{.directory = dir.path.string()});
  FillScreen(m);
  try {
    WriteAnsiFile(m, "neo.ppc");
    ADD_FAILURE() << "the save went through";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.code, kErrAccessDenied);
    // rfind from position 0 can match at the very start alone, which makes it a prefix test.
    EXPECT_EQ(end.report.rfind("Runtime error 5:", 0), 0u) << end.report;
  }
  readOnly.reset();
  EXPECT_EQ(Slurp(dir.path / "NEO.PPC"), "old");
}

TEST(AnsiWriterTest, ASaveThatCannotTakeItsNameEndsWithTheErrorReport) {
  // A directory already holds the name: the file cannot replace it.
  TempDir dir;
  fs::create_directory(dir.path / "NEO.PPC");
  // The file inside keeps the directory from being empty, so it cannot simply be replaced, and its
  // text shows afterwards that nothing in there was touched.
  std::ofstream(dir.path / "NEO.PPC" / "inside") << "kept";
  Machine m(Machine::Options{.directory = dir.path.string()});
  FillScreen(m);
  try {
    WriteAnsiFile(m, "Neo.PPC");
    ADD_FAILURE() << "the save went through";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.code, kErrAccessDenied);
    EXPECT_EQ(end.report.rfind("Runtime error 5:", 0), 0u) << end.report;
  }
  // The failed save must not leave a partly written file next to the directory.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"NEO.PPC"});
  EXPECT_EQ(Slurp(dir.path / "NEO.PPC" / "inside"), "kept");
}

}  // namespace

}  // namespace kolt
