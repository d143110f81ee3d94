#include "host/core/display_latch.h"

namespace kolt {

const VgaView& DisplayLatch::Push(const VgaView& captured) {
  shown_ = captured;
  if (primed_) shown_.startAddress = latchedStart_;
  if (shown_.frame > 0) --shown_.frame;
  latchedStart_ = captured.startAddress;
  primed_ = true;
  return shown_;
}

}  // namespace kolt
