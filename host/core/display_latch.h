// What a frame shows. The start address is latched at the start of a frame,
// while row scan, panning, palette and memory act at once; the program sets
// the start address during one frame and row scan and panning in the next
// retrace. Capturing at every frame boundary and pairing each capture's start
// address with the next capture's other registers gives the picture the
// frame between them showed, never a half-set origin. Every host that shows
// frames (or records them) goes through it.
#pragma once

#include <cstdint>

#include "platform/vga_view.h"

namespace kolt {

class DisplayLatch {
 public:
  // Call at each frame boundary with the state just captured; returns the
  // frame that has just ended.
  const VgaView& Push(const VgaView& captured);
  const VgaView& Shown() const { return shown_; }

 private:
  VgaView shown_{};
  uint16_t latchedStart_ = 0;
  bool primed_ = false;
};

}  // namespace kolt
