// Where the VGA picture goes in the window: the 4:3 shape of a CRT,
// letterboxed, drawn through an integer nearest-neighbour prescale and then
// linear scaling, so pixels stay sharp at any size.
#pragma once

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

// Layout for an output of outW x outH pixels and a picture of srcW x srcH;
// the prescaled texture stays within maxTexture pixels a side (0: no limit).
WindowLayout LayoutFor(int outW, int outH, int srcW, int srcH, int maxTexture);

// The first window size: the largest whole multiple of 720x540 that fits in
// the usable area of the screen, 720x540 at least.
WindowRect InitialWindowSize(int usableW, int usableH);

}  // namespace kolt
