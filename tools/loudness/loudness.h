// How loud a rendered tune is, in the measures a mastering engineer uses:
// integrated loudness (ITU-R BS.1770, gated, in LUFS), true peak (4x
// oversampled, in dBFS) and the DC left in it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kolt {

struct Loudness {
  double integrated_lufs = 0;
  double truePeak_dbfs = 0;
  double samplePeak_dbfs = 0;
  double dc = 0;  // mean sample, as a fraction of full scale
};

// Mono 16-bit samples at rate_hz; a mono signal counts as one front channel.
Loudness MeasureLoudness(const int16_t* samples, size_t frames, uint32_t rate_hz);

}  // namespace kolt
