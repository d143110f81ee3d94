// Input status register 1 at 3DAh (colour base), read only:
//   bit 3  vertical retrace: 1 for the sync window at the start of a frame
//   bit 0  display disabled: 1 in any blanking, here the retrace window
// Reading it also resets the attribute controller's index/data flip-flop
// (the Machine does that, as it owns both).
#pragma once

#include <cstdint>

namespace kolt {

struct InputStatus {
  static constexpr uint16_t kPort = 0x3DA;
  static constexpr uint8_t kRetrace = 0x08;
  static constexpr uint8_t kDisplayDisabled = 0x01;

  static constexpr uint8_t Value(bool inRetrace) { return inRetrace ? kRetrace | kDisplayDisabled : 0; }
};

}  // namespace kolt
