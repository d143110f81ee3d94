// The ANSI reader: art as drawing tools save it, and files as WriteAnsiFile
// writes them.
#include "formats/ansi_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kolt {

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

AnsiPicture Art(const std::string& s, bool strict = false, int rows = 25) {
  AnsiReadOptions o;
  o.strict = strict;
  o.rows = rows;
  return ReadAnsi(Bytes(s), o);
}

// The row's characters from column `from` (0-based), `count` of them.
std::string Row(const AnsiPicture& p, int row, int from = 0, int count = kAnsiColumns) {
  std::string s;
  for (int c = from; c < from + count; ++c) s += static_cast<char>(p.Char(row, c));
  return s;
}

std::string Errors(const AnsiPicture& p) {
  std::string s;
  for (const AnsiError& e : p.errors) s += std::to_string(e.line) + ": " + e.message + "\n";
  return s;
}

// --- Art ---------------------------------------------------------------------

TEST(AnsiArtTest, RenditionsGiveTheAdapterAttribute) {
  struct Case {
    const char* sgr;
    uint8_t attr;
  };
  const Case kCases[] = {
      {"", 0x07},                 // nothing set: light grey on black
      {"\x1b[1m", 0x0F},          // bold is the bright foreground
      {"\x1b[31m", 0x04},         // ANSI red is the adapter's colour 4
      {"\x1b[34m", 0x01},         // and blue its colour 1
      {"\x1b[1;33m", 0x0E},       // bright brown: yellow
      {"\x1b[36;45m", 0x53},      // cyan on magenta
      {"\x1b[5m", 0x87},          // blink is bit 7
      {"\x1b[1;5;37;44m", 0x9F},  // all fields at once
      {"\x1b[1;31m\x1b[0m", 0x07},
      {"\x1b[1;31m\x1b[m", 0x07},     // no parameter means 0
      {"\x1b[1;31m\x1b[;32m", 0x02},  // an empty parameter is 0 too
      {"\x1b[1;5;31m\x1b[22m", 0x84},
      {"\x1b[1;5;31m\x1b[25m", 0x0C},
      {"\x1b[33;42m\x1b[39m", 0x27},
      {"\x1b[33;42m\x1b[49m", 0x06},
      {"\x1b[7m", 0x70},               // reverse swaps the colours
      {"\x1b[1;31;44m\x1b[7m", 0x49},  // and keeps bold in place
      {"\x1b[31;44m\x1b[7m\x1b[27m", 0x14},
      {"\x1b[7m\x1b[32m", 0x20},  // colours set while reversed show reversed
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.sgr));
    AnsiPicture p = Art(std::string(c.sgr) + "X", true);
    EXPECT_TRUE(p.ok()) << Errors(p);
    EXPECT_EQ(p.Char(0, 0), 'X');
    EXPECT_EQ(p.Attr(0, 0), c.attr);
  }
}

TEST(AnsiArtTest, CursorMovesAndLineControls) {
  struct Case {
    const char* name;
    const char* input;
    int row, column;  // where the X lands, 0-based
  };
  const Case kCases[] = {
      {"CR returns to column 1", "abc\rX", 0, 0},
      {"LF starts the next row at column 1", "abc\nX", 1, 0},
      {"CR LF", "abc\r\n\r\nX", 2, 0},
      {"CUP row;column", "\x1b[5;10HX", 4, 9},
      {"CUP with f and no parameters", "abc\x1b[fX", 0, 0},
      {"CUP row only", "\x1b[3HX", 2, 0},
      {"CUP column clamps to 80", "\x1b[2;200HX", 1, 79},
      {"CUF default 1", "a\x1b[CX", 0, 2},
      {"CUF n", "\x1b[10CX", 0, 10},
      {"CUF stops at column 80", "\x1b[200CX", 0, 79},
      {"CUB", "abcdef\x1b[3DX", 0, 3},
      {"CUB stops at column 1", "ab\x1b[9DX", 0, 0},
      {"CUD keeps the column", "abc\x1b[2BX", 2, 3},
      {"CUU", "\n\n\nabc\x1b[2AX", 1, 3},
      {"CUU stops at row 1", "\nab\x1b[9AX", 0, 2},
      {"save and restore", "ab\x1b[s\r\n\r\nxyz\x1b[uX", 0, 2},
      {"restore without a save goes home", "abc\x1b[uX", 0, 0},
      {"BS", "abc\bX", 0, 2},
      {"BS stops at column 1", "\b\bX", 0, 0},
      {"TAB to the next multiple of 8", "ab\tX", 0, 8},
      {"BEL draws nothing", "a\aX", 0, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    AnsiPicture p = Art(c.input, true);
    EXPECT_TRUE(p.ok()) << Errors(p);
    EXPECT_EQ(p.Char(c.row, c.column), 'X');
  }
}

TEST(AnsiArtTest, OtherControlCodesAreGlyphCells) {
  AnsiPicture p = Art(std::string("\x01\x00\x1f\x7f\xdb", 5), true);
  EXPECT_TRUE(p.ok()) << Errors(p);
  EXPECT_EQ(Row(p, 0, 0, 5), std::string("\x01\x00\x1f\x7f\xdb", 5));
}

TEST(AnsiArtTest, WrapIsDeferredUntilTheNextCell) {
  std::string full(80, '#');
  // A full row then CR LF: no empty row in between.
  AnsiPicture p = Art(full + "\r\nX", true);
  EXPECT_TRUE(p.ok()) << Errors(p);
  EXPECT_EQ(Row(p, 0), full);
  EXPECT_EQ(p.Char(1, 0), 'X');

  // The 81st character opens the next row; strict reading calls it an error.
  p = Art(full + "XY");
  EXPECT_TRUE(p.ok());
  EXPECT_EQ(p.Char(1, 0), 'X');
  EXPECT_EQ(p.Char(1, 1), 'Y');
  p = Art("\r\n\r\n" + full + "X", true);
  ASSERT_EQ(p.errors.size(), 1u);
  EXPECT_EQ(p.errors[0].line, 3);
  EXPECT_NE(p.errors[0].message.find("column 80"), std::string::npos);

  // A saved position keeps the pending wrap.
  p = Art(full + "\x1b[s\r\n\x1b[uX");
  EXPECT_EQ(p.Char(1, 0), 'X');
  EXPECT_EQ(p.Char(0, 79), '#');
  // A cursor move cancels it.
  p = Art(full + "\x1b[DX");
  EXPECT_EQ(p.Char(0, 78), 'X');
}

TEST(AnsiArtTest, EraseUsesTheCurrentAttribute) {
  AnsiPicture p = Art("abc\r\ndef\x1b[44m\x1b[2JX");
  EXPECT_EQ(p.Char(0, 0), 'X');  // ED 2 also homes the cursor
  EXPECT_EQ(Row(p, 1, 0, 3), "   ");
  EXPECT_EQ(p.Attr(24, 79), 0x17);

  p = Art("abcdef\x1b[3D\x1b[41m\x1b[K");
  EXPECT_EQ(Row(p, 0, 0, 6), "abc   ");
  EXPECT_EQ(p.Attr(0, 3), 0x47);
  EXPECT_EQ(p.Attr(0, 79), 0x47);
  EXPECT_EQ(p.Attr(0, 2), 0x07);

  p = Art("abcdef\x1b[3D\x1b[1K");
  EXPECT_EQ(Row(p, 0, 0, 6), "    ef");
  p = Art("abcdef\x1b[2K");
  EXPECT_EQ(Row(p, 0, 0, 6), "      ");

  p = Art("ab\r\ncdef\r\ngh\x1b[2;3H\x1b[J");
  EXPECT_EQ(Row(p, 0, 0, 2), "ab");
  EXPECT_EQ(Row(p, 1, 0, 4), "cd  ");
  EXPECT_EQ(Row(p, 2, 0, 2), "  ");
  p = Art("ab\r\ncdef\r\ngh\x1b[2;3H\x1b[1J");
  EXPECT_EQ(Row(p, 0, 0, 2), "  ");
  EXPECT_EQ(Row(p, 1, 0, 4), "   f");
  EXPECT_EQ(Row(p, 2, 0, 2), "gh");
}

TEST(AnsiArtTest, ContentBelowTheGridIsAnErrorWithItsLine) {
  std::string s;
  for (int i = 0; i < 25; ++i) s += "row\r\n";
  AnsiPicture p = Art(s);  // the last CR LF moves below but writes nothing
  EXPECT_TRUE(p.ok()) << Errors(p);
  EXPECT_EQ(p.rowsUsed, 25);

  p = Art(s + "extra");
  ASSERT_EQ(p.errors.size(), 1u) << Errors(p);
  EXPECT_EQ(p.errors[0].line, 26);
  EXPECT_NE(p.errors[0].message.find("row 25"), std::string::npos);

  p = Art("\x1b[30;1HX");
  ASSERT_EQ(p.errors.size(), 1u);
  EXPECT_EQ(p.errors[0].line, 1);

  p = Art("a\r\nb\r\nc", false, 2);
  ASSERT_EQ(p.errors.size(), 1u);
  EXPECT_EQ(p.errors[0].line, 3);
}

TEST(AnsiArtTest, StrictReadingRefusesWhatItDoesNotKnow) {
  struct Case {
    const char* name;
    std::string input;
    int column;  // of the X when read leniently
  };
  const Case kCases[] = {
      {"unknown SGR parameter", "\x1b[4mX", 0},
      {"private mode", "\x1b[?7hX", 0},
      {"unknown final byte", "\x1b[2tX", 0},
      {"ESC without [ is the arrow glyph",
       "\x1b"
       "7X",
       2},
      {"malformed", "\x1b[1\rX", 0},
      {"cut off by the end", "X\x1b[1;3", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Art(c.input, true).ok());
    AnsiPicture lenient = Art(c.input);
    EXPECT_TRUE(lenient.ok()) << Errors(lenient);
    EXPECT_EQ(lenient.Char(0, c.column), 'X');
  }
}

TEST(AnsiArtTest, ErrorsAreCappedAndLined) {
  std::string s;
  for (int i = 0; i < 40; ++i) s += "\x1b[9m\r\n";
  AnsiPicture p = Art(s, true);
  EXPECT_EQ(p.errors.size(), kMaxAnsiErrors);
  EXPECT_TRUE(p.errorsCut);
  EXPECT_EQ(p.errors[0].line, 1);
  EXPECT_EQ(p.errors[5].line, 6);
}

std::string Sauce(const std::string& title, uint16_t width, uint8_t comments = 0) {
  std::string r = "SAUCE00";
  auto field = [&](const std::string& v, size_t n) {
    r += v.substr(0, n) + std::string(n - std::min(n, v.size()), ' ');
  };
  field(title, 35);
  field("author", 20);
  field("group", 20);
  r += "19960412";
  r += std::string("\x10\x00\x00\x00", 4);  // file size
  r += '\x01';                              // character
  r += '\x01';                              // ANSi
  r += static_cast<char>(width & 0xFF);
  r += static_cast<char>(width >> 8);
  r += std::string("\x19\x00\x00\x00\x00\x00", 6);  // 25 rows
  r += static_cast<char>(comments);
  r += '\x01';  // flags
  r += std::string(22, '\0');
  return r;
}

TEST(AnsiArtTest, CtrlZAndSauceEndThePicture) {
  AnsiPicture p =
      Art("ab\x1a"
          "cd");
  EXPECT_EQ(Row(p, 0, 0, 4), "ab  ");

  std::string art = "ab\r\ncd";
  p = Art(art + "\x1a" + Sauce("Title", 80), true);
  EXPECT_TRUE(p.ok()) << Errors(p);
  ASSERT_TRUE(p.sauce);
  EXPECT_EQ(p.sauce->title, "Title");
  EXPECT_EQ(p.sauce->author, "author");
  EXPECT_EQ(p.sauce->group, "group");
  EXPECT_EQ(p.sauce->date, "19960412");
  EXPECT_EQ(p.sauce->width, 80);
  EXPECT_EQ(p.sauce->height, 25);
  EXPECT_EQ(p.sauce->flags, 1);
  EXPECT_EQ(p.rowsUsed, 2);
  EXPECT_EQ(p.Char(2, 0), ' ');  // nothing of the record is drawn

  // Without the EOF byte the record is still not drawn, nor its comments.
  std::string comment = "COMNT" + std::string(64, 'c');
  p = Art(art + comment + Sauce("T", 80, 1), true);
  EXPECT_TRUE(p.ok()) << Errors(p);
  EXPECT_EQ(p.rowsUsed, 2);
  EXPECT_EQ(Row(p, 1, 0, 3), "cd ");

  // A record that says the picture is wider than the screen.
  p = Art(art + "\x1a" + Sauce("T", 160), true);
  ASSERT_EQ(p.errors.size(), 1u);
  EXPECT_EQ(p.errors[0].line, 2);
  EXPECT_NE(p.errors[0].message.find("160"), std::string::npos);

  EXPECT_FALSE(ReadSauce(Bytes(art)).has_value());
}

// Every prefix read from a buffer of exactly its size: with the address
// sanitizer this catches any read past the end.
TEST(AnsiArtTest, NeverReadsPastTheInput) {
  const std::string sample = "\x1b[2J\x1b[1;33;44mAB\x1b[5;10H\x1b[s\r\n\x1b[uC\x1b[K\x1b[?7h\x1b" +
                             std::string(81, '#') + "\x1a" + Sauce("T", 80);
  for (size_t n = 0; n <= sample.size(); ++n) {
    for (AnsiDialect d : {AnsiDialect::kArt, AnsiDialect::kScreenDump}) {
      std::vector<uint8_t> exact(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(n));
      AnsiReadOptions o;
      o.dialect = d;
      o.strict = true;
      o.dumpCells = 0;
      AnsiPicture p = ReadAnsi(exact, o);
      EXPECT_EQ(p.cells.size(), 25u * 80 * 2);
    }
  }
}

// --- Screen dumps ------------------------------------------------------------

constexpr char kHead07[] = "\x1b[2J\x1b[0m\x1b[37;40m";  // 16 bytes
constexpr char kBreak[] = "\x1b[s\r\n\x1b[u";
constexpr char kTrailer[] = "\x1b[0;37;40m";

// A dump of cells that all have attribute 07h: with one byte a cell the lines
// hold 51 cells after the header and 64 after that (70 bytes with ESC[s).
std::string UniformDump(const std::string& cells) {
  std::string s = kHead07;
  size_t at = 0, take = 51;
  while (cells.size() - at > take) {
    s += cells.substr(at, take) + kBreak;
    at += take;
    take = 64;
  }
  return s + cells.substr(at) + kTrailer;
}

AnsiPicture Dump(const std::string& s, int cells = kScreenDumpCells) {
  AnsiReadOptions o;
  o.dialect = AnsiDialect::kScreenDump;
  o.dumpCells = cells;
  return ReadAnsi(Bytes(s), o);
}

TEST(AnsiDumpTest, ReadsBackASavedPageWithOneBrightCell) {
  // Spaces in 07h with a bright red X at row 1, column 80: 2,109 bytes, 30 lines.
  std::string s = kHead07 + std::string(51, ' ') + kBreak + std::string(28, ' ') + "\x1b[1;31mX\x1b[0m" +
                  std::string(24, ' ') + kBreak;
  for (int i = 0; i < 27; ++i) s += std::string(64, ' ') + kBreak;
  s += std::string(8, ' ') + kTrailer;
  ASSERT_EQ(s.size(), 2109u);
  AnsiPicture p = Dump(s);
  ASSERT_TRUE(p.ok()) << Errors(p);
  EXPECT_EQ(p.cellsRead, 1840u);
  EXPECT_EQ(p.rowsUsed, 23);
  EXPECT_EQ(p.Char(0, 79), 'X');
  EXPECT_EQ(p.Attr(0, 79), 0x0C);
  EXPECT_EQ(p.Attr(0, 78), 0x07);
  EXPECT_EQ(p.Attr(1, 0), 0x07);
  EXPECT_EQ(p.Char(22, 79), ' ');
}

TEST(AnsiDumpTest, RawControlBytesAreCells) {
  std::string cells(1840, '.');
  const std::string raw("\x00\x0a\x0d\x1a\x1b\x1b[\x1b[0m\x1b[s", 14);
  cells.replace(100, raw.size(), raw);
  cells.replace(1839, 1, "\x1b");
  AnsiPicture p = Dump(UniformDump(cells));
  ASSERT_TRUE(p.ok()) << Errors(p);
  for (size_t i = 0; i < cells.size(); ++i) {
    ASSERT_EQ(p.cells[i * 2], static_cast<uint8_t>(cells[i])) << "cell " << i;
    ASSERT_EQ(p.cells[i * 2 + 1], 0x07) << "cell " << i;
  }
}

TEST(AnsiDumpTest, AmbiguousCellsAreSettledByTheWholeFile) {
  struct Case {
    const char* name;
    size_t at;
    std::string cells;
  };
  // Each reads also as the writer's own sequence, until the cell count, the
  // line rule or the trailer says otherwise.
  const Case kCases[] = {
      {"bold on, mid line", 200, "\x1b[1mA"},
      {"blink on, then more cells", 300, "\x1b[5mAB\x1b[0mC"},
      {"a line break where none is due", 120, "\x1b[s\r\n\x1b[uQ"},
      {"a break that must fall inside them", 114, "\x1b[s\r\n\x1b[uQ"},
      {"right after a real break", 115, "\x1b[s\r\n\x1b[uQ"},
      {"the trailer's bytes before the end", 1800, "\x1b[0;37;40m"},
      {"at the very end", 1840 - 6, "\x1b[1mAB"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string cells(1840, ' ');
    cells.replace(c.at, c.cells.size(), c.cells);
    AnsiPicture p = Dump(UniformDump(cells));
    ASSERT_TRUE(p.ok()) << Errors(p);
    EXPECT_EQ(Row(p, 0, 0, 1840), cells);
    for (size_t i = 0; i < cells.size(); ++i) ASSERT_EQ(p.cells[i * 2 + 1], 0x07) << "cell " << i;
  }
}

TEST(AnsiDumpTest, ChangesMustBeTheWritersOwn) {
  // Header for bold yellow on blue, then changes in the writer's spelling.
  std::string head = "\x1b[2J\x1b[0m\x1b[1;33;44m";
  AnsiPicture p = Dump(head + "A\x1b[0;31mB\x1b[5mC\x1b[0;1;37;40mD" + kTrailer, 4);
  ASSERT_TRUE(p.ok()) << Errors(p);
  EXPECT_EQ(Row(p, 0, 0, 4), "ABCD");
  EXPECT_EQ(p.Attr(0, 0), 0x1E);
  EXPECT_EQ(p.Attr(0, 1), 0x04);
  EXPECT_EQ(p.Attr(0, 2), 0x84);
  EXPECT_EQ(p.Attr(0, 3), 0x0F);

  // The same change spelt otherwise is no change at all: its bytes are cells.
  p = Dump(std::string(kHead07) + "A\x1b[31;1mB" + kTrailer, 0);
  ASSERT_TRUE(p.ok()) << Errors(p);
  EXPECT_EQ(Row(p, 0, 0, 9), "A\x1b[31;1mB");
  EXPECT_EQ(p.Attr(0, 8), 0x07);
}

TEST(AnsiDumpTest, WhatTheWriterCannotHaveWrittenIsAnError) {
  std::string good = UniformDump(std::string(1840, 'x'));
  struct Case {
    const char* name;
    std::string input;
    int line;
  };
  const Case kCases[] = {
      {"no header", std::string(1840, 'x'), 1},
      {"cut in the middle", good.substr(0, 1000), 14},
      {"no trailer", good.substr(0, good.size() - 10), 29},
      {"a line too long", kHead07 + std::string(60, 'x') + kBreak + std::string(1780, 'x') + kTrailer, 1},
      {"one cell short", UniformDump(std::string(1839, 'x')), 29},
      {"one cell over", UniformDump(std::string(1841, 'x')), 29},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    AnsiPicture p = Dump(c.input);
    ASSERT_EQ(p.errors.size(), 1u);
    EXPECT_EQ(p.errors[0].line, c.line) << p.errors[0].message;
  }
}

TEST(AnsiDumpTest, AmbiguityEverywhereIsStillSettled) {
  // Every ESC here reads two ways, as a change or as cells.
  std::string cells;
  while (cells.size() < 1840) cells += "\x1b[1m\x1b[0m";
  cells.resize(1840);
  cells[0] = 'A';
  AnsiPicture p = Dump(UniformDump(cells));
  ASSERT_TRUE(p.ok()) << Errors(p);
  EXPECT_EQ(Row(p, 0, 0, 1840), cells);

  // Far larger than any dump: refused before any search.
  p = Dump(UniformDump(std::string(200000, 'x')), 0);
  ASSERT_EQ(p.errors.size(), 1u);
  EXPECT_NE(p.errors[0].message.find("too large"), std::string::npos);
}

}  // namespace

}  // namespace kolt
