// CRT controller behind index/data ports 3D4h/3D5h (colour base).
#pragma once

#include <array>
#include <cstdint>

namespace kolt {

class VgaCrtc {
 public:
  static constexpr int kRegisters = 0x19;

  void WriteIndex(uint8_t v) { index_ = v; }
  uint8_t Index() const { return index_; }
  void WriteData(uint8_t v) {
    if (index_ < kRegisters) regs_[index_] = v;
  }
  uint8_t ReadData() const { return index_ < kRegisters ? regs_[index_] : 0xFF; }
  void Reset();

  uint8_t Reg(int i) const { return regs_[i]; }
  void SetReg(int i, uint8_t v) { regs_[i] = v; }

  // 08h  -xx----- byte panning   ---xxxxx preset row scan
  uint8_t PresetRowScan() const { return regs_[0x08] & 0x1F; }
  // 09h  ---xxxxx maximum scan line (character height - 1)
  uint8_t MaxScanLine() const { return regs_[0x09] & 0x1F; }
  // 0Ah  --x----- cursor off         ---xxxxx cursor start line
  uint8_t CursorStart() const { return regs_[0x0A]; }
  // 0Bh  ---xxxxx cursor end line
  uint8_t CursorEnd() const { return regs_[0x0B] & 0x1F; }
  // 0Ch/0Dh start address high/low, in character cells
  uint16_t StartAddress() const { return static_cast<uint16_t>(regs_[0x0C] << 8 | regs_[0x0D]); }
  // 0Eh/0Fh cursor location high/low, in character cells
  uint16_t CursorLocation() const { return static_cast<uint16_t>(regs_[0x0E] << 8 | regs_[0x0F]); }
  void SetCursorLocation(uint16_t cell) {
    regs_[0x0E] = static_cast<uint8_t>(cell >> 8);
    regs_[0x0F] = static_cast<uint8_t>(cell);
  }

 private:
  std::array<uint8_t, kRegisters> regs_{};
  uint8_t index_ = 0;
};

}  // namespace kolt
