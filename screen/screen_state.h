// Module-level variables of the screen subsystem, owned by the running program.
#pragma once

#include <cstdint>

#include "screen/palette.h"

namespace kolt {

struct ScreenState {
  bool ColourVideo = true;     // PutCell/GetCell use B800h when true, B000h when false
  uint16_t BytesPerRow = 160;  // text row length for the smooth scroller
  Palette ExitPalette{};       // the exit scroller's copy of the DAC
  int16_t ExitY = 0;           // exit scroller position, velocity, bounce height
  int16_t ExitV = 0;
  int16_t ExitH = 0;
};

}  // namespace kolt
