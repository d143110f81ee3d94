#include "platform/vga_dac.h"

namespace kolt {

void VgaDac::WriteData(uint8_t v) {
  entries_[writeIndex_ * 3 + writeSub_] = v & 0x3F;  // the DAC keeps 6 bits
  lastWasRead_ = false;
  if (++writeSub_ == 3) {
    writeSub_ = 0;
    ++writeIndex_;
  }
}

uint8_t VgaDac::ReadData() {
  const uint8_t v = entries_[readIndex_ * 3 + readSub_];
  lastWasRead_ = true;
  if (++readSub_ == 3) {
    readSub_ = 0;
    ++readIndex_;
  }
  return v;
}

// Mode 3 loads the EGA-compatible 64 colours (rgbRGB bits: primary 2/3,
// secondary 1/3 of full scale); the BIOS leaves entries 64-255 black.
void VgaDac::LoadDefaultPalette() {
  entries_.fill(0);
  for (int i = 0; i < 64; ++i) {
    entries_[i * 3] = static_cast<uint8_t>(((i >> 2) & 1) * 42 + ((i >> 5) & 1) * 21);
    entries_[i * 3 + 1] = static_cast<uint8_t>(((i >> 1) & 1) * 42 + ((i >> 4) & 1) * 21);
    entries_[i * 3 + 2] = static_cast<uint8_t>((i & 1) * 42 + ((i >> 3) & 1) * 21);
  }
  readIndex_ = readSub_ = writeIndex_ = writeSub_ = 0;
}

}  // namespace kolt
