// The modelled VGA text page as terminal output: what changed since the last
// presented frame, in as few bytes as the terminal allows.
//
// Colours are shown as the VGA shows them: attribute colour c is DAC[AC[c]],
// 6-bit components scaled to 8 bits. In true colour mode every cell carries its
// RGB; in the palette modes cells carry one of the terminal's 16 palette
// indexes and the palette itself is redefined to the 16 shown colours, so a
// fade costs one short sequence per frame instead of a repaint.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/core/dac_rgb.h"
#include "platform/vga_view.h"

namespace kolt {

enum class ColourMode : uint8_t {
  kTrueColour,    // SGR 38;2 / 48;2
  kPalette,       // SGR 30-37/90-97 with OSC 4 colour definitions
  kLinuxPalette,  // the Linux console: the same cells, its own ESC ] P definitions
  // Where neither redefined colours nor 24-bit colour are known to show (GNU
  // screen): what the DAC shows as the nearest of the 16 standard colours (SGR
  // 30-37/90-97), or of the 240 fixed ones of the 256 (SGR 38;5), so a fade
  // steps through them.
  kNearest16,
  kCube256,
  // BBS clients: CP437 bytes, the 16 standard colours by SGR 30-37/40-47 with
  // bold for bright and blink for attribute bit 7; writing column 80 moves the
  // cursor on at once, so nothing may rely on a pending wrap.
  kAnsiBbs,
};

// The nearest of the first `count` (8 or 16) standard VGA text colours.
int NearestTextColour(uint32_t rgb, int count);
// The byte a BBS client shows as CP437 glyph `c`: the few glyphs whose codes
// such a client acts on as controls become the closest glyph it shows.
uint8_t BbsGlyph(uint8_t c);

// The terminal palette index of VGA attribute colour c: the ANSI colour of the
// same standard hue, so even a terminal that ignored the definitions shows
// roughly the right colours.
int TerminalIndex(int vgaColour);

// The nearest of the 256-colour palette's fixed entries (16-255: the 6x6x6
// cube and the grey ramp); the first 16 are the user's.
int NearestCubeColour(uint32_t rgb);

// How a terminal takes OSC 4 colour definitions.
struct PaletteSyntax {
  // "#rrggbb": konsole resets a colour written as "rgb:..." to its default.
  bool hash = false;
  // Pairs one sequence may carry: alacritty ignores a sequence with more
  // than 7, st and konsole take the first pair only.
  int pairsPerOsc = 7;
};

class TerminalRenderer {
 public:
  static constexpr int kColumns = VgaView::kColumns, kRows = VgaView::kRows;
  // Colour definitions per OSC 4 where the terminal takes several.
  static constexpr int kMaxPairsPerOsc4 = PaletteSyntax{}.pairsPerOsc;

  // kPalette: the 16 redefined colours are entries paletteBase to
  // paletteBase + 15 (16: of the 256, leaving the user's 16 alone), written
  // as `syntax` says.
  explicit TerminalRenderer(ColourMode mode, bool cursorShapes = true, int paletteBase = 0,
                            PaletteSyntax syntax = {});
  [[nodiscard]] ColourMode Mode() const { return mode_; }

  // Appends the bytes that bring the terminal from what it shows to `view`;
  // nothing when nothing visible changed.
  void Render(const VgaView& view, std::string& out);
  // What the terminal shows is unknown (start, resume, resize, a notice): the
  // next Render clears and repaints everything.
  void Invalidate() { valid_ = false; }
  // The terminal's cursor style was set since the start: the way out must
  // put back the one the terminal had.
  [[nodiscard]] bool CursorStyleChanged() const { return cursorShapeChanged_; }
  // kAnsiBbs: the client takes CSI ?33h (blink bit as bright background), so
  // a page with blink off gets its 16 backgrounds.
  void SetIceColours(bool offered) { iceOffered_ = offered; }

 private:
  struct Cell {
    uint8_t glyph = 0;        // CP437, blanks as 20h
    uint32_t fg = 0, bg = 0;  // RGB 0xRRGGBB, or a palette index
    bool operator==(const Cell&) const = default;
  };
  static constexpr uint32_t kUnknown = 0xFFFFFFFF;

  void SetPen(uint32_t fg, uint32_t bg, bool blank, std::string& out);
  void MoveTo(int row, int col, std::string& out);
  // The terminal moves its page by `rows` (up for more than 0), as the
  // display start moved; shown_ follows, the rows that came in unknown.
  void ScrollShown(int rows, std::string& out);
  void RenderPalette(const VgaView& view, std::string& out);
  void RenderPage(const VgaView& view, bool repaint, std::string& out);
  void SetBbsPen(uint32_t fg, uint32_t bg, bool blank, std::string& out);
  void WriteLastBbsCell(uint8_t glyph, uint32_t fg, uint32_t bg, std::string& out);
  // kAnsiBbs backgrounds carry the blink bit beside the colour.
  static constexpr uint32_t kBlinkFlag = 0x100;

  // Everything a frame's cells and cursor depend on: an equal copy means
  // there is nothing to compare cell by cell.
  struct Inputs {
    std::array<uint8_t, kColumns * kRows * 2> cells{};
    std::array<uint32_t, 16> colours{};
    std::array<uint32_t, 16> backs{};  // kAnsiBbs: backgrounds have fewer colours
    bool ice = false;
    bool blinkEnabled = false, blinkShown = false;
    uint8_t cursorStart = 0, cursorEnd = 0, charHeight = 0;
    uint16_t cursorLocation = 0;
    int origin = 0;
    bool operator==(const Inputs&) const = default;
  };

  void AppendColour(std::string& out, bool background, uint32_t colour) const;

  ColourMode mode_;
  bool cursorShapes_;
  int paletteBase_;
  PaletteSyntax syntax_;
  Inputs last_;
  bool valid_ = false;
  std::array<Cell, kColumns * kRows> shown_{};
  std::array<uint32_t, 16> shownPalette_{};
  uint32_t penFg_ = kUnknown, penBg_ = kUnknown;
  int curRow_ = -1, curCol_ = -1;  // where the terminal's cursor is, -1 unknown
  // Column 80 was just written to a BBS client: it is on the next row, but a
  // terminal that wraps late is still at the margin until the next glyph.
  bool wrapPending_ = false;
  int cursorRow_ = -1, cursorCol_ = -1;
  int cursorVisible_ = -1;  // shown state of the hardware cursor, -1 unknown
  int cursorShape_ = -1;
  bool cursorShapeChanged_ = false;
  bool iceOffered_ = false;
  bool iceShown_ = false;
};

// The terminals whose answers or ways change what the program sends.
enum class TerminalKind : uint8_t {
  kOther,
  kXterm,
  kTmux,
  kScreen,   // GNU screen: no colour reports, no 24-bit colour, alternate screen off by default
  kKonsole,  // "#rrggbb" colours only, one pair a sequence, black backgrounds its own
  kSt,       // one pair a sequence, its own Insert and Delete
  kZutty,    // reports its colours but never changes them
  kVte,
  kMlterm,
};

// Terminal kinds that change which sequences may be sent, and what the
// terminal had before the program, to be given back.
struct TerminalTraits {
  ColourMode colours = ColourMode::kTrueColour;
  bool linuxConsole = false;   // no alternate screen, no cursor shapes, its own palette sequences
  bool kittyKeyboard = false;  // the kitty keyboard protocol was offered and is used
  // The entries the program redefines: 0-15, or 16-31 of the 256 where the
  // terminal cannot report its 16 (tmux), so that those are never touched.
  int paletteBase = 0;
  // Those entries as the terminal reported them (the colour of its OSC 4
  // answer, e.g. "rgb:1e1e/1e1e/2e2e"); empty where it did not answer.
  std::array<std::string, 16> palette{};
  // The cursor style number the terminal reported (DECRQSS of DECSCUSR);
  // empty when unknown, and then the program never changes the style.
  std::string cursorStyle;
  TerminalKind kind = TerminalKind::kOther;
  bool alternateScreen = true;   // false: the page is cleared on the way out
  bool trueColourKnown = false;  // 24-bit colour is known to show
  bool colours256 = false;       // TERM says 256 colours
  PaletteSyntax syntax;
  // What it answered: the device attributes' parameters ("62;22"), the
  // secondary ones ("41;379;0"), its name and version ("XTerm(379)").
  std::string attributes, secondaryAttributes, name;
};

// What the terminal may be sent back as a colour it reported: a short colour
// specification of letters, digits and ":/#.", nothing that could end or
// start a sequence.
bool SafeColourString(std::string_view rgb);

// Entering the program's screen: alternate screen, cursor hidden, no autowrap,
// the keyboard protocol pushed.
std::string EnterSequence(const TerminalTraits& t);
// Leaving it, on every way out; starts by cancelling any sequence cut short.
// In palette mode the colours read at the start are written back in the
// terminal's syntax (reset to its defaults only those it did not report, all
// 16 at once only when it reported none of 0-15 and takes a whole reset); the
// cursor style is put back when the program changed it. Without a known
// alternate screen the page is cleared, so what follows starts on a clean one.
std::string LeaveSequence(const TerminalTraits& t, bool cursorStyleChanged = false);

// Shown while the terminal is smaller than the page: a short notice, wrapped
// to fit, on a cleared screen.
std::string SmallTerminalNotice(int columns, int rows);

// The page's rows from the top down to the last one with anything on it, each
// cell in its colours (RGB, or the 16 standard colours where true colour is
// not to be had), for the normal screen after the end.
std::string FinalRows(const VgaView& view, bool trueColour);
// Whether the rows after the end may carry 24-bit colour in `mode`.
bool FinalRowsInTrueColour(ColourMode mode);

}  // namespace kolt
