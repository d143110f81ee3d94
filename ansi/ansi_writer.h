// Rows 1-23 of the colour text screen as an ANSI art file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "formats/ansi_sgr.h"

namespace kolt {

class Machine;

// The whole file for a text page (cells as in video memory, at least 23 rows).
std::string BuildAnsiFile(const uint8_t* cells);
// Creates the file through DOS (relative to the current directory) and writes it.
void WriteAnsiFile(Machine& m, std::string_view name);

}  // namespace kolt
