/*
 * Models a write port whose bytes alternate between index and data, with expectData_ recording
 * which comes next.
 */
#include "platform/vga_attr.h"

namespace kolt {

void VgaAttr::Write(uint8_t v) {
  if (!expectData_) {
    // Bit 5 is stored for DisplayOn() but ignored in selection: 0x30 selects register 0x10.
    index_ = v & 0x3F;
  } else if ((index_ & 0x1F) < kRegisters) {
    regs_[index_ & 0x1F] = v;
  }
  expectData_ = !expectData_;
}

void VgaAttr::Reset() {
  static constexpr std::array<uint8_t, kRegisters> kMode3 = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14,
                                                             0x07, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D,
                                                             0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00};
  regs_ = kMode3;
  index_ = 0x20;
  expectData_ = false;
}

}  // namespace kolt
