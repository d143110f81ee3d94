// The resampler from the chip's 49,716 Hz to an output's rate: exact
// lengths, clean tones fed in small pieces, nothing folded back from above
// the output's Nyquist frequency, and the pitch kept.
#include "host/core/band_limited_resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "platform/sound_device.h"

namespace kolt {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr uint32_t kIn = SoundDevice::kSampleRate;

// A sine at `hz` and `amplitude` (of full scale), as 16-bit samples at the
// chip's rate.
std::vector<int16_t> Tone(double hz, double amplitude, size_t n) {
  std::vector<int16_t> x(n);
  for (size_t i = 0; i < n; ++i) {
    x[i] = static_cast<int16_t>(
        std::lround(amplitude * 32767 * std::sin(2 * kPi * hz * static_cast<double>(i) / kIn)));
  }
  return x;
}

// Resampled in the uneven small pieces a live output feeds.
std::vector<int16_t> Resample(const std::vector<int16_t>& in, uint32_t out_hz) {
  Resampler r(kIn, out_hz);
  std::vector<int16_t> out;
  const size_t kPieces[] = {256, 1, 731, 64, 2048, 17};
  for (size_t at = 0, k = 0; at < in.size(); ++k) {
    const size_t n = std::min(kPieces[k % std::size(kPieces)], in.size() - at);
    r.Process(in.data() + at, n, out);
    at += n;
  }
  r.Finish(out);
  return out;
}

void Fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2 * kPi / static_cast<double>(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> wk = 1;
      for (size_t k = 0; k < len / 2; ++k, wk *= w) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * wk;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

// Amplitude spectrum (of full scale, a full-scale sine reading 1) of 65,536
// samples from `from`, under a Kaiser window whose sidelobes lie far below
// anything measured here.
std::vector<double> Spectrum(const std::vector<int16_t>& x, size_t from) {
  constexpr size_t kN = 65536;
  constexpr double kBeta = 20;
  auto bessel0 = [](double v) {
    double sum = 1, term = 1;
    for (int k = 1; k < 60; ++k) {
      term *= (v / (2 * k)) * (v / (2 * k));
      sum += term;
    }
    return sum;
  };
  std::vector<std::complex<double>> a(kN);
  double gain = 0;
  for (size_t i = 0; i < kN; ++i) {
    const double r = 2.0 * static_cast<double>(i) / (kN - 1) - 1;
    const double w = bessel0(kBeta * std::sqrt(1 - r * r)) / bessel0(kBeta);
    gain += w;
    a[i] = w * x[from + i] / 32767.0;
  }
  Fft(a);
  std::vector<double> mag(kN / 2);
  for (size_t k = 0; k < kN / 2; ++k) mag[k] = 2 * std::abs(a[k]) / gain;
  return mag;
}

double Db(double v) { return 20 * std::log10(std::max(v, 1e-12)); }

TEST(ResamplerTest, NSecondsAreExactlyNTimesTheRate) {
  for (uint32_t rate : {44100u, 48000u, 22050u, kIn}) {
    for (int seconds : {1, 3}) {
      const std::vector<int16_t> out = Resample(Tone(440, 0.5, size_t{kIn} * seconds), rate);
      EXPECT_EQ(out.size(), size_t{rate} * seconds) << rate << " Hz, " << seconds << " s";
    }
  }
}

TEST(ResamplerTest, ATone15kHzFedInSmallPiecesHasNoSpurAboveMinus90dB) {
  constexpr double kHz = 15600;
  for (uint32_t rate : {44100u, 48000u}) {
    const std::vector<int16_t> out = Resample(Tone(kHz, 0.9, kIn * 2), rate);
    const std::vector<double> mag = Spectrum(out, rate / 4);
    const double binHz = static_cast<double>(rate) / 65536;
    const size_t peak = static_cast<size_t>(std::max_element(mag.begin(), mag.end()) - mag.begin());
    // The pitch is kept: the peak sits on the tone's own bin.
    EXPECT_NEAR(static_cast<double>(peak) * binHz, kHz, binHz) << rate;
    EXPECT_NEAR(Db(mag[peak]), Db(0.9), 0.2) << rate;
    // Everything away from the tone's own lobe (the window's main lobe is
    // about 13 bins wide) is 90 dB or more below it.
    double worst = 0;
    size_t worstBin = 0;
    for (size_t k = 1; k < mag.size(); ++k) {
      if (k + 16 > peak && k < peak + 16) continue;
      if (mag[k] > worst) worst = mag[k], worstBin = k;
    }
    EXPECT_LT(Db(worst / mag[peak]), -90) << rate << " Hz: spur at " << static_cast<double>(worstBin) * binHz;
  }
}

TEST(ResamplerTest, AToneAboveTheOutputsNyquistFrequencyIsSuppressed) {
  // 23.49 kHz would fold to 20.61 kHz at 44.1 kHz and to 24.51 at 48 kHz...
  // which is above that Nyquist frequency too; 24.2 kHz folds to 23.8.
  struct Case {
    uint32_t rate;
    double hz;
  } const kCases[] = {{44100, 23490}, {44100, 22500}, {48000, 24200}};
  for (const Case& c : kCases) {
    const std::vector<int16_t> out = Resample(Tone(c.hz, 0.9, kIn * 2), c.rate);
    const std::vector<double> mag = Spectrum(out, c.rate / 4);
    const double loudest = *std::max_element(mag.begin() + 1, mag.end());
    EXPECT_LT(Db(loudest / 0.9), -90) << c.hz << " Hz into " << c.rate << " Hz";
  }
}

}  // namespace
}  // namespace kolt
