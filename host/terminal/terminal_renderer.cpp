#include "host/terminal/terminal_renderer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "formats/ansi_sgr.h"
#include "host/core/cp437.h"

namespace kolt {

namespace {

constexpr int kCells = TerminalRenderer::kColumns * TerminalRenderer::kRows;
// A display start near the end of the colour buffer wraps.
constexpr int kBufferCells = VgaView::kCells;

const std::array<std::string, 256>& GlyphTable() {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    for (int i = 0; i < 256; ++i) t[static_cast<size_t>(i)] = Cp437ToUtf8(static_cast<uint8_t>(i));
    t[0x00].assign(1, ' ');
    t[0xFF] = t[0x00];
    return t;
  }();
  return table;
}

// Longer than any colour a terminal reports ("rgb:ffff/ffff/ffff" is 18).
constexpr size_t kMaxColourString = 32;

bool BlankGlyph(uint8_t c) { return c == 0x00 || c == 0x20 || c == 0xFF; }

uint32_t PackedRgb(const VgaView& v, int colour) {
  const auto rgb = v.Rgb(colour);
  return static_cast<uint32_t>(Dac8(rgb[0])) << 16 | static_cast<uint32_t>(Dac8(rgb[1])) << 8 | Dac8(rgb[2]);
}

void AppendNumber(std::string& out, unsigned v) {
  char buf[12];
  const int n = std::snprintf(buf, sizeof buf, "%u", v);
  out.append(buf, static_cast<size_t>(n));
}

void AppendRgbParams(std::string& out, bool background, uint32_t rgb) {
  out += background ? "48;2;" : "38;2;";
  AppendNumber(out, rgb >> 16);
  out += ';';
  AppendNumber(out, (rgb >> 8) & 0xFF);
  out += ';';
  AppendNumber(out, rgb & 0xFF);
}

// Entry `index` of the 16 the program redefines, which start at `base` (0 or 16).
void AppendIndexParams(std::string& out, bool background, uint32_t index, int base = 0) {
  if (base > 0) {
    out += background ? "48;5;" : "38;5;";
    AppendNumber(out, index + static_cast<unsigned>(base));
  } else if (index < 8) {
    out += background ? '4' : '3';
    AppendNumber(out, index);
  } else {
    out += background ? "10" : "9";
    AppendNumber(out, index - 8);
  }
}

void AppendHex2(std::string& out, unsigned v) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += kHex[(v >> 4) & 15];
  out += kHex[v & 15];
}

// A colour for OSC 4: "#rrggbb" or "rgb:rr/gg/bb".
void AppendColourSpec(std::string& out, uint32_t rgb, bool hash) {
  out += hash ? "#" : "rgb:";
  AppendHex2(out, rgb >> 16);
  if (!hash) out += '/';
  AppendHex2(out, (rgb >> 8) & 0xFF);
  if (!hash) out += '/';
  AppendHex2(out, rgb & 0xFF);
}

int Distance2(uint32_t a, int r, int g, int b) {
  const int dr = static_cast<int>(a >> 16) - r, dg = static_cast<int>((a >> 8) & 0xFF) - g,
            db = static_cast<int>(a & 0xFF) - b;
  return dr * dr + dg * dg + db * db;
}

}  // namespace

int TerminalIndex(int vgaColour) { return (vgaColour & 8) | AnsiColour(vgaColour); }

int NearestTextColour(uint32_t rgb, int count) {
  const int r = static_cast<int>(rgb >> 16), g = static_cast<int>((rgb >> 8) & 0xFF),
            b = static_cast<int>(rgb & 0xFF);
  int best = 0, bestDistance = 1 << 30;
  for (int c = 0; c < count; ++c) {
    const int bright = (c & 8) ? 0x55 : 0;
    const int cr = ((c & 4) ? 0xAA : 0) + bright, cb = ((c & 1) ? 0xAA : 0) + bright;
    const int cg = (c == 6) ? 0x55 : ((c & 2) ? 0xAA : 0) + bright;  // brown, not dark yellow
    const int d = (r - cr) * (r - cr) + (g - cg) * (g - cg) + (b - cb) * (b - cb);
    if (d < bestDistance) {
      best = c;
      bestDistance = d;
    }
  }
  return best;
}

int NearestCubeColour(uint32_t rgb) {
  static constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
  int best = 16, bestDistance = 1 << 30;
  for (int i = 0; i < 216; ++i) {
    const int d = Distance2(rgb, kLevels[i / 36], kLevels[(i / 6) % 6], kLevels[i % 6]);
    if (d < bestDistance) {
      best = 16 + i;
      bestDistance = d;
    }
  }
  for (int i = 0; i < 24; ++i) {
    const int level = 8 + 10 * i;
    const int d = Distance2(rgb, level, level, level);
    if (d < bestDistance) {
      best = 232 + i;
      bestDistance = d;
    }
  }
  return best;
}

uint8_t BbsGlyph(uint8_t c) {
  switch (c) {
    case 0x00: return ' ';
    case 0x07: return 0xF9;  // bullet: BEL
    case 0x08: return 0xFE;  // inverse bullet: BS
    case 0x09: return 'o';   // circle: HT
    case 0x0A: return 0xFE;  // inverse circle: LF
    case 0x0C: return '+';   // female sign: FF
    case 0x0D: return 0x0E;  // note: CR
    case 0x1A: return 0x10;  // right arrow: SUB
    case 0x1B: return 0x11;  // left arrow: ESC
    default: return c;
  }
}

TerminalRenderer::TerminalRenderer(ColourMode mode, bool cursorShapes, int paletteBase, PaletteSyntax syntax)
    : mode_(mode),
      cursorShapes_(cursorShapes),
      paletteBase_(mode == ColourMode::kPalette ? paletteBase : 0),
      syntax_(syntax) {
  syntax_.pairsPerOsc = std::max(1, syntax_.pairsPerOsc);
}

void TerminalRenderer::AppendColour(std::string& out, bool background, uint32_t colour) const {
  switch (mode_) {
    case ColourMode::kTrueColour: AppendRgbParams(out, background, colour); return;
    case ColourMode::kCube256:
      out += background ? "48;5;" : "38;5;";
      AppendNumber(out, colour);
      return;
    default: AppendIndexParams(out, background, colour, paletteBase_); return;
  }
}

void TerminalRenderer::MoveTo(int row, int col, std::string& out) {
  if (wrapPending_) {
    // Only the glyph at the next row's start, or an absolute move, means the
    // same to a client that wraps at once and to one that wraps late.
    wrapPending_ = false;
    if (curRow_ == row && curCol_ == col) return;
    curRow_ = curCol_ = -1;
  }
  if (curRow_ == row && curCol_ == col) return;
  if (curRow_ == row && curCol_ >= 0 && col > curCol_) {
    out += "\x1b[";
    if (col - curCol_ > 1) AppendNumber(out, static_cast<unsigned>(col - curCol_));
    out += 'C';
  } else {
    out += "\x1b[";
    if (row > 0 || col > 0) AppendNumber(out, static_cast<unsigned>(row + 1));
    if (col > 0) {
      out += ';';
      AppendNumber(out, static_cast<unsigned>(col + 1));
    }
    out += 'H';
  }
  curRow_ = row;
  curCol_ = col;
}

void TerminalRenderer::ScrollShown(int rows, std::string& out) {
  const int n = rows < 0 ? -rows : rows;
  if (n == 0 || n >= kRows) return;
  if (mode_ == ColourMode::kAnsiBbs) {
    // BBS clients have no scroll region or reverse index, but delete and
    // insert line. Done as pairs that leave any rows below the page where
    // they were, for a client taller than 25 rows.
    const auto at = [&out](int row) {
      out += "\x1b[";
      if (row > 1) AppendNumber(out, static_cast<unsigned>(row));
      out += 'H';
    };
    const auto lines = [&out, n](char op) {
      out += "\x1b[";
      AppendNumber(out, static_cast<unsigned>(n));
      out += op;
    };
    if (rows > 0) {
      at(1);
      lines('M');
      at(kRows - n + 1);
      lines('L');
    } else {
      at(kRows - n + 1);
      lines('M');
      at(1);
      lines('L');
    }
    wrapPending_ = false;
    curRow_ = curCol_ = -1;  // where a client leaves the cursor after these varies
  } else {
    // The VT100's own moves, which every other terminal here has: within a
    // region of the page's rows, index at the bottom or reverse index at
    // the top.
    out += "\x1b[1;25r";
    out += rows > 0 ? "\x1b[25H" : "\x1b[H";
    for (int i = 0; i < n; ++i) out += rows > 0 ? "\n" : "\x1bM";
    out += "\x1b[r";  // the whole screen again; this homes the cursor
    curRow_ = curCol_ = 0;
  }
  const auto rowAt = [this](int row) { return shown_.begin() + static_cast<std::ptrdiff_t>(row) * kColumns; };
  if (rows > 0) {
    std::copy(rowAt(n), rowAt(kRows), rowAt(0));
    std::fill(rowAt(kRows - n), rowAt(kRows), Cell{0x00, kUnknown, kUnknown});
  } else {
    std::copy_backward(rowAt(0), rowAt(kRows - n), rowAt(kRows));
    std::fill(rowAt(0), rowAt(n), Cell{0x00, kUnknown, kUnknown});
  }
}

void TerminalRenderer::SetPen(uint32_t fg, uint32_t bg, bool blank, std::string& out) {
  // A blank cell shows only its background, so the foreground may stay.
  const bool setFg = !blank && fg != penFg_;
  const bool setBg = bg != penBg_;
  if (!setFg && !setBg) return;
  out += "\x1b[";
  if (setFg) AppendColour(out, false, fg);
  if (setBg) {
    if (setFg) out += ';';
    AppendColour(out, true, bg);
  }
  out += 'm';
  if (setFg) penFg_ = fg;
  penBg_ = bg;
}

void TerminalRenderer::SetBbsPen(uint32_t fg, uint32_t bg, bool blank, std::string& out) {
  // A blank cell shows only its background, so the foreground may stay.
  uint32_t wantFg = blank && penFg_ != kUnknown ? penFg_ : fg;
  if (wantFg == penFg_ && bg == penBg_) return;
  // Bold and blink go off only by SGR 0, the one reset every BBS client knows.
  const bool blink = (bg & kBlinkFlag) != 0;
  const bool reset = penFg_ == kUnknown || penBg_ == kUnknown || ((penFg_ & 8) != 0 && (wantFg & 8) == 0) ||
                     ((penBg_ & kBlinkFlag) != 0 && !blink);
  if (reset && blank) wantFg = 7;
  const uint32_t haveFg = reset ? 7 : penFg_, haveBg = reset ? 0 : penBg_;
  std::string params;
  auto add = [&](unsigned v) {
    if (!params.empty()) params += ';';
    AppendNumber(params, v);
  };
  if (reset) add(0);
  if ((wantFg & 8) != 0 && (haveFg & 8) == 0) add(1);
  if (blink && (haveBg & kBlinkFlag) == 0) add(5);
  if ((wantFg & 7) != (haveFg & 7))
    add(30 + static_cast<unsigned>(TerminalIndex(static_cast<int>(wantFg & 7))));
  if ((bg & 7) != (haveBg & 7)) add(40 + static_cast<unsigned>(TerminalIndex(static_cast<int>(bg & 7))));
  out += "\x1b[";
  out += params;
  out += 'm';
  penFg_ = wantFg;
  penBg_ = bg;
}

// Writing the last cell would move the cursor on and scroll the page: the
// glyph goes one cell left and an inserted blank pushes it into place, then
// the cell beside it is written again.
void TerminalRenderer::WriteLastBbsCell(uint8_t glyph, uint32_t fg, uint32_t bg, std::string& out) {
  const Cell left = shown_[static_cast<size_t>(kCells - 2)];
  MoveTo(kRows - 1, kColumns - 2, out);
  SetBbsPen(fg, bg, glyph == 0x20, out);
  out += static_cast<char>(BbsGlyph(glyph));
  shown_[static_cast<size_t>(kCells - 1)] = Cell{glyph, glyph == 0x20 ? penFg_ : fg, bg};
  out += "\x1b[D\x1b[@";
  SetBbsPen(left.fg, left.bg, left.glyph == 0x20, out);
  out += static_cast<char>(BbsGlyph(left.glyph));
  curRow_ = kRows - 1;
  curCol_ = kColumns - 1;
}

void TerminalRenderer::RenderPalette(const VgaView& view, std::string& out) {
  // Only the colours some cell shows are defined: a fade of a page of few
  // colours costs only theirs. A colour that comes into use later is
  // defined in that frame, before the cells that show it.
  unsigned used = 0;
  for (int row = 0; row < kRows; ++row) {
    for (int col = 0; col < kColumns; ++col) {
      const uint8_t attr = view.Attr(row, col);
      used |= 1U << view.Background(attr);
      if (!BlankGlyph(view.Char(row, col))) used |= 1U << VgaView::Foreground(attr);
    }
  }
  int pairs = 0;
  for (int c = 0; c < 16; ++c) {
    if ((used & 1U << c) == 0) continue;
    const auto index = static_cast<size_t>(TerminalIndex(c));
    const uint32_t rgb = PackedRgb(view, c);
    if (shownPalette_[index] == rgb) continue;
    shownPalette_[index] = rgb;
    if (mode_ == ColourMode::kLinuxPalette) {
      // ESC ] P n rr gg bb, one colour each.
      out += "\x1b]P";
      out += "0123456789abcdef"[index];
      AppendHex2(out, rgb >> 16);
      AppendHex2(out, (rgb >> 8) & 0xFF);
      AppendHex2(out, rgb & 0xFF);
      continue;
    }
    // Some terminals drop an OSC 4 with more pairs than they take, whole.
    if (pairs == syntax_.pairsPerOsc) {
      out += "\x1b\\";
      pairs = 0;
    }
    out += pairs > 0 ? ";" : "\x1b]4;";
    ++pairs;
    AppendNumber(out, static_cast<unsigned>(index) + static_cast<unsigned>(paletteBase_));
    out += ';';
    AppendColourSpec(out, rgb, syntax_.hash);
  }
  if (pairs > 0) out += "\x1b\\";
}

void TerminalRenderer::Render(const VgaView& view, std::string& out) {
  const bool repaint = !valid_;
  if (!valid_) {
    out += "\x1b[0m\x1b[H\x1b[2J";
    shown_.fill(Cell{0x00, kUnknown, kUnknown});
    shownPalette_.fill(kUnknown);
    penFg_ = penBg_ = kUnknown;
    curRow_ = curCol_ = 0;
    wrapPending_ = false;
    cursorVisible_ = cursorShape_ = -1;
    valid_ = true;
  }
  size_t paletteEnd = std::string::npos;
  if (mode_ == ColourMode::kPalette || mode_ == ColourMode::kLinuxPalette) {
    const size_t before = out.size();
    RenderPalette(view, out);
    if (mode_ == ColourMode::kPalette && out.size() != before) paletteEnd = out.size();
  }
  RenderPage(view, repaint, out);
  // xterm shows new colour definitions only once more output follows them: a
  // frame of definitions alone ends with the cursor state said again.
  if (out.size() == paletteEnd) out += cursorVisible_ == 1 ? "\x1b[?25h" : "\x1b[?25l";
}

void TerminalRenderer::RenderPage(const VgaView& view, bool repaint, std::string& out) {
  const auto& glyphs = GlyphTable();
  const bool bbs = mode_ == ColourMode::kAnsiBbs;
  Inputs in;
  in.blinkEnabled = view.BlinkEnabled();
  // A BBS client blinks by itself.
  in.blinkShown = bbs || VgaView::CharPhaseOn(view.frame);
  in.ice = bbs && iceOffered_ && !in.blinkEnabled;
  in.origin = view.OriginRow();
  in.cursorStart = view.cursorStart;
  in.cursorEnd = view.cursorEnd;
  in.cursorLocation = view.cursorLocation;
  in.charHeight = view.charHeight;
  for (int c = 0; c < 16; ++c) {
    const auto i = static_cast<size_t>(c);
    if (bbs) {
      // What the DAC shows, as the nearest colour the client has: a fade
      // steps through them.
      in.colours[i] = static_cast<uint32_t>(NearestTextColour(PackedRgb(view, c), 16));
      in.backs[i] = static_cast<uint32_t>(NearestTextColour(PackedRgb(view, c), in.ice ? 16 : 8));
    } else {
      switch (mode_) {
        case ColourMode::kTrueColour: in.colours[i] = PackedRgb(view, c); break;
        case ColourMode::kNearest16:
          in.colours[i] = static_cast<uint32_t>(TerminalIndex(NearestTextColour(PackedRgb(view, c), 16)));
          break;
        case ColourMode::kCube256:
          in.colours[i] = static_cast<uint32_t>(NearestCubeColour(PackedRgb(view, c)));
          break;
        default: in.colours[i] = static_cast<uint32_t>(TerminalIndex(c)); break;
      }
      in.backs[i] = in.colours[i];
    }
  }
  for (int row = 0; row < kRows; ++row) {
    const size_t from = static_cast<size_t>(((in.origin + row) * kColumns) % kBufferCells) * 2;
    const size_t first = std::min<size_t>(kColumns * 2, view.vram.size() - from);
    std::memcpy(in.cells.data() + row * kColumns * 2, view.vram.data() + from, first);
    std::memcpy(in.cells.data() + row * kColumns * 2 + first, view.vram.data(), kColumns * 2 - first);
  }
  if (in == last_ && !repaint) return;
  const int previousOrigin = last_.origin;
  last_ = in;
  // A page moved by whole rows (the exit screen's scroller): the terminal
  // moves what it shows itself, and only the rows that came in are sent.
  if (!repaint && in.origin != previousOrigin) ScrollShown(in.origin - previousOrigin, out);
  const bool blinkEnabled = in.blinkEnabled, blinkShown = in.blinkShown;
  const int origin = in.origin;
  const auto& colours = in.colours;
  if (bbs && in.ice != iceShown_) {
    // Bit 7 changes meaning on the client: every cell that has it is drawn anew.
    out += in.ice ? "\x1b[?33h" : "\x1b[?33l";
    iceShown_ = in.ice;
    shown_.fill(Cell{0x00, kUnknown, kUnknown});
  }
  for (int row = 0; row < kRows; ++row) {
    for (int col = 0; col < kColumns; ++col) {
      const size_t cell = static_cast<size_t>(row * kColumns + col);
      uint8_t glyph = in.cells[cell * 2];
      const uint8_t attr = in.cells[cell * 2 + 1];
      if (bbs) {
        const uint32_t fg = colours[VgaView::Foreground(attr)];
        uint32_t bg = in.backs[static_cast<size_t>(view.Background(attr))];
        if (blinkEnabled) {
          if ((attr & 0x80) != 0) bg |= kBlinkFlag;
        } else if ((bg & 8) != 0) {
          bg = (bg & 7) | kBlinkFlag;  // iCE: the blink bit brightens the background
        }
        if (BlankGlyph(glyph)) glyph = 0x20;
        const bool blank = glyph == 0x20;
        Cell& have = shown_[cell];
        if (have.glyph == glyph && have.bg == bg && (blank || have.fg == fg)) continue;
        if (row == kRows - 1 && col == kColumns - 1) {
          WriteLastBbsCell(glyph, fg, bg, out);
          continue;
        }
        MoveTo(row, col, out);
        SetBbsPen(fg, bg, blank, out);
        out += static_cast<char>(BbsGlyph(glyph));
        have = Cell{glyph, blank ? penFg_ : fg, bg};
        if (++curCol_ >= kColumns) {
          curRow_ = row + 1;  // the client has moved on already
          curCol_ = 0;
          wrapPending_ = true;
        }
        continue;
      }
      const int bgColour = view.Background(attr);
      if (BlankGlyph(glyph) || (blinkEnabled && (attr & 0x80) != 0 && !blinkShown)) glyph = 0x20;
      const uint32_t fg = colours[VgaView::Foreground(attr)], bg = colours[static_cast<size_t>(bgColour)];
      const bool blank = glyph == 0x20;
      Cell& have = shown_[static_cast<size_t>(row * kColumns + col)];
      if (have.glyph == glyph && have.bg == bg && (blank || have.fg == fg)) continue;
      MoveTo(row, col, out);
      SetPen(fg, bg, blank, out);
      out += glyphs[glyph];
      have = Cell{glyph, blank ? penFg_ : fg, bg};
      if (++curCol_ >= kColumns)
        curRow_ = curCol_ = -1;  // at the margin the position is the terminal's business
    }
  }

  const int startLine = view.CursorFirstLine(), endLine = view.CursorLastLine();
  const int rel = ((view.cursorLocation - origin * kColumns) % kBufferCells + kBufferCells) % kBufferCells;
  const bool visible = view.CursorShown() && rel < kCells;
  if (visible) {
    const int shape =
        (endLine - startLine + 1) * 2 >= view.charHeight ? 1 : 3;  // block or underline, blinking
    if (cursorShapes_ && shape != cursorShape_) {
      out += shape == 1 ? "\x1b[1 q" : "\x1b[3 q";
      cursorShape_ = shape;
      cursorShapeChanged_ = true;
    }
    if (wrapPending_) {  // the cursor shows where it is, not where the next glyph goes
      wrapPending_ = false;
      curRow_ = curCol_ = -1;
    }
    MoveTo(rel / kColumns, rel % kColumns, out);
    if (cursorVisible_ != 1) out += "\x1b[?25h";
    cursorVisible_ = 1;
  } else if (cursorVisible_ != 0) {
    out += "\x1b[?25l";
    cursorVisible_ = 0;
  }
}

bool SafeColourString(std::string_view rgb) {
  if (rgb.empty() || rgb.size() > kMaxColourString) return false;
  return std::all_of(rgb.begin(), rgb.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ':' ||
           c == '/' || c == '#' || c == '.';
  });
}

std::string EnterSequence(const TerminalTraits& t) {
  std::string s;
  if (!t.linuxConsole) s += "\x1b[?1049h";
  s += "\x1b[?25l\x1b[?7l";
  if (t.kittyKeyboard) s += "\x1b[>1u";
  return s;
}

namespace {

// A reported colour in the syntax the terminal takes: as reported, or for
// "#rrggbb" the reported "rgb:r/g/b" (1 to 4 hex digits a component) scaled
// to 8 bits; empty when it cannot be said so.
std::string ColourForTerminal(const std::string& reported, const PaletteSyntax& syntax) {
  if (!syntax.hash || reported.starts_with("#")) return reported;
  if (!reported.starts_with("rgb:")) return {};
  std::string out = "#";
  std::string_view rest = std::string_view(reported).substr(4);
  for (int component = 0; component < 3; ++component) {
    const size_t slash = rest.find('/');
    const std::string_view digits = rest.substr(0, slash);
    if (digits.empty() || digits.size() > 4 || (component < 2) != (slash != std::string_view::npos))
      return {};
    unsigned v = 0;
    for (const char c : digits) {
      const int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (d < 0) return {};
      v = v * 16 + static_cast<unsigned>(d);
    }
    const unsigned max = (1u << (4 * digits.size())) - 1;
    AppendHex2(out, (v * 255 + max / 2) / max);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  return out;
}

// The colours the terminal reported, as it reported them (in its syntax);
// the others back to its defaults (the reset alone where it reported none and
// takes it: st and konsole ignore a bare OSC 104 and take one number a reset).
std::string PaletteRestore(const std::array<std::string, 16>& palette, int base,
                           const PaletteSyntax& syntax) {
  std::string s, reset;
  int pairs = 0, resets = 0;
  const int perOsc = std::max(1, syntax.pairsPerOsc);
  for (size_t i = 0; i < palette.size(); ++i) {
    const std::string colour = SafeColourString(palette[i]) ? ColourForTerminal(palette[i], syntax) : "";
    if (!colour.empty()) {
      if (pairs == perOsc) {
        s += "\x1b\\";
        pairs = 0;
      }
      s += pairs++ > 0 ? ";" : "\x1b]4;";
      AppendNumber(s, static_cast<unsigned>(i) + static_cast<unsigned>(base));
      s += ';';
      s += colour;
    } else {
      if (resets == perOsc) {
        reset += "\x1b\\";
        resets = 0;
      }
      reset += resets++ > 0 ? ";" : "\x1b]104;";
      AppendNumber(reset, static_cast<unsigned>(i) + static_cast<unsigned>(base));
    }
  }
  if (pairs > 0) s += "\x1b\\";
  if (resets > 0) reset += "\x1b\\";
  // Above the 16 the whole reset would take the user's own colours too.
  if (s.empty() && base == 0 && perOsc > 1) return "\x1b]104\x1b\\";
  return s + reset;
}

bool CursorStyleNumber(std::string_view style) {
  return !style.empty() && style.size() <= 2 &&
         std::all_of(style.begin(), style.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string LeaveSequence(const TerminalTraits& t, bool cursorStyleChanged) {
  // CAN ends a control sequence or string that an interrupted write left open.
  std::string s = "\x18\x1b[0m";
  if (t.kittyKeyboard) s += "\x1b[<u";
  if (t.colours == ColourMode::kPalette) s += PaletteRestore(t.palette, t.paletteBase, t.syntax);
  if (t.colours == ColourMode::kLinuxPalette) s += "\x1b]R";
  if (cursorStyleChanged && !t.linuxConsole && CursorStyleNumber(t.cursorStyle)) {
    s += "\x1b[";
    s += t.cursorStyle;
    s += " q";
  }
  s += "\x1b[?7h\x1b[?25h";
  // Cleared first: where the alternate screen is off (GNU screen's default)
  // the page would stay, with what follows written into it.
  if (t.linuxConsole || !t.alternateScreen) s += "\x1b[H\x1b[2J";
  if (!t.linuxConsole) s += "\x1b[?1049l";
  return s;
}

bool FinalRowsInTrueColour(ColourMode mode) {
  return mode == ColourMode::kTrueColour || mode == ColourMode::kPalette;
}

std::string SmallTerminalNotice(int columns, int rows) {
  std::string text = "Please enlarge the terminal to at least 80x25 (it is now " + std::to_string(columns) +
                     "x" + std::to_string(rows) + ").";
  std::string out = "\x1b[0m\x1b[H\x1b[2J";
  if (columns < 1 || rows < 1) return out;
  std::string_view rest = text;
  for (int row = 0; row < rows && !rest.empty(); ++row) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    size_t take = rest.size();
    if (take > static_cast<size_t>(columns)) {
      take = static_cast<size_t>(columns);
      const size_t space = rest.substr(0, take + 1).rfind(' ');
      if (space != std::string_view::npos && space > 0) take = space;
    }
    out += "\x1b[";
    AppendNumber(out, static_cast<unsigned>(row + 1));
    out += "H";
    out += rest.substr(0, take);
    rest.remove_prefix(take);
  }
  return out;
}

std::string FinalRows(const VgaView& view, bool trueColour) {
  const auto& glyphs = GlyphTable();
  const uint32_t plainGrey = 0xAAAAAA;
  auto cellAt = [&](int row, int col) { return std::pair{view.Char(row, col), view.Attr(row, col)}; };
  auto bgOf = [&](uint8_t attr) { return view.Background(attr); };
  // A cell counts as empty when it shows nothing but black.
  auto empty = [&](int row, int col) {
    const auto [ch, attr] = cellAt(row, col);
    return BlankGlyph(ch) && PackedRgb(view, bgOf(attr)) == 0;
  };
  int lastRow = -1;
  for (int row = 0; row < TerminalRenderer::kRows; ++row) {
    for (int col = 0; col < TerminalRenderer::kColumns; ++col) {
      if (!empty(row, col)) lastRow = row;
    }
  }
  std::string out;
  for (int row = 0; row <= lastRow; ++row) {
    int lastCol = -1;
    for (int col = 0; col < TerminalRenderer::kColumns; ++col) {
      if (!empty(row, col)) lastCol = col;
    }
    std::string pen;
    for (int col = 0; col <= lastCol; ++col) {
      const auto [ch, attr] = cellAt(row, col);
      const int fgColour = VgaView::Foreground(attr), bgColour = bgOf(attr);
      const uint32_t fg = PackedRgb(view, fgColour), bg = PackedRgb(view, bgColour);
      // Black behind grey is the PC's plain text: the terminal's own colours show it best.
      std::string want = "\x1b[0";
      if (bg != 0 || fg != plainGrey) {
        want += ';';
        if (trueColour) {
          AppendRgbParams(want, false, fg);
        } else {
          AppendIndexParams(want, false, static_cast<uint32_t>(TerminalIndex(fgColour)));
        }
      }
      if (bg != 0) {
        want += ';';
        if (trueColour) {
          AppendRgbParams(want, true, bg);
        } else {
          AppendIndexParams(want, true, static_cast<uint32_t>(TerminalIndex(bgColour)));
        }
      }
      want += 'm';
      if (want != pen) {
        out += want;
        pen = want;
      }
      out += glyphs[ch];
    }
    if (!pen.empty()) out += "\x1b[0m";
    out += "\r\n";
  }
  return out;
}

}  // namespace kolt
