// The FM chip's register stream as a VGM 1.51 file: a YM3812 at 3,579,545 Hz,
// each write a 5Ah command, waits counted in the format's 44,100 Hz samples,
// a one-sample wait between a key-off and the next write, and an optional
// loop point.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kolt::play {

class VgmWriter {
 public:
  static constexpr uint32_t kVersion = 0x151;
  static constexpr uint32_t kYm3812Clock_hz = 3579545;
  static constexpr uint32_t kVgmRate_hz = 44100;
  static constexpr size_t kHeaderBytes = 0x80;

  explicit VgmWriter(uint32_t sourceRate_hz) : sourceRate_hz_(sourceRate_hz) {}

  // A register write at `sample` of the source rate; samples never go back.
  void Write(uint8_t reg, uint8_t value, uint64_t sample);
  // A place in the stream: at `sample`, before any write made there later.
  struct Mark {
    size_t offset = 0;
    uint64_t vgmSamples = 0;
  };
  Mark MarkHere(uint64_t sample);
  // The player goes back to `mark` at the end of the stream.
  void SetLoop(const Mark& mark);
  // Waits up to `sample`, closes the stream and gives the whole file.
  std::vector<uint8_t> Finish(uint64_t sample);

  uint64_t VgmSamples(uint64_t sample) const {
    return (sample * kVgmRate_hz + sourceRate_hz_ / 2) / sourceRate_hz_;
  }

 private:
  void WaitUntil(uint64_t sample);

  uint32_t sourceRate_hz_;
  std::vector<uint8_t> data_;
  uint64_t at_ = 0;  // VGM samples the stream has waited so far
  bool looped_ = false;
  Mark loop_;
  uint8_t regs_[256] = {};
  std::optional<uint64_t> keyOffAt_;  // the VGM sample of a key-off just written
};

}  // namespace kolt::play
