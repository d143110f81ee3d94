// The chip's sample rate to the page's: linear interpolation, which is all a
// rate so close to the output's needs (49,716 Hz to 48,000 or 44,100 Hz).
// Plain C++, tested natively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kolt {

class LinearResampler {
 public:
  void SetRates(double inRate, double outRate) { step_ = inRate / outRate; }
  double Step() const { return step_; }
  // Appends the output samples (-1 to 1) that the input chunk completes.
  void Push(const int16_t* in, size_t n, std::vector<float>& out);

 private:
  double step_ = 1.0;
  double pos_ = -1.0;  // next output position, in input samples from the chunk's start
  float prev_ = 0.0f;  // the last sample of the previous chunk (position -1)
};

}  // namespace kolt
