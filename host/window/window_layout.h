// Where the VGA picture goes in the window: the 4:3 shape of a CRT,
// letterboxed, drawn through an integer nearest-neighbour prescale and then
// linear scaling, so pixels stay sharp at any size.
#pragma once

#include <optional>

namespace kolt {

struct WindowRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const WindowRect&) const = default;
};

struct WindowLayout {
  WindowRect picture;                // inside the output; empty when nothing fits
  int prescaleX = 1, prescaleY = 1;  // nearest-neighbour factors before the linear step
  bool operator==(const WindowLayout&) const = default;
};

// How the picture's pixels are shaped: a CRT's 4:3, or square pixels, which
// at a whole multiple keep every scan line sharp.
enum class WindowAspect : unsigned char { kFourThree, kSquare };
// KOLT_ASPECT: "4:3" or "square"; anything else (unset) lets the first
// window's size decide.
std::optional<WindowAspect> ParseWindowAspect(const char* text);

// Layout for an output of outW x outH pixels and a picture of srcW x srcH;
// the prescaled texture stays within maxTexture pixels a side (0: no limit).
// Square pixels are a whole multiple of the picture where one fits, else the
// picture's own shape scaled to fit.
WindowLayout LayoutFor(int outW, int outH, int srcW, int srcH, int maxTexture,
                       WindowAspect aspect = WindowAspect::kFourThree);

struct InitialWindow {
  WindowRect size;
  WindowAspect aspect = WindowAspect::kFourThree;
};
// The first window: 4:3 at twice the picture or more (a whole multiple of
// 720x540) where that fits in the usable area of the screen; else square
// pixels at a whole multiple of 720x400 of twice or more; else 720x540. An
// aspect asked for takes the largest whole multiple of its own size that
// fits, the smallest where none does.
InitialWindow InitialWindowSize(int usableW, int usableH, std::optional<WindowAspect> asked = std::nullopt);

}  // namespace kolt
