// ANSI art's colour numbers and the attribute-change sequence the program's
// file writer emits, shared by the writer and by the reader that must
// recognise exactly that sequence in a saved file.
#pragma once

#include <cstdint>
#include <string>

namespace kolt {

// PC colour c (blue bit 0, red bit 2) is ANSI colour kAnsiColour[c] (red 1,
// blue 4), and the other way round: the order is its own inverse.
constexpr uint8_t kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr int AnsiColour(int pcColour) { return kAnsiColour[pcColour & 7]; }
constexpr int PcColour(int ansiColour) { return kAnsiColour[ansiColour & 7]; }
// The colour number as the digit after 3 or 4 in an SGR.
constexpr char AnsiColourDigit(int pcColour) { return static_cast<char>('0' + AnsiColour(pcColour)); }

struct AnsiAttr {
  uint8_t bold = 0;        // attribute bit 3
  uint8_t blink = 0;       // bit 7
  uint8_t foreground = 0;  // bits 0-2
  uint8_t background = 0;  // bits 4-6
  bool operator==(const AnsiAttr&) const = default;
};

AnsiAttr SplitAttr(uint8_t attribute);
// The SGR that takes a file's pen from `previous` to `current`; empty when
// nothing changes.
std::string AnsiAttrChange(const AnsiAttr& previous, const AnsiAttr& current);

}  // namespace kolt
