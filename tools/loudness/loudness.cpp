/*
 * Feeds the whole mono buffer to one libebur128 state, reads the loudness and both peaks back from
 * it, and averages the samples separately for the DC.
 */
#include "tools/loudness/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace kolt {

namespace {

// Silence gives minus infinity; a peak of 0.5 gives about -6.02.
double Dbfs(double linear) { return linear > 0 ? 20 * std::log10(linear) : -HUGE_VAL; }

}  // namespace

Loudness MeasureLoudness(const int16_t* samples, size_t frames, uint32_t rate_hz) {
  // ebur128_destroy takes the address of a pointer, so the deleter passes that of its own copy.
  std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> st(
      ebur128_init(1, rate_hz, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_SAMPLE_PEAK),
      [](ebur128_state* s) { ebur128_destroy(&s); });
  if (!st) throw std::runtime_error("libebur128 cannot measure at this rate");
  if (ebur128_add_frames_short(st.get(), samples, frames) != EBUR128_SUCCESS)
    throw std::runtime_error("libebur128 refused the samples");
  Loudness l;
  ebur128_loudness_global(st.get(), &l.integrated_lufs);
  double peak = 0;
  // Peaks come back linear, with 1.0 as full scale, hence Dbfs; the loudness is already in LUFS.
  ebur128_true_peak(st.get(), 0, &peak);
  l.truePeak_dbfs = Dbfs(peak);
  ebur128_sample_peak(st.get(), 0, &peak);
  l.samplePeak_dbfs = Dbfs(peak);
  double sum = 0;
  for (size_t i = 0; i < frames; ++i) sum += samples[i];
  // A mean of 328 gives about 0.01; an empty buffer gives 0 instead of dividing by zero.
  l.dc = frames > 0 ? sum / static_cast<double>(frames) / 32768.0 : 0;
  return l;
}

}  // namespace kolt
