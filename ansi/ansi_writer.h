// Rows 1-23 of the colour text screen as an ANSI art file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/ansi_sgr.h"

namespace kolt {

class Machine;

// The whole file for a text page (cells as in video memory, at least 23 rows).
std::string BuildAnsiFile(const uint8_t* cells);
// Creates the file through DOS (relative to the current directory) and writes
// it. A save whose temporary someone removed before it took its name is
// written once more from the screen; a second failure ends the program.
void WriteAnsiFile(Machine& m, std::string_view name);
// The same under a name that must be new: false, with nothing written, when
// the name exists (already, or by the time the file would take it).
bool WriteNewAnsiFile(Machine& m, std::string_view name);
// The characters of the saved rows (80 a row) read back from a file as
// WriteAnsiFile writes it, at most `count`; fewer where the file ends early.
std::vector<uint8_t> AnsiFileCharacters(std::string_view file, size_t count);

}  // namespace kolt
