// The title screen with the bouncing prompt.
#pragma once

#include "screen/palette.h"

namespace kolt {

class Machine;

// Returns after a key, with the music stopped, text mode 3 set, the cursor
// hidden and the BIOS keyboard buffer empty. Fills screenPalette.
void ShowIntro(Machine& m, Palette& screenPalette);

}  // namespace kolt
