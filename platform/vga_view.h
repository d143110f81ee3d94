// What a display host needs to draw one frame of the modelled VGA text page.
// Hosts take a copy at each frame boundary; they never touch the devices.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kolt {

struct VgaView {
  static constexpr int kVramBytes = 32768;  // colour text buffer B800:0000-7FFF

  std::array<uint8_t, kVramBytes> vram{};  // cells: character byte, attribute byte
  std::array<uint8_t, 768> dac{};          // 256 x (r, g, b), 6-bit components
  std::array<uint8_t, 16> acPalette{};     // attribute controller palette registers 0-15
  uint8_t acModeControl = 0x0C;            // AC 10h: bit 3 blink enable, bit 2 line graphics
  uint8_t pelPanning = 8;                  // AC 13h, as programmed (8 = no shift in 9-dot mode)
  uint16_t startAddress = 0;               // CRTC 0Ch/0Dh, in cells
  uint8_t presetRowScan = 0;               // CRTC 08h bits 0-4
  uint8_t cursorStart = 0x0D;              // CRTC 0Ah: bit 5 cursor off, bits 0-4 first line
  uint8_t cursorEnd = 0x0E;                // CRTC 0Bh bits 0-4 last line
  uint16_t cursorLocation = 0;             // CRTC 0Eh/0Fh, in cells
  uint8_t charHeight = 16;                 // scan lines per row
  bool nineDot = true;                     // 9-pixel character clock
  uint64_t frame = 0;                      // display frame number since power-on

  // Mode 3's page: 80 cells a row (CRTC offset 28h words), 25 rows shown.
  static constexpr int kColumns = 80, kRows = 25;
  static constexpr int kCells = kVramBytes / 2;  // the CRTC wraps inside the 32 KiB window

  // Colour of attribute colour index c (0-15) as shown: DAC[AC[c]], 6-bit.
  [[nodiscard]] std::array<uint8_t, 3> Rgb(int c) const {
    const int e = acPalette[c & 15] & 0x3F;
    return {dac[e * 3], dac[e * 3 + 1], dac[e * 3 + 2]};
  }
  [[nodiscard]] bool BlinkEnabled() const { return (acModeControl & 0x08) != 0; }

  // An attribute byte: bits 0-3 foreground, 4-6 background, bit 7 blinks the
  // character while blink is enabled and is the background's bright bit while not.
  [[nodiscard]] static int Foreground(uint8_t attr) { return attr & 0x0F; }
  [[nodiscard]] int Background(uint8_t attr) const { return BlinkEnabled() ? (attr >> 4) & 7 : attr >> 4; }

  // Blink phases: the counter runs off vertical sync, the cursor toggles
  // every 8 frames and blinking characters every 16.
  static constexpr int kCharBlinkHalfPeriod_frames = 16;
  [[nodiscard]] static bool CursorPhaseOn(uint64_t f) { return (f & 8) == 0; }
  [[nodiscard]] static bool CharPhaseOn(uint64_t f) { return (f & kCharBlinkHalfPeriod_frames) == 0; }
  // Whether a cell with this attribute shows its glyph in this frame.
  [[nodiscard]] bool GlyphShown(uint8_t attr) const {
    return !BlinkEnabled() || (attr & 0x80) == 0 || CharPhaseOn(frame);
  }

  // The cursor is drawn at all (blink phase aside): enabled, and its start
  // line neither below its end line nor below the character cell.
  [[nodiscard]] bool CursorShown() const {
    const int first = CursorFirstLine();
    return (cursorStart & 0x20) == 0 && first <= CursorLastLine() && first < charHeight;
  }
  [[nodiscard]] int CursorFirstLine() const { return cursorStart & 0x1F; }
  [[nodiscard]] int CursorLastLine() const { return cursorEnd & 0x1F; }

  // Whole-row part of the display start, as a terminal can show it.
  [[nodiscard]] int OriginRow() const { return startAddress / kColumns; }
  // Cell (row, col) of the page shown from the origin row: character, attribute.
  [[nodiscard]] uint8_t Char(int row, int col) const { return vram[CellIndex(row, col) * 2]; }
  [[nodiscard]] uint8_t Attr(int row, int col) const { return vram[CellIndex(row, col) * 2 + 1]; }
  [[nodiscard]] size_t CellIndex(int row, int col) const {
    return static_cast<size_t>((OriginRow() + row) * kColumns + col) % kCells;
  }
};

}  // namespace kolt
