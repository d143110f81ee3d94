// Band-limited sample-rate conversion of the modelled PC's mono 16-bit sound
// to an output's rate (libsoxr at its high quality: passband flat to 91% of
// the lower Nyquist frequency, everything from there up removed by well over
// 100 dB, TPDF dither on the way back to 16 bits). The same rate passes
// samples through untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct soxr;  // libsoxr's own, outside our namespace

namespace kolt {

class Resampler {
 public:
  // Throws std::runtime_error when the converter cannot be made.
  Resampler(uint32_t inRate_hz, uint32_t outRate_hz);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Appends what `n` more input samples give to `out`.
  void Process(const int16_t* in, size_t n, std::vector<int16_t>& out);
  // The end of the input: appends the rest, so that the whole output is
  // exactly as long as the input at the output's rate (rounded to the
  // nearest sample).
  void Finish(std::vector<int16_t>& out);

  uint32_t InRate_hz() const { return in_hz_; }
  uint32_t OutRate_hz() const { return out_hz_; }
  uint64_t InSamples() const { return inSamples_; }
  uint64_t OutSamples() const { return outSamples_; }

 private:
  uint32_t in_hz_;
  uint32_t out_hz_;
  ::soxr* soxr_ = nullptr;
  uint64_t inSamples_ = 0;
  uint64_t outSamples_ = 0;
};

}  // namespace kolt
