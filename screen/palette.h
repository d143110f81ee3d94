// The DAC through its ports: single entries, blocks, black-out and fades.
#pragma once

#include <array>
#include <cstdint>

namespace kolt {

class Machine;

// 256 entries of red, green, blue (0-63), in the byte order of the DAC data port.
inline constexpr uint8_t kLastDacEntry = 255;
using Palette = std::array<uint8_t, (kLastDacEntry + 1) * 3>;

// Fade lengths in steps, one step a frame: the title's fade in, and every
// other fade of a screen.
inline constexpr uint8_t kTitleFadeInSteps = 64;
inline constexpr uint8_t kScreenFadeSteps = 80;
inline constexpr uint8_t kClosingFadeSteps = 64;  // the form's fade to black

// Called once per fade step; no caller passes one, but fades take it.
using FadeStepProc = void (*)(Machine&);

void SetDacEntry(Machine& m, uint8_t index, uint8_t red, uint8_t green, uint8_t blue);
void GetDacEntry(Machine& m, uint8_t index, uint8_t& red, uint8_t& green, uint8_t& blue);
void SetDacBlock(Machine& m, const Palette& palette, uint16_t first, uint16_t last);
void GetDacBlock(Machine& m, Palette& palette, uint16_t first, uint16_t last);
void BlackPalette(Machine& m, uint16_t first, uint16_t last);
void FadeIn(Machine& m, const Palette& target, uint8_t first, uint8_t last, uint8_t steps,
            FadeStepProc step = nullptr);
void FadeOut(Machine& m, const Palette& start, uint8_t first, uint8_t last, uint8_t steps,
             FadeStepProc step = nullptr);

}  // namespace kolt
