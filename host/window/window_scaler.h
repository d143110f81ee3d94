// The VGA picture scaled into the window's pixels on the CPU, redrawing only
// what changed. The look is that of an integer nearest-neighbour prescale
// followed by a linear step (window_layout.h), in one pass: each window pixel
// mixes at most two picture pixels a direction, so edges stay sharp. Without
// a GPU this is far cheaper than a GL pipeline: an animated row costs a few
// window rows, an unchanged frame nothing. No SDL here.
#pragma once

#include <cstdint>
#include <vector>

#include "host/window/window_layout.h"

namespace kolt {

class PictureScaler {
 public:
  // A window of outW x outH pixels showing a srcW x srcH picture as the layout
  // says. Everything is drawn anew at the next Update.
  void Resize(int outW, int outH, int srcW, int srcH, const WindowLayout& layout);

  // Draws what differs from the picture of the previous Update (all of it
  // after Resize) and returns the window rectangles that changed, in window
  // pixels. `picture` has srcH rows of `pitch` pixels, 0xFFRRGGBB.
  const std::vector<WindowRect>& Update(const uint32_t* picture, int pitch);

  // The window's pixels, outW x outH, 0xFFRRGGBB, row-major.
  const std::vector<uint32_t>& Pixels() const { return out_; }
  int Width() const { return outW_; }
  int Height() const { return outH_; }

  // The whole window drawn from scratch: what Update converges to.
  std::vector<uint32_t> DrawAll(const uint32_t* picture, int pitch) const;

 private:
  // One direction's two taps: source indices and the weight of the second
  // (0-256).
  struct Tap {
    int i0, i1;
    uint32_t w1;
  };
  static std::vector<Tap> Taps(int dst, int src, int prescale);
  void DrawRow(const uint32_t* picture, int pitch, int dy, int x0, int x1, uint32_t* out) const;

  int outW_ = 0, outH_ = 0, srcW_ = 0, srcH_ = 0;
  WindowRect place_;
  std::vector<Tap> cols_, rows_;  // per column and row of the picture's place
  std::vector<uint32_t> out_;
  std::vector<uint32_t> last_;  // the picture of the previous Update
  bool all_ = true;
  std::vector<int> lineFrom_, lineTo_;  // changed span of each picture line, from > to: none
  std::vector<WindowRect> rects_;
};

}  // namespace kolt
