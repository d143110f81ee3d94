// Attribute controller at 3C0h (write) / 3C1h (read), with its index/data
// flip-flop that a read of the input status register resets to "index".
#pragma once

#include <array>
#include <cstdint>

namespace kolt {

class VgaAttr {
 public:
  static constexpr int kRegisters = 0x15;

  // Port 3C0h: first byte an index (bit 5 = palette address source, keep the
  // display on), second byte data for it.
  void Write(uint8_t v);
  uint8_t ReadIndex() const { return index_; }
  uint8_t ReadData() const { return (index_ & 0x1F) < kRegisters ? regs_[index_ & 0x1F] : 0; }
  void ResetFlipFlop() { expectData_ = false; }
  bool ExpectsData() const { return expectData_; }
  void Reset();

  uint8_t Reg(int i) const { return regs_[i]; }
  // 00h-0Fh palette: text colour -> DAC entry (6 bits)
  uint8_t PaletteReg(int c) const { return regs_[c & 15] & 0x3F; }
  // 10h  ----x--- blink enable  -----x-- line graphics (9th column copies C0h-DFh)
  uint8_t ModeControl() const { return regs_[0x10]; }
  // 13h  ----xxxx horizontal pel panning
  uint8_t PelPanning() const { return regs_[0x13] & 0x0F; }
  bool DisplayOn() const { return (index_ & 0x20) != 0; }

 private:
  std::array<uint8_t, kRegisters> regs_{};
  uint8_t index_ = 0x20;
  bool expectData_ = false;
};

}  // namespace kolt
