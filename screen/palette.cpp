#include "screen/palette.h"

#include "platform/machine.h"
#include "platform/vga_status.h"

namespace kolt {

namespace {
constexpr uint16_t kDacReadIndex = 0x3C7;
constexpr uint16_t kDacWriteIndex = 0x3C8;
constexpr uint16_t kDacData = 0x3C9;
constexpr uint16_t kInputStatus = InputStatus::kPort;
constexpr uint8_t kRetraceBit = InputStatus::kRetrace;

enum class FadeDirection { kUp, kDown };

// Both fades: step k of N scales every component of the range by k/N,
// rounding down, and each step's block write waits for the retrace bit.
void Fade(Machine& m, const Palette& palette, uint8_t first, uint8_t last, uint8_t steps, FadeStepProc step,
          FadeDirection direction) {
  // A zero step count would divide by zero and a reversed range has no entries;
  // nobody passes either, so they do nothing.
  if (steps == 0 || first > last) return;
  const Palette target = palette;
  Palette stepPalette{};
  for (int pass = 0; pass <= steps; ++pass) {
    const int k = direction == FadeDirection::kUp ? pass : steps - pass;
    for (int i = first * 3; i < (last + 1) * 3; ++i) {
      stepPalette[static_cast<size_t>(i)] = static_cast<uint8_t>(target[static_cast<size_t>(i)] * k / steps);
    }
    SetDacBlock(m, stepPalette, first, last);
    if (step) step(m);
  }
}
}  // namespace

void SetDacEntry(Machine& m, uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
  m.Out(kDacWriteIndex, index);
  m.Out(kDacData, red);
  m.Out(kDacData, green);
  m.Out(kDacData, blue);
}

void GetDacEntry(Machine& m, uint8_t index, uint8_t& red, uint8_t& green, uint8_t& blue) {
  m.Out(kDacReadIndex, index);
  red = m.In(kDacData);
  green = m.In(kDacData);
  blue = m.In(kDacData);
}

void SetDacBlock(Machine& m, const Palette& palette, uint16_t first, uint16_t last) {
  // Entries past 255 do not exist; a reversed range writes nothing.
  if (last > 255) last = 255;
  if (first > last) return;
  // Writing the DAC outside retrace shows as snow on some cards: start inside
  // one, but an already running retrace is good enough.
  while (!(m.In(kInputStatus) & kRetraceBit)) {
  }
  m.Out(kDacWriteIndex, static_cast<uint8_t>(first));
  for (size_t i = first * 3u; i < (last + 1u) * 3u; ++i) m.Out(kDacData, palette[i]);
}

void GetDacBlock(Machine& m, Palette& palette, uint16_t first, uint16_t last) {
  if (last > 255) last = 255;
  if (first > last) return;
  m.Out(kDacReadIndex, static_cast<uint8_t>(first));
  for (size_t i = first * 3u; i < (last + 1u) * 3u; ++i) palette[i] = m.In(kDacData);
}

void BlackPalette(Machine& m, uint16_t first, uint16_t last) {
  const Palette black{};
  SetDacBlock(m, black, first, last);
}

void FadeIn(Machine& m, const Palette& target, uint8_t first, uint8_t last, uint8_t steps,
            FadeStepProc step) {
  Fade(m, target, first, last, steps, step, FadeDirection::kUp);
}

void FadeOut(Machine& m, const Palette& start, uint8_t first, uint8_t last, uint8_t steps,
             FadeStepProc step) {
  Fade(m, start, first, last, steps, step, FadeDirection::kDown);
}

}  // namespace kolt
