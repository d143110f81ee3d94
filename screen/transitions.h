// The three ways the form's screen is taken away.
#pragma once

#include "screen/palette.h"
#include "screen/screen_state.h"

namespace kolt {

class Machine;

// Runs one of the effects at random (the run-time library's generator).
void ChooseClosingEffect(Machine& m, ScreenState& s, const Palette& screenPalette);
void CollapseScreen(Machine& m, ScreenState& s);
// One of CollapseScreen's twelve passes: rows 0-11 down one, rows 14-24 up one.
void CollapsePass(Machine& m, const ScreenState& s);
void WipeToGrey(Machine& m);

}  // namespace kolt
