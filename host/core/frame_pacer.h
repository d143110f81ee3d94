// Keeps the model clock in step with the wall clock for a real-time host:
// the model may run ahead and then waits; when it falls behind it runs on
// without waiting until it has caught up. Every real-time host paces with it.
#pragma once

#include <cstdint>

namespace kolt {

class FramePacer {
 public:
  // Further behind than this (the process was stopped, the window dragged
  // for seconds), the lost time is dropped instead of raced through.
  static constexpr int64_t kMaxLag_us = 250000;

  // Model time model_us is wall time wall_us (at the start, after a stop).
  void Anchor(uint64_t model_us, int64_t wall_us) { offset_us_ = wall_us - static_cast<int64_t>(model_us); }

  // The wall time at which model time model_us is due, seen at wall time
  // wall_us. More than kMaxLag_us behind, the lost time is dropped: the pace
  // starts again from now.
  int64_t Due_us(uint64_t model_us, int64_t wall_us) {
    const int64_t due = offset_us_ + static_cast<int64_t>(model_us);
    if (wall_us - due <= kMaxLag_us) return due;
    Anchor(model_us, wall_us);
    return wall_us;
  }

  // How long to wait until model_us is due; 0 or less when it is.
  int64_t Wait_us(uint64_t model_us, int64_t wall_us) { return Due_us(model_us, wall_us) - wall_us; }

 private:
  int64_t offset_us_ = 0;
};

}  // namespace kolt
