// Small video helpers shared by several screens.
#pragma once

#include <cstdint>

#include "screen/screen_state.h"

namespace kolt {

class Machine;

inline constexpr uint16_t kColourSegment = 0xB800;
inline constexpr uint16_t kMonoSegment = 0xB000;

void HideCursor(Machine& m);
void WaitRetrace(Machine& m);
void DrainBiosKeys(Machine& m);
bool DetectVideoSegment(Machine& m);
void PutCell(Machine& m, const ScreenState& s, uint16_t index, uint16_t word);
uint16_t GetCell(Machine& m, const ScreenState& s, uint16_t index);
// Copies `bytes` bytes of picture cells to the start of the colour text buffer.
void CopyToScreen(Machine& m, const uint8_t* cells, uint16_t bytes);

}  // namespace kolt
