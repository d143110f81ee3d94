// Two-tone word style at the console cursor, plain or letter-spaced.
#pragma once

#include <cstdint>
#include <string_view>

namespace kolt {

class Machine;

inline constexpr uint8_t LetterSpacer = 0;

void WriteStyled(Machine& m, std::string_view text, int16_t colour);
void WriteStyledSpaced(Machine& m, std::string_view text, int16_t colour);
void PutStyledChar(Machine& m, uint8_t c);
void PutSpacedChar(Machine& m, uint8_t c);

}  // namespace kolt
