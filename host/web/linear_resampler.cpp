#include "host/web/linear_resampler.h"

#include <cmath>

namespace kolt {

void LinearResampler::Push(const int16_t* in, size_t n, std::vector<float>& out) {
  if (n == 0) return;
  constexpr float kScale = 1.0f / 32768.0f;
  const auto last = static_cast<double>(n - 1);
  while (pos_ < last) {
    const double base = std::floor(pos_);
    const auto i = static_cast<std::ptrdiff_t>(base);
    const float a = i < 0 ? prev_ : static_cast<float>(in[i]) * kScale;
    const float b = static_cast<float>(in[i + 1]) * kScale;
    out.push_back(a + (b - a) * static_cast<float>(pos_ - base));
    pos_ += step_;
  }
  pos_ -= static_cast<double>(n);
  prev_ = static_cast<float>(in[n - 1]) * kScale;
}

}  // namespace kolt
