#include "formats/ansi_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <string_view>
#include <tuple>

#include "formats/ansi_sgr.h"

namespace kolt {

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kCtrlZ = 0x1A;
constexpr uint8_t kBlankAttr = 0x07;
constexpr size_t kSauceSize = 128;
constexpr size_t kCommentLineSize = 64;
// Far enough below any grid to flag content there, small enough never to overflow.
constexpr int kMaxRow = 100000;
constexpr int kMaxGridRows = 1000;

int LineAt(std::span<const uint8_t> bytes, size_t pos) {
  pos = std::min(pos, bytes.size());
  return 1 +
         static_cast<int>(std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
}

std::string Trimmed(std::span<const uint8_t> field) {
  std::string s(field.begin(), field.end());
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

uint16_t Word(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

class Errors {
 public:
  explicit Errors(AnsiPicture& picture) : picture_(picture) {}
  void Add(int line, std::string message) {
    if (picture_.errors.size() < kMaxAnsiErrors)
      picture_.errors.push_back({line, std::move(message)});
    else
      picture_.errorsCut = true;
  }

 private:
  AnsiPicture& picture_;
};

// Where the picture's own bytes end: before a SAUCE record and its comments.
size_t ContentEnd(std::span<const uint8_t> bytes, const std::optional<SauceInfo>& sauce, uint8_t comments) {
  if (!sauce) return bytes.size();
  size_t end = bytes.size() - kSauceSize;
  size_t block = 5 + kCommentLineSize * comments;
  if (comments > 0 && end >= block && std::memcmp(bytes.data() + end - block, "COMNT", 5) == 0) end -= block;
  return end;
}

// ---------------------------------------------------------------------------
// Art dialect

class ArtReader {
 public:
  ArtReader(std::span<const uint8_t> bytes, const AnsiReadOptions& options, AnsiPicture& picture)
      : bytes_(bytes), options_(options), picture_(picture), errors_(picture) {
    // A picture that says it is 80 columns wide is laid out as the viewers
    // show it: a full row runs on into the next one without a line break.
    rowsRunOn_ = picture.sauce && picture.sauce->width == kAnsiColumns;
  }

  void Run(size_t end) {
    size_t i = 0;
    while (i < end) {
      uint8_t b = bytes_[i];
      switch (b) {
        case kCtrlZ: return;
        case kEsc: i = Escape(i, end); continue;
        case '\r': column_ = 0; break;
        case '\n':
          ++line_;
          column_ = 0;
          row_ = std::min(row_ + 1, kMaxRow);
          break;
        case '\b': column_ = std::max(0, std::min(column_, kAnsiColumns - 1) - 1); break;
        case '\t':
          column_ = std::min(kAnsiColumns - 1, (std::min(column_, kAnsiColumns - 1) / 8 + 1) * 8);
          break;
        case 0x07: break;  // the bell draws nothing
        default: Put(b); break;
      }
      ++i;
    }
  }

 private:
  uint8_t Attribute() const {
    uint8_t fg = reverse_ ? background_ : foreground_;
    uint8_t bg = reverse_ ? foreground_ : background_;
    return static_cast<uint8_t>(fg | (bold_ << 3) | (bg << 4) | (blink_ << 7));
  }

  void Store(int row, int column, uint8_t c, uint8_t attr) {
    size_t at = (static_cast<size_t>(row) * kAnsiColumns + column) * 2;
    picture_.cells[at] = c;
    picture_.cells[at + 1] = attr;
  }

  // Column 80 is "written, wrap pending": the next cell opens the next row.
  void Put(uint8_t c) {
    if (column_ >= kAnsiColumns) {
      if (options_.strict && !rowsRunOn_ && overflowRow_ != row_) {
        overflowRow_ = row_;
        errors_.Add(line_, "text runs past column 80");
      }
      column_ = 0;
      row_ = std::min(row_ + 1, kMaxRow);
    }
    if (row_ >= picture_.rows) {
      if (belowLine_ != line_) {
        belowLine_ = line_;
        errors_.Add(line_, "text below row " + std::to_string(picture_.rows));
      }
    } else {
      Store(row_, column_, c, Attribute());
      picture_.rowsUsed = std::max(picture_.rowsUsed, row_ + 1);
    }
    ++column_;
  }

  void Blank(int row, int first, int last) {
    if (row < 0 || row >= picture_.rows) return;
    for (int c = first; c <= last; ++c) Store(row, c, ' ', Attribute());
  }

  void Unsupported(const std::string& what) {
    if (options_.strict) errors_.Add(line_, "unsupported " + what);
  }

  // Reads ESC at i; returns where reading goes on.
  size_t Escape(size_t i, size_t end) {
    if (i + 1 >= end || bytes_[i + 1] != '[') {
      // Not a sequence: the byte is the arrow glyph it is in CP437.
      if (options_.strict) errors_.Add(line_, "ESC not followed by [");
      Put(kEsc);
      return i + 1;
    }
    size_t j = i + 2;
    char marker = 0;
    if (j < end && (bytes_[j] == '?' || bytes_[j] == '=' || bytes_[j] == '>'))
      marker = static_cast<char>(bytes_[j++]);
    std::vector<int> params;
    int value = -1;  // -1: parameter not given
    for (; j < end; ++j) {
      uint8_t b = bytes_[j];
      if (b >= '0' && b <= '9') {
        value = std::min((value < 0 ? 0 : value) * 10 + (b - '0'), 65535);
      } else if (b == ';') {
        params.push_back(value);
        value = -1;
      } else if (b >= 0x20 && b <= 0x2F) {
        marker = marker ? marker : '!';  // intermediate bytes: nothing we act on
      } else {
        break;
      }
    }
    if (j >= end) {
      if (options_.strict) errors_.Add(line_, "escape sequence cut off by the end of the file");
      return end;
    }
    uint8_t final = bytes_[j];
    if (final < 0x40 || final > 0x7E) {
      if (options_.strict) errors_.Add(line_, "malformed escape sequence");
      return j;  // the offending byte is read on its own
    }
    params.push_back(value);
    std::string text(reinterpret_cast<const char*>(bytes_.data() + i + 1), j - i);
    if (marker) {
      Unsupported("sequence ESC" + text);
    } else {
      Control(static_cast<char>(final), params, text);
    }
    return j + 1;
  }

  static int Count(const std::vector<int>& p) { return std::max(1, p[0]); }

  void Control(char final, const std::vector<int>& p, const std::string& text) {
    const int lastColumn = kAnsiColumns - 1;
    switch (final) {
      case 'm': Rendition(p); break;
      case 'A':
        row_ = std::max(0, row_ - Count(p));
        column_ = std::min(column_, lastColumn);
        break;
      case 'B':
        row_ = std::min(kMaxRow, row_ + Count(p));
        column_ = std::min(column_, lastColumn);
        break;
      case 'C': column_ = std::min(lastColumn, std::min(column_, lastColumn) + Count(p)); break;
      case 'D': column_ = std::max(0, std::min(column_, lastColumn) - Count(p)); break;
      case 'H':
      case 'f':
        row_ = std::min(kMaxRow, std::max(1, p[0]) - 1);
        column_ = std::min(kAnsiColumns, std::max(1, p.size() > 1 ? p[1] : 1)) - 1;
        break;
      case 's':
        savedRow_ = row_;
        savedColumn_ = column_;
        break;
      case 'u':
        row_ = savedRow_;
        column_ = savedColumn_;
        break;
      case 'J': Erase(std::max(0, p[0])); break;
      case 'K': {
        int c = std::min(column_, lastColumn);
        int mode = std::max(0, p[0]);
        if (mode == 0)
          Blank(row_, c, lastColumn);
        else if (mode == 1)
          Blank(row_, 0, c);
        else if (mode == 2)
          Blank(row_, 0, lastColumn);
        else
          Unsupported("sequence ESC" + text);
        break;
      }
      default: Unsupported("sequence ESC" + text); break;
    }
  }

  void Erase(int mode) {
    const int lastColumn = kAnsiColumns - 1;
    int c = std::min(column_, lastColumn);
    if (mode == 2) {
      for (int r = 0; r < picture_.rows; ++r) Blank(r, 0, lastColumn);
      // DOS ANSI homes the cursor with it; most art relies on that.
      row_ = 0;
      column_ = 0;
    } else if (mode == 0) {
      Blank(row_, c, lastColumn);
      for (int r = row_ + 1; r < picture_.rows; ++r) Blank(r, 0, lastColumn);
    } else if (mode == 1) {
      for (int r = 0; r < std::min(row_, picture_.rows); ++r) Blank(r, 0, lastColumn);
      Blank(row_, 0, c);
    } else {
      Unsupported("erase mode " + std::to_string(mode));
    }
  }

  void Rendition(const std::vector<int>& params) {
    for (int p : params) {
      if (p < 0) p = 0;
      if (p == 0) {
        foreground_ = 7;
        background_ = 0;
        bold_ = blink_ = 0;
        reverse_ = false;
      } else if (p == 1) {
        bold_ = 1;
      } else if (p == 5) {
        blink_ = 1;
      } else if (p == 7) {
        reverse_ = true;
      } else if (p == 22) {
        bold_ = 0;
      } else if (p == 25) {
        blink_ = 0;
      } else if (p == 27) {
        reverse_ = false;
      } else if (p >= 30 && p <= 37) {
        foreground_ = static_cast<uint8_t>(PcColour(p - 30));
      } else if (p == 39) {
        foreground_ = 7;
      } else if (p >= 40 && p <= 47) {
        background_ = static_cast<uint8_t>(PcColour(p - 40));
      } else if (p == 49) {
        background_ = 0;
      } else {
        Unsupported("SGR parameter " + std::to_string(p));
      }
    }
  }

  std::span<const uint8_t> bytes_;
  const AnsiReadOptions& options_;
  AnsiPicture& picture_;
  Errors errors_;
  int line_ = 1;
  int row_ = 0, column_ = 0;
  int savedRow_ = 0, savedColumn_ = 0;
  uint8_t foreground_ = 7, background_ = 0, bold_ = 0, blink_ = 0;
  bool reverse_ = false;
  int overflowRow_ = -1, belowLine_ = -1;
  bool rowsRunOn_ = false;
};

// ---------------------------------------------------------------------------
// Screen-dump dialect

constexpr std::string_view kDumpHead = "\x1b[2J\x1b[0m\x1b[";
constexpr std::string_view kDumpBreak = "\x1b[s\r\n\x1b[u";
constexpr std::string_view kDumpTrailer = "\x1b[0;37;40m";
constexpr size_t kDumpLineLimit = 70;  // bytes a line may have, its ESC[s included
constexpr size_t kSaveLength = 3;      // ESC[s
// The longest dump of a 25-row screen, every cell with the longest change, is
// about 36 KiB; anything much larger is no dump.
constexpr size_t kMaxDumpBytes = 64 * 1024;
// Steps of the search over ambiguous readings: a file with a change-like
// sequence in every cell needs about 300,000.
constexpr size_t kDumpSearchBudget = 4000000;

// 0-7, or more for a byte that is no colour digit.
uint8_t ColourOfDigit(uint8_t digit) {
  return digit >= '0' && digit <= '7' ? static_cast<uint8_t>(PcColour(digit - '0')) : uint8_t{0xFF};
}

// The change sequence WriteAnsiFile emits between two attributes; the only
// spelling of an SGR that a dump can hold.
std::string WriterChange(uint8_t from, uint8_t to) { return AnsiAttrChange(SplitAttr(from), SplitAttr(to)); }

class DumpReader {
 public:
  DumpReader(std::span<const uint8_t> bytes, size_t end, const AnsiReadOptions& options, AnsiPicture& picture)
      : bytes_(bytes), end_(end), picture_(picture), errors_(picture) {
    maxCells_ = static_cast<size_t>(picture.rows) * kAnsiColumns;
    target_ = options.dumpCells > 0 ? static_cast<size_t>(options.dumpCells) : 0;
    budget_ = kDumpSearchBudget;
  }

  void Run() {
    if (end_ > kMaxDumpBytes) {
      errors_.Add(1, "too large for a file as WriteAnsiFile writes it");
      return;
    }
    State start{};
    if (!Header(start)) return;
    if (target_ > maxCells_) {
      errors_.Add(1, "the dump holds " + std::to_string(target_) + " cells, more than the grid");
      return;
    }
    if (!Search(start)) {
      errors_.Add(LineAt(bytes_, failPos_), "not a file as WriteAnsiFile writes it: " + failWhy_);
    }
  }

 private:
  struct State {
    size_t pos = 0;
    size_t line = 0;  // bytes in the pending line
    size_t cells = 0;
    uint8_t attr = 0;
  };
  struct Token {
    bool lineBreak = false;
    size_t sgr = 0;  // bytes of the change sequence before the cell
    uint8_t attr = 0;
  };

  bool Match(size_t at, std::string_view s) const {
    return at <= end_ && end_ - at >= s.size() && std::memcmp(bytes_.data() + at, s.data(), s.size()) == 0;
  }

  bool Header(State& s) {
    size_t p = kDumpHead.size();
    auto fail = [&] {
      errors_.Add(1, "not a file as WriteAnsiFile writes it: header ESC[2J ESC[0m ESC[..m expected");
      return false;
    };
    if (!Match(0, kDumpHead)) return fail();
    uint8_t attr = 0;
    if (Match(p, "1;")) attr |= 0x08, p += 2;
    if (Match(p, "5;")) attr |= 0x80, p += 2;
    if (end_ - p < 6 || bytes_[p] != '3' || bytes_[p + 2] != ';' || bytes_[p + 3] != '4' ||
        bytes_[p + 5] != 'm')
      return fail();
    uint8_t fg = ColourOfDigit(bytes_[p + 1]), bg = ColourOfDigit(bytes_[p + 4]);
    if (fg > 7 || bg > 7) return fail();
    attr = static_cast<uint8_t>(attr | fg | (bg << 4));
    s.pos = p + 6;
    s.line = s.pos;
    s.attr = attr;
    return true;
  }

  // The canonical change sequence at p from attribute `from`, if there is one:
  // its length, and the attribute it sets.
  size_t Sgr(size_t p, uint8_t from, uint8_t& to) const {
    if (!Match(p, "\x1b[")) return 0;
    uint8_t a = from;
    size_t q = p + 2;
    int stage = 0;  // parameters come in the writer's order: 0, 1, 5, 3x, 4x
    for (;;) {
      if (q >= end_) return 0;
      uint8_t c = bytes_[q];
      int kind;
      size_t width = 1;
      if (c == '0')
        kind = 1, a = 0x07;
      else if (c == '1')
        kind = 2, a |= 0x08;
      else if (c == '5')
        kind = 3, a |= 0x80;
      else if ((c == '3' || c == '4') && q + 1 < end_ && ColourOfDigit(bytes_[q + 1]) <= 7) {
        uint8_t colour = ColourOfDigit(bytes_[q + 1]);
        kind = c == '3' ? 4 : 5;
        a = kind == 4 ? static_cast<uint8_t>((a & 0xF8) | colour)
                      : static_cast<uint8_t>((a & 0x8F) | (colour << 4));
        width = 2;
      } else {
        return 0;
      }
      if (kind <= stage) return 0;
      stage = kind;
      q += width;
      if (q >= end_) return 0;
      if (bytes_[q] == 'm') break;
      if (bytes_[q] != ';') return 0;
      ++q;
    }
    size_t length = q + 1 - p;
    std::string canonical = WriterChange(from, a);
    if (canonical.size() != length || std::memcmp(canonical.data(), bytes_.data() + p, length) != 0) return 0;
    to = a;
    return length;
  }

  void Fail(size_t pos, std::string why) {
    if (pos >= failPos_) {
      failPos_ = pos;
      failWhy_ = std::move(why);
    }
  }

  // The readings of the next cell, most likely first.
  size_t Choices(const State& s, std::array<Token, 4>& out) {
    size_t n = 0;
    auto consider = [&](bool lineBreak) {
      size_t p = s.pos + (lineBreak ? kDumpBreak.size() : 0);
      if (p >= end_) return;
      Token t{lineBreak, 0, s.attr};
      uint8_t to = 0;
      // The first cell's attribute is the header's: it never has a change before it.
      size_t sgr = s.cells == 0 ? 0 : Sgr(p, s.attr, to);
      if (sgr > 0 && p + sgr < end_) out[n++] = Token{lineBreak, sgr, to};
      out[n++] = t;
    };
    if (Match(s.pos, kDumpBreak)) consider(true);
    consider(false);
    // Keep only the readings the writer's line rule allows.
    size_t kept = 0;
    for (size_t k = 0; k < n; ++k) {
      bool due = s.line + out[k].sgr + 1 + kSaveLength > kDumpLineLimit;
      if (due == out[k].lineBreak) out[kept++] = out[k];
    }
    return kept;
  }

  State Take(const State& s, const Token& t) {
    State next = s;
    size_t p = s.pos;
    if (t.lineBreak) {
      p += kDumpBreak.size();
      next.line = kSaveLength;  // ESC[u
    }
    next.attr = t.attr;
    uint8_t c = bytes_[p + t.sgr];
    size_t at = s.cells * 2;
    picture_.cells[at] = c;
    picture_.cells[at + 1] = t.attr;
    next.pos = p + t.sgr + 1;
    next.line += t.sgr + 1;
    next.cells = s.cells + 1;
    return next;
  }

  bool Finished(const State& s) const {
    return (target_ == 0 || s.cells == target_) && s.cells > 0 && s.pos + kDumpTrailer.size() == end_ &&
           Match(s.pos, kDumpTrailer);
  }

  bool Search(State s) {
    std::vector<std::pair<State, Token>> pending;
    std::set<std::tuple<size_t, size_t, size_t, uint8_t>> tried;  // branch points already explored
    size_t work = 0;
    for (;;) {
      bool dead = false;
      if (++work > budget_) {
        Fail(end_, "too many ways to read it");
        return false;
      }
      if (Finished(s)) {
        picture_.cellsRead = s.cells;
        picture_.rowsUsed = static_cast<int>((s.cells + kAnsiColumns - 1) / kAnsiColumns);
        return true;
      }
      std::array<Token, 4> choices;
      size_t n = 0;
      if (s.cells >= maxCells_ || (target_ != 0 && s.cells >= target_)) {
        Fail(s.pos, target_ != 0 ? "the trailer ESC[0;37;40m expected after cell " + std::to_string(target_)
                                 : "more cells than the grid holds");
        dead = true;
      } else {
        n = Choices(s, choices);
        if (n == 0) {
          Fail(s.pos, s.pos >= end_ ? "the file ends too early" : "line break ESC[s CR LF ESC[u expected");
          dead = true;
        } else if (n > 1) {
          if (!tried.insert({s.pos, s.cells, s.line, s.attr}).second) dead = true;
        }
      }
      if (dead) {
        if (pending.empty()) return false;
        auto [from, token] = pending.back();
        pending.pop_back();
        s = Take(from, token);
        continue;
      }
      for (size_t k = n; k-- > 1;) pending.emplace_back(s, choices[k]);
      s = Take(s, choices[0]);
    }
  }

  std::span<const uint8_t> bytes_;
  size_t end_;
  AnsiPicture& picture_;
  Errors errors_;
  size_t maxCells_ = 0, target_ = 0, budget_ = 0;
  size_t failPos_ = 0;
  std::string failWhy_ = "empty";
};

}  // namespace

std::optional<SauceInfo> ReadSauce(std::span<const uint8_t> bytes) {
  if (bytes.size() < kSauceSize) return std::nullopt;
  auto r = bytes.subspan(bytes.size() - kSauceSize);
  if (std::memcmp(r.data(), "SAUCE", 5) != 0) return std::nullopt;
  SauceInfo info;
  info.title = Trimmed(r.subspan(7, 35));
  info.author = Trimmed(r.subspan(42, 20));
  info.group = Trimmed(r.subspan(62, 20));
  info.date = Trimmed(r.subspan(82, 8));
  info.dataType = r[94];
  info.fileType = r[95];
  info.width = Word(r, 96);
  info.height = Word(r, 98);
  info.flags = r[105];
  return info;
}

AnsiPicture ReadAnsi(std::span<const uint8_t> bytes, const AnsiReadOptions& options) {
  AnsiPicture picture;
  picture.rows = std::clamp(options.rows, 1, kMaxGridRows);
  picture.cells.resize(static_cast<size_t>(picture.rows) * kAnsiColumns * 2);
  for (size_t i = 0; i < picture.cells.size(); i += 2) {
    picture.cells[i] = ' ';
    picture.cells[i + 1] = kBlankAttr;
  }
  picture.sauce = ReadSauce(bytes);
  uint8_t comments = picture.sauce ? bytes[bytes.size() - kSauceSize + 104] : 0;
  size_t end = ContentEnd(bytes, picture.sauce, comments);

  if (options.dialect == AnsiDialect::kScreenDump) {
    // A viewer may have tagged the file: its EOF byte goes with the record.
    if (picture.sauce && end > 0 && bytes[end - 1] == kCtrlZ) --end;
    DumpReader(bytes, end, options, picture).Run();
    return picture;
  }

  if (options.strict && picture.sauce && picture.sauce->dataType == 1 && picture.sauce->width != 0 &&
      picture.sauce->width != kAnsiColumns) {
    Errors(picture).Add(LineAt(bytes, end),
                        "SAUCE gives a width of " + std::to_string(picture.sauce->width) + ", not 80");
  }
  ArtReader(bytes, options, picture).Run(end);
  return picture;
}

}  // namespace kolt
