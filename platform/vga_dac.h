// VGA DAC: 256 entries of three 6-bit components behind ports 3C7h-3C9h.
#pragma once

#include <array>
#include <cstdint>

namespace kolt {

class VgaDac {
 public:
  // 3C7h write: read index; 3C8h write: write index; 3C9h: data, red, green,
  // blue in turn, the index advancing after each blue.
  void WriteReadIndex(uint8_t v) {
    readIndex_ = v;
    readSub_ = 0;
  }
  void WriteWriteIndex(uint8_t v) {
    writeIndex_ = v;
    writeSub_ = 0;
  }
  void WriteData(uint8_t v);
  uint8_t ReadData();
  uint8_t WriteIndex() const { return writeIndex_; }
  // 3C7h read: DAC state, 3 after a read index was set, 0 after a write index.
  uint8_t State() const { return lastWasRead_ ? 3 : 0; }

  void LoadDefaultPalette();
  const std::array<uint8_t, 768>& Entries() const { return entries_; }
  std::array<uint8_t, 768>& Entries() { return entries_; }

 private:
  std::array<uint8_t, 768> entries_{};
  uint8_t readIndex_ = 0, readSub_ = 0;
  uint8_t writeIndex_ = 0, writeSub_ = 0;
  bool lastWasRead_ = false;
};

}  // namespace kolt
