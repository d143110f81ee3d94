// Keeps the model clock in step with the wall clock for a real-time host:
// the model may run ahead and then waits; when it falls behind it runs on
// without waiting until it has caught up.
#pragma once

#include <cstdint>

namespace kolt {

class FramePacer {
 public:
  // Further behind than this (the process was stopped, the window dragged
  // for seconds), the lost time is dropped instead of raced through.
  static constexpr int64_t kMaxLag_us = 250000;

  // Model time model_us is wall time wall_us.
  void Anchor(uint64_t model_us, int64_t wall_us) { offset_us_ = wall_us - static_cast<int64_t>(model_us); }

  // How long to wait until model time model_us is due at wall time wall_us;
  // 0 or less when it is due. Drops the lag past kMaxLag_us.
  int64_t Wait_us(uint64_t model_us, int64_t wall_us) {
    const int64_t wait = offset_us_ + static_cast<int64_t>(model_us) - wall_us;
    if (wait < -kMaxLag_us) Anchor(model_us, wall_us);
    return wait < -kMaxLag_us ? 0 : wait;
  }

 private:
  int64_t offset_us_ = 0;
};

}  // namespace kolt
