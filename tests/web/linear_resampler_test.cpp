#include "host/web/linear_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace kolt;

namespace {

// A sine at the chip's rate, in chunks of the given sizes.
std::vector<float> ResampleSine(double inRate, double outRate, double hz, size_t total,
                                const std::vector<size_t>& chunks) {
  std::vector<int16_t> in(total);
  for (size_t i = 0; i < total; ++i) {
    in[i] = static_cast<int16_t>(
        std::lround(16000.0 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / inRate)));
  }
  LinearResampler r;
  r.SetRates(inRate, outRate);
  std::vector<float> out;
  size_t at = 0, k = 0;
  while (at < total) {
    const size_t n = std::min(chunks[k++ % chunks.size()], total - at);
    r.Push(in.data() + at, n, out);
    at += n;
  }
  return out;
}

TEST(LinearResampler, KeepsRateAndShapeWhateverTheChunks) {
  const double in = 49716, out = 48000, hz = 440;
  const size_t total = 49716;  // one second
  for (const auto& chunks : std::vector<std::vector<size_t>>{{1024}, {1}, {7, 300, 1}, {49716}}) {
    const std::vector<float> got = ResampleSine(in, out, hz, total, chunks);
    // One second in is one second out, within a sample.
    EXPECT_NEAR(static_cast<double>(got.size()), out, 1.5);
    // Output sample j sits at input position j * in / out - 1 (the first
    // one interpolates from the silence before the first chunk).
    double worst = 0;
    for (size_t j = 2; j < got.size(); ++j) {
      const double t = (static_cast<double>(j) * in / out - 1) / in;
      const double want = 16000.0 / 32768.0 * std::sin(2 * std::numbers::pi * hz * t);
      worst = std::max(worst, std::abs(got[j] - want));
    }
    EXPECT_LT(worst, 0.002) << "chunks of " << chunks[0];
  }
}

TEST(LinearResampler, SameRateIsTheInputDelayedByOne) {
  const std::vector<int16_t> in = {0, 16384, -16384, 32767, -32768};
  LinearResampler r;
  r.SetRates(44100, 44100);
  std::vector<float> out;
  r.Push(in.data(), in.size(), out);
  const std::vector<float> want = {0.0f, 0.0f, 0.5f, -0.5f, 32767.0f / 32768.0f};
  EXPECT_EQ(out, want);
}

}  // namespace
