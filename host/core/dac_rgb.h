// The DAC's 6-bit levels as the 8-bit colours every host shows: level 63 is
// full scale, rounded to the nearest.
#pragma once

#include <cstdint>

namespace kolt {

constexpr uint8_t Dac8(uint8_t v) { return static_cast<uint8_t>(((v & 0x3F) * 255 + 31) / 63); }

// 0xFFRRGGBB from 6-bit DAC components.
constexpr uint32_t DacToArgb(uint8_t r, uint8_t g, uint8_t b) {
  return 0xFF000000u | uint32_t{Dac8(r)} << 16 | uint32_t{Dac8(g)} << 8 | Dac8(b);
}

}  // namespace kolt
