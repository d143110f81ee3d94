#include "host/core/audio_wav.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kolt {

namespace {

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, static_cast<uint16_t>(v));
  Put16(p + 2, static_cast<uint16_t>(v >> 16));
}
// A chunk's four-letter name, no terminator.
void PutTag(uint8_t* p, const char (&tag)[5]) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(tag[i]);
}

}  // namespace

WavWriter::~WavWriter() { Close(); }

bool WavWriter::Open(const std::string& path, uint32_t rate_hz) {
  Close();
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) {
    error_ = std::strerror(errno);
    return false;
  }
  rate_hz_ = rate_hz;
  frames_ = 0;
  sinceHeader_ = 0;
  failed_ = false;
  error_.clear();
  WriteHeader();
  // Flushed at once, so a file that cannot take data (a full disk, /dev/full)
  // is refused with its reason before the run.
  if (std::fflush(file_) != 0) Fail();
  return !failed_;
}

void WavWriter::Fail() {
  if (!failed_) error_ = errno != 0 ? std::strerror(errno) : "write failed";
  failed_ = true;
}

void WavWriter::WriteHeader() {
  const uint32_t dataBytes = static_cast<uint32_t>(frames_ * 2);
  uint8_t h[kHeaderBytes];
  PutTag(h, "RIFF");
  Put32(h + 4, static_cast<uint32_t>(kHeaderBytes - 8 + dataBytes));
  PutTag(h + 8, "WAVE");
  PutTag(h + 12, "fmt ");
  Put32(h + 16, 16);  // PCM format chunk
  Put16(h + 20, 1);   // integer PCM
  Put16(h + 22, 1);   // mono
  Put32(h + 24, rate_hz_);
  Put32(h + 28, rate_hz_ * 2);
  Put16(h + 32, 2);
  Put16(h + 34, 16);
  PutTag(h + 36, "data");
  Put32(h + 40, dataBytes);
  errno = 0;
  if (std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(h, 1, sizeof h, file_) != sizeof h ||
      std::fseek(file_, 0, SEEK_END) != 0) {
    Fail();
  }
  sinceHeader_ = 0;
}

void WavWriter::Write(const int16_t* samples, size_t frames) {
  if (!file_) return;
  if (frames > kMaxFrames - frames_) frames = static_cast<size_t>(kMaxFrames - frames_);
  uint8_t buf[2 * 1024];
  while (frames > 0) {
    const size_t n = std::min<size_t>(frames, sizeof buf / 2);
    for (size_t i = 0; i < n; ++i) Put16(buf + 2 * i, static_cast<uint16_t>(samples[i]));
    errno = 0;
    if (std::fwrite(buf, 2, n, file_) != n) Fail();
    frames_ += n;
    sinceHeader_ += n;
    samples += n;
    frames -= n;
  }
  if (sinceHeader_ >= rate_hz_) {
    WriteHeader();
    errno = 0;
    if (std::fflush(file_) != 0) Fail();
  }
}

bool WavWriter::Close() {
  if (!file_) return !failed_;
  WriteHeader();
  errno = 0;
  if (std::fclose(file_) != 0) Fail();
  file_ = nullptr;
  return !failed_;
}

}  // namespace kolt
