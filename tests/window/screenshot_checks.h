// Checks of a window screenshot, shared by the window tests.
#pragma once

#include <cstdint>
#include <vector>

#include "window/x11_display.h"

namespace kolt {

// Pixel for pixel the same as the host's offscreen drawing of w x h.
void ExpectSame(const Screenshot& shot, const std::vector<uint32_t>& offscreen, int w, int h);

// The 720x400 picture, rendered by the test from the modelled state, against
// the screenshot of a window whose picture fills it (a whole multiple of 720
// wide, 4:3). Every column must be exact, since the prescale keeps pixels
// sharp; vertically only where scaling cannot blend, in a uniform run of
// three lines.
void ExpectShowsPicture(const Screenshot& shot, const std::vector<uint32_t>& picture);

}  // namespace kolt
