// A screen as an ANSI-BBS client keeps it, written for the tests: every byte
// a CP437 glyph unless it is one of the few controls such a client acts on,
// writing column 80 moves the cursor to the next row at once, and a write or
// line feed below the last row scrolls the page (counted, as the door must
// never do it). `lateWrap` makes it a terminal that wraps as a VT100 does:
// after column 80 the cursor stays at the margin until the next glyph, and
// any move forgets the wrap. `height` makes a client taller than the page:
// the page is its first 25 rows, and nothing may be left below them.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kolt {

class BbsScreen {
 public:
  static constexpr int kRows = 25, kColumns = 80, kMaxHeight = 60;
  struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;  // as in video memory: bit 7 the blink (or iCE) bit
  };

  void Feed(std::string_view bytes) {
    for (const char c : bytes) Byte(static_cast<uint8_t>(c));
  }

  [[nodiscard]] const Cell& At(int row, int col) const {
    return cells_[static_cast<size_t>(row * kColumns + col)];
  }
  // CP437 bytes of `count` cells from (row, col), 0-based.
  [[nodiscard]] std::string Text(int row, int col, int count) const {
    std::string s;
    for (int i = 0; i < count && col + i < kColumns; ++i) s += static_cast<char>(At(row, col + i).ch);
    return s;
  }
  [[nodiscard]] std::string Row(int row) const {
    std::string s = Text(row, 0, kColumns);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  [[nodiscard]] std::string All() const {
    std::string s;
    for (int r = 0; r < kRows; ++r) s += Row(r) + "\n";
    return s;
  }
  int scrolls = 0;   // the page moved up: something wrote below the last row
  int unknown = 0;   // sequences this client would not know
  bool ice = false;  // CSI ?33h seen last
  bool cursorShown = true;
  bool lateWrap = false;
  int height = kRows;
  int cursorRow = 0, cursorCol = 0;

 private:
  enum class State { kGround, kEsc, kCsi, kOsc, kOscEsc };

  void LineFeed() {
    if (++cursorRow < height) return;
    cursorRow = height - 1;
    ++scrolls;
    DeleteLines(0, 1);
  }
  // Rows from `row` to the bottom move up by n; blank rows come in below.
  void DeleteLines(int row, int n) {
    n = std::min(n, height - row);
    for (int i = row * kColumns; i < (height - n) * kColumns; ++i)
      cells_[static_cast<size_t>(i)] = cells_[static_cast<size_t>(i + n * kColumns)];
    Erase((height - n) * kColumns, height * kColumns);
  }
  // Rows from `row` move down by n, the bottom ones dropping off.
  void InsertLines(int row, int n) {
    n = std::min(n, height - row);
    for (int i = height * kColumns - 1; i >= (row + n) * kColumns; --i)
      cells_[static_cast<size_t>(i)] = cells_[static_cast<size_t>(i - n * kColumns)];
    Erase(row * kColumns, (row + n) * kColumns);
  }
  [[nodiscard]] Cell Blank() const { return Cell{' ', static_cast<uint8_t>(bg_ << 4 | 7)}; }
  [[nodiscard]] uint8_t Attr() const {
    return static_cast<uint8_t>((fg_ | (bold_ ? 8 : 0)) | bg_ << 4 | (blink_ ? 0x80 : 0));
  }
  void Put(uint8_t ch) {
    if (wrapPending_) {
      wrapPending_ = false;
      cursorCol = 0;
      LineFeed();
    }
    cells_[static_cast<size_t>(cursorRow * kColumns + cursorCol)] = Cell{ch, Attr()};
    if (lateWrap && cursorCol == kColumns - 1) {
      wrapPending_ = true;
    } else if (++cursorCol == kColumns) {
      cursorCol = 0;
      LineFeed();
    }
  }
  static uint8_t Vga(int ansi) {
    return static_cast<uint8_t>((ansi & 1) << 2 | (ansi & 2) | (ansi & 4) >> 2);
  }
  int Param(size_t i, int fallback) const {
    return i < params_.size() && params_[i] >= 0 ? params_[i] : fallback;
  }
  void Erase(int from, int to) {
    for (int i = from; i < to; ++i) cells_[static_cast<size_t>(i)] = Blank();
  }

  void Csi(uint8_t final) {
    const int n = Param(0, 1);
    if (private_) {
      const bool on = final == 'h';
      if (final != 'h' && final != 'l') {
        ++unknown;
      } else if (Param(0, 0) == 25) {
        cursorShown = on;
      } else if (Param(0, 0) == 33) {
        ice = on;
      } else if (Param(0, 0) != 7) {
        ++unknown;
      }
      return;
    }
    switch (final) {
      case 'H':
      case 'f':
        cursorRow = std::min(std::max(Param(0, 1), 1), height) - 1;
        cursorCol = std::min(std::max(Param(1, 1), 1), kColumns) - 1;
        break;
      case 'A': cursorRow = std::max(0, cursorRow - n); break;
      case 'B': cursorRow = std::min(height - 1, cursorRow + n); break;
      case 'C': cursorCol = std::min(kColumns - 1, cursorCol + n); break;
      case 'D': cursorCol = std::max(0, cursorCol - n); break;
      case 'J':
        if (Param(0, 0) == 2) {
          Erase(0, height * kColumns);
        } else if (Param(0, 0) == 0) {
          Erase(cursorRow * kColumns + cursorCol, height * kColumns);
        } else {
          ++unknown;
        }
        break;
      case 'K':
        if (Param(0, 0) == 0) {
          Erase(cursorRow * kColumns + cursorCol, (cursorRow + 1) * kColumns);
        } else {
          ++unknown;
        }
        break;
      case '@':
        // Insert blanks at the cursor; the cursorRow's last cells drop off.
        for (int i = 0; i < n; ++i) {
          for (int c = kColumns - 1; c > cursorCol; --c)
            cells_[static_cast<size_t>(cursorRow * kColumns + c)] =
                cells_[static_cast<size_t>(cursorRow * kColumns + c - 1)];
          cells_[static_cast<size_t>(cursorRow * kColumns + cursorCol)] = Blank();
        }
        break;
      // Insert and delete line leave the cursor at the row's start.
      case 'L':
        InsertLines(cursorRow, n);
        cursorCol = 0;
        break;
      case 'M':
        DeleteLines(cursorRow, n);
        cursorCol = 0;
        break;
      case 'm':
        if (params_.empty()) params_.push_back(0);
        for (size_t i = 0; i < params_.size(); ++i) {
          const int p = Param(i, 0);
          if (p == 0) {
            fg_ = 7;
            bg_ = 0;
            bold_ = blink_ = false;
          } else if (p == 1) {
            bold_ = true;
          } else if (p == 5) {
            blink_ = true;
          } else if (p == 22) {
            bold_ = false;
          } else if (p == 25) {
            blink_ = false;
          } else if (p >= 30 && p <= 37) {
            fg_ = Vga(p - 30);
          } else if (p >= 40 && p <= 47) {
            bg_ = Vga(p - 40);
          } else if (p == 39) {
            fg_ = 7;
          } else if (p == 49) {
            bg_ = 0;
          } else {
            ++unknown;
          }
        }
        break;
      case 's': saved_ = {cursorRow, cursorCol}; break;
      case 'u':
        cursorRow = saved_[0];
        cursorCol = saved_[1];
        break;
      default: ++unknown; break;
    }
  }

  void Byte(uint8_t b) {
    // Anything but a glyph or a colour forgets a late wrap.
    if (state_ == State::kCsi && b >= 0x40 && b <= 0x7E && b != 'm') wrapPending_ = false;
    if (state_ == State::kGround && (b == '\r' || b == '\n' || b == 0x08 || b == 0x09)) wrapPending_ = false;
    switch (state_) {
      case State::kGround:
        if (b == 0x1B) {
          state_ = State::kEsc;
        } else if (b == '\r') {
          cursorCol = 0;
        } else if (b == '\n') {
          LineFeed();
        } else if (b == 0x08) {
          if (cursorCol > 0) --cursorCol;
        } else if (b == 0x07 || b == 0x00) {
        } else if (b == 0x09) {
          cursorCol = std::min(kColumns - 1, (cursorCol / 8 + 1) * 8);
        } else {
          Put(b);
        }
        break;
      case State::kEsc:
        if (b == '[') {
          state_ = State::kCsi;
          params_.clear();
          params_.push_back(-1);
          private_ = false;
        } else if (b == ']') {
          state_ = State::kOsc;
          ++unknown;
        } else {
          ++unknown;
          state_ = State::kGround;
        }
        break;
      case State::kCsi:
        if (b >= '0' && b <= '9') {
          int& p = params_.back();
          p = (p < 0 ? 0 : p) * 10 + (b - '0');
        } else if (b == ';') {
          params_.push_back(-1);
        } else if (b == '?' || b == '=') {
          private_ = true;
        } else if (b >= 0x40 && b <= 0x7E) {
          if (params_.size() == 1 && params_[0] < 0) params_.clear();
          Csi(b);
          state_ = State::kGround;
        } else {
          ++unknown;  // intermediates such as the space of a cursor style
        }
        break;
      case State::kOsc:
        if (b == 0x07) state_ = State::kGround;
        if (b == 0x1B) state_ = State::kOscEsc;
        break;
      case State::kOscEsc: state_ = b == '\\' ? State::kGround : State::kOsc; break;
    }
  }

  State state_ = State::kGround;
  std::vector<int> params_;
  bool private_ = false;
  std::array<Cell, kMaxHeight * kColumns> cells_{};
  uint8_t fg_ = 7, bg_ = 0;
  bool bold_ = false, blink_ = false;
  bool wrapPending_ = false;
  std::array<int, 2> saved_{};
};

}  // namespace kolt
