// A 16-bit mono PCM WAV file written as samples come. The header's sizes are
// brought up to date every second of audio and at Close, so a file cut off by
// a crash still plays up to its last second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kolt {

class WavWriter {
 public:
  WavWriter() = default;
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // False when the file cannot be created; Error() says why.
  bool Open(const std::string& path, uint32_t rate_hz);
  void Write(const int16_t* samples, size_t frames);
  // Writes the final sizes and closes; false if any write failed.
  bool Close();

  bool IsOpen() const { return file_ != nullptr; }
  uint64_t Frames() const { return frames_; }
  const std::string& Error() const { return error_; }

  static constexpr size_t kHeaderBytes = 44;
  // The RIFF sizes are 32-bit: samples beyond them are dropped.
  static constexpr uint64_t kMaxFrames = (0xFFFFFFFFull - kHeaderBytes) / 2;

 private:
  void WriteHeader();
  void Fail();  // keeps the reason of the first failure

  std::FILE* file_ = nullptr;
  uint32_t rate_hz_ = 0;
  uint64_t frames_ = 0;
  uint64_t sinceHeader_ = 0;
  bool failed_ = false;
  std::string error_;
};

}  // namespace kolt
