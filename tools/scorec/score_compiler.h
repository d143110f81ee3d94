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

namespace kolt::scorec {

// Module layout: 128 instruments of 12 bytes, the 51-byte order list, then
// patterns of 64 rows x 9 channels x (note, effect), and one closing zero byte.
inline constexpr size_t kInstrumentCount = 128;
inline constexpr size_t kInstrumentBytes = 12;
inline constexpr size_t kOrderOffset = kInstrumentCount * kInstrumentBytes;
inline constexpr size_t kOrderLength = 51;
inline constexpr size_t kPatternOffset = kOrderOffset + kOrderLength;
inline constexpr int kRows = 64;
inline constexpr int kChannels = 9;
inline constexpr size_t kPatternBytes = size_t{kRows} * kChannels * 2;

// Note byte values with a meaning of their own.
inline constexpr uint8_t kNoteEmpty = 0x00;
inline constexpr uint8_t kNoteKeyOff = 0x7F;
inline constexpr uint8_t kNoteInstrument = 0x80;
// Order list: 80h-B1h jump to the order in the low bits, anything above ends.
inline constexpr uint8_t kOrderJump = 0x80;
inline constexpr uint8_t kOrderLastJump = 0xB1;
inline constexpr uint8_t kOrderEnd = 0xFF;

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
