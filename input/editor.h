// The single-line field editor, its character classes, the refusing beep.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "input/editor_state.h"

namespace kolt {

class Machine;

enum FieldKind : uint8_t {
  AsciiText = 0,
  ExtendedText = 1,
  FileNameText = 2,
  FileMaskText = 3,
  PathMaskText = 4,
  NumericText = 5,
  YesNo = 6,
};

// True when byte c is accepted as text by the class (the five command bytes
// 0, 8, 13, 25 and 27 are not text, the filter lets them through separately).
bool InFieldClass(FieldKind kind, uint8_t c);

void EditField(Machine& m, const EditorState& state, std::string& Text, std::string_view Initial,
               FieldKind Kind, uint8_t Width, uint8_t Column, uint8_t Row, uint8_t SlotChar, bool Masked,
               bool UpperCase);
void Beep(Machine& m);
void BiosWait(Machine& m, uint16_t Ms);
void FlushKeys(Machine& m);

}  // namespace kolt
