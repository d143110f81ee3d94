// Hardware smooth scrolling and the exit screen's drop and bounces.
#pragma once

#include <cstdint>

#include "screen/screen_state.h"

namespace kolt {

class Machine;

// Start-up step of the scroller: BytesPerRow := 160.
void InitScroller(ScreenState& s);
void SetScrollOrigin(Machine& m, const ScreenState& s, int16_t x, int16_t y);
void SmoothScroll(Machine& m, const ScreenState& s, int16_t x1, int16_t y1, int16_t x2, int16_t y2);
void ScrollHome(Machine& m, const ScreenState& s);
void CursorOff(Machine& m);
void CursorOn(Machine& m);
void ExitScroller(Machine& m, ScreenState& s);

}  // namespace kolt
