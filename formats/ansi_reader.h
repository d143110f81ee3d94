// Reads ANSI art into an 80-column grid of text cells (character, attribute),
// laid out like the colour text buffer, for the pictures and for reading
// saved application files back.
//
// Two dialects, because the same bytes mean different things in each:
//
// AnsiDialect::kArt — what drawing tools and BBS viewers exchange. CP437 cell
//   bytes; ESC "[" sequences: SGR m (0, 1, 5, 7, 22, 25, 27, 30-37, 39, 40-47,
//   49), CUU A, CUD B, CUF C, CUB D, CUP H/f, save s, restore u, ED J (0, 1, 2),
//   EL K (0, 1, 2). CR goes to column 1, LF to column 1 of the next row (files
//   edited on Unix have no CR), BS one column left, TAB to the next multiple of
//   8, BEL is ignored; every other byte, 0 and the other control codes
//   included, is a cell, as the BIOS teletype draws it. Ctrl-Z ends the
//   picture; a SAUCE record (and its comment block) at the end is read and
//   never drawn. Writing column 80 leaves the cursor there with a wrap
//   pending: the next cell goes to the next row, while CR, LF or a cursor
//   move cancel it, so a full line may still end in CR LF without an empty
//   row after it. ED and EL blank in the current attribute, as DOS ANSI does.
//
// AnsiDialect::kScreenDump — exactly what WriteAnsiFile produces: a header
//   ESC[2J ESC[0m ESC[..m, cells in reading order, attribute changes only in
//   the writer's canonical form, invisible line breaks ESC[s CR LF ESC[u and
//   the trailer ESC[0;37;40m. The writer copies every cell byte raw, 0, 10, 13,
//   26 and 27 included, so a byte is a cell unless it starts one of those
//   sequences at a place where the writer could have put it:
//   - an SGR counts only if it is the very one the writer emits for the change
//     it makes (a real change, parameters in the writer's order) and a cell
//     follows it; otherwise its ESC is a cell;
//   - a line break counts only where the writer's line rule (at most 70 bytes
//     a line with its ESC[s) forces one, and is then required.
//   Where a cell ESC still reads as a canonical SGR, the reading is chosen that
//   parses the whole file with the expected number of cells; a search over
//   those few choices, with a bound on its work, decides it. Input larger
//   than any dump (64 KiB) is refused unread.
//
// Input is never read beyond its end. Errors name the 1-based line (LF count
// + 1) where they are found; at most kMaxAnsiErrors are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kolt {

inline constexpr int kAnsiColumns = 80;
inline constexpr size_t kMaxAnsiErrors = 20;
// Cells WriteAnsiFile saves: rows 1-23.
inline constexpr int kScreenDumpCells = 23 * kAnsiColumns;

enum class AnsiDialect { kArt, kScreenDump };

struct AnsiReadOptions {
  AnsiDialect dialect = AnsiDialect::kArt;
  int rows = 25;  // grid height; content below it is an error
  // kArt: text running past column 80 (a wrap) and sequences or SGR
  // parameters this reader does not know are errors instead of being
  // wrapped or ignored. A picture whose SAUCE record gives a width of 80 may
  // run its full rows on into the next without a line break, as BBS viewers
  // read it.
  bool strict = false;
  // kScreenDump: the number of cells the body must hold (0: any number that
  // fits the grid).
  int dumpCells = kScreenDumpCells;
};

struct AnsiError {
  int line = 0;
  std::string message;
};

// The SAUCE record's fields that matter to a text picture.
struct SauceInfo {
  std::string title, author, group, date;
  uint8_t dataType = 0, fileType = 0;
  uint16_t width = 0, height = 0;  // TInfo1, TInfo2 (0: not given)
  uint8_t flags = 0;               // TFlags; bit 0 iCE colour
};

struct AnsiPicture {
  int rows = 0;
  // rows x 80 cells, character then attribute, as in video memory. Cells never
  // written are blanks in attribute 07h.
  std::vector<uint8_t> cells;
  int rowsUsed = 0;      // rows up to the last one a cell was written in
  size_t cellsRead = 0;  // kScreenDump: cells in the body
  std::optional<SauceInfo> sauce;
  std::vector<AnsiError> errors;
  bool errorsCut = false;  // more errors were found than kept

  bool ok() const { return errors.empty(); }
  uint8_t Char(int row, int column) const {
    return cells[(static_cast<size_t>(row) * kAnsiColumns + column) * 2];
  }
  uint8_t Attr(int row, int column) const {
    return cells[(static_cast<size_t>(row) * kAnsiColumns + column) * 2 + 1];
  }
};

// rows and columns of AnsiPicture's accessors are 0-based.
AnsiPicture ReadAnsi(std::span<const uint8_t> bytes, const AnsiReadOptions& options = {});

// The SAUCE record at the end of bytes, if there is one.
std::optional<SauceInfo> ReadSauce(std::span<const uint8_t> bytes);

}  // namespace kolt
