// What a display host needs to draw one frame of the modelled VGA text page.
// Hosts take a copy at each frame boundary; they never touch the devices.
#pragma once

#include <array>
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

  // Colour of attribute colour index c (0-15) as shown: DAC[AC[c]], 6-bit.
  [[nodiscard]] std::array<uint8_t, 3> Rgb(int c) const {
    const int e = acPalette[c & 15] & 0x3F;
    return {dac[e * 3], dac[e * 3 + 1], dac[e * 3 + 2]};
  }
  [[nodiscard]] bool BlinkEnabled() const { return (acModeControl & 0x08) != 0; }
  [[nodiscard]] bool CursorVisible() const { return (cursorStart & 0x20) == 0; }
  // Whole-row part of the display start, as a terminal can show it.
  [[nodiscard]] int OriginRow() const { return startAddress / 80; }
};

}  // namespace kolt
