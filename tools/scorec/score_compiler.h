// The score compiler: a tune written as readable text (instruments as named
// sets of FM operator values, patterns as rows of notes per channel, the order
// list) turned into an HSC-tracker module. The text format is described in
// score_format.md beside this file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "player/hsc_format.h"

namespace kolt::scorec {

// The module layout (player/hsc_format.h), in the compiler's own types.
inline constexpr size_t kInstrumentCount = hsc::kInstrumentCount;
inline constexpr size_t kInstrumentBytes = hsc::kInstrumentBytes;
inline constexpr size_t kOrderOffset = hsc::kOrderOffset;
inline constexpr size_t kOrderLength = hsc::kOrderLength;
inline constexpr size_t kPatternOffset = hsc::kPatternOffset;
inline constexpr int kRows = hsc::kRows;
inline constexpr int kChannels = hsc::kChannels;
inline constexpr size_t kPatternBytes = hsc::kPatternBytes;

using hsc::kNoteEmpty;
using hsc::kNoteInstrument;
using hsc::kNoteKeyOff;
using hsc::kOrderEnd;
using hsc::kOrderJump;
using hsc::kOrderLastJump;

constexpr size_t ModuleSize(size_t patterns) { return kPatternOffset + kPatternBytes * patterns + 1; }

struct Compiled {
  std::vector<uint8_t> module;      // empty when there are errors
  std::vector<std::string> errors;  // each "file:line: message"
  int patterns = 0;
  int orderLength = 0;  // entries played before the list loops or ends
};

Compiled CompileScore(std::string_view source, std::string_view fileName);

// The C++ source that defines `const std::array<uint8_t, N> <symbol>` in
// namespace embedded, for the resources library.
std::string ModuleAsCpp(const std::vector<uint8_t>& module, std::string_view symbol, std::string_view origin);

}  // namespace kolt::scorec
