// Module-level variable of the field editor.
#pragma once

#include <cstdint>

namespace kolt {

struct EditorState {
  uint8_t MaskChar = 0;  // echoed for each character of a masked field
};

}  // namespace kolt
