// Terminal input bytes to key events: the input parser's tokens through the
// key map. A plain object: it is fed bytes and told the time.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "host/terminal/input_parser.h"
#include "host/terminal/key_map.h"

namespace kolt {

class KeyDecoder {
 public:
  static constexpr uint64_t kEscWait_us = InputParser::kEscWait_us;
  static constexpr uint64_t kSequenceWait_us = InputParser::kSequenceWait_us;
  static constexpr size_t kMaxSequence = InputParser::kMaxSequence;

  void Feed(std::string_view bytes, uint64_t now_us) { parser_.Feed(bytes, now_us); }
  // Time has passed without input: settles a pending lone Esc.
  void Tick(uint64_t now_us) { parser_.Tick(now_us); }
  // When Tick must next be called, if something is pending.
  [[nodiscard]] std::optional<uint64_t> Deadline() const { return parser_.Deadline(); }
  // Decoded events since the last call, oldest first.
  std::vector<KeyEvent> TakeEvents() {
    std::vector<KeyEvent> events;
    for (const InputToken& t : parser_.TakeTokens()) MapInputToken(t, events, dialect_);
    return events;
  }
  // Once the terminal is known: its own keys.
  void SetDialect(KeyDialect d) { dialect_ = d; }
  [[nodiscard]] bool Idle() const { return parser_.Idle(); }

 private:
  InputParser parser_;
  KeyDialect dialect_ = KeyDialect::kCommon;
};

}  // namespace kolt
