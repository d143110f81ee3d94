#include "host/core/band_limited_resampler.h"

#include <soxr.h>

#include <stdexcept>

namespace kolt {

Resampler::Resampler(uint32_t inRate_hz, uint32_t outRate_hz) : in_hz_(inRate_hz), out_hz_(outRate_hz) {
  if (in_hz_ == out_hz_) return;
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_ = soxr_create(in_hz_, out_hz_, 1, &error, &io, &quality, nullptr);
  if (error != nullptr || soxr_ == nullptr) {
    throw std::runtime_error(std::string("cannot resample to ") + std::to_string(out_hz_) +
                             " Hz: " + (error ? error : "no converter"));
  }
}

Resampler::~Resampler() {
  if (soxr_) soxr_delete(soxr_);
}

void Resampler::Process(const int16_t* in, size_t n, std::vector<int16_t>& out) {
  inSamples_ += n;
  if (!soxr_) {
    out.insert(out.end(), in, in + n);
    outSamples_ += n;
    return;
  }
  const size_t at = out.size();
  // Room for everything the input can give at once, plus what the filter held.
  out.resize(at + n * out_hz_ / in_hz_ + 64);
  size_t used = 0, made = 0;
  soxr_process(soxr_, in, n, &used, out.data() + at, out.size() - at, &made);
  out.resize(at + made);
  outSamples_ += made;
  // With room for it all, soxr takes all of the input; should it ever leave
  // some, go on with what it made room for.
  while (used < n) {
    const size_t at2 = out.size();
    out.resize(at2 + (n - used) * out_hz_ / in_hz_ + 64);
    size_t used2 = 0;
    soxr_process(soxr_, in + used, n - used, &used2, out.data() + at2, out.size() - at2, &made);
    out.resize(at2 + made);
    outSamples_ += made;
    used += used2;
    if (used2 == 0 && made == 0) break;
  }
}

void Resampler::Finish(std::vector<int16_t>& out) {
  const uint64_t total = (inSamples_ * out_hz_ + in_hz_ / 2) / in_hz_;
  if (soxr_) {
    for (;;) {
      const size_t at = out.size();
      out.resize(at + 1024);
      size_t made = 0;
      soxr_process(soxr_, nullptr, 0, nullptr, out.data() + at, 1024, &made);
      out.resize(at + made);
      outSamples_ += made;
      if (made == 0 || outSamples_ >= total) break;
    }
  }
  // The filter's tail is cut, or a missing last sample made up, to the length
  // the input stands for.
  if (outSamples_ > total) {
    const uint64_t extra = outSamples_ - total;
    out.resize(out.size() > extra ? out.size() - static_cast<size_t>(extra) : 0);
  } else {
    out.insert(out.end(), static_cast<size_t>(total - outSamples_), int16_t{0});
  }
  outSamples_ = total;
}

}  // namespace kolt
