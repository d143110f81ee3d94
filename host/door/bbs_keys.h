// Keys as ANSI-BBS clients send them. They share the terminals' cursor and
// function keys but have a few of their own: End as CSI K, Page Up and Down as
// CSI V and CSI U, Insert as CSI @, and DEL for the Delete key (Backspace
// sends BS). Everything else is read as the terminal host reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "host/terminal/input_parser.h"
#include "host/terminal/key_map.h"

namespace kolt {

void MapBbsInputToken(const InputToken& token, std::vector<KeyEvent>& out);

// The terminal host's key decoder with the BBS clients' keys. A BBS client
// types CP437 bytes, a terminal UTF-8.
class BbsKeyDecoder {
 public:
  void Feed(std::string_view bytes, uint64_t now_us, bool bbs);
  void Tick(uint64_t now_us) { parser_.Tick(now_us); }
  [[nodiscard]] std::optional<uint64_t> Deadline() const { return parser_.Deadline(); }
  // Keys decoded and not yet taken.
  [[nodiscard]] size_t Waiting() const { return parser_.Waiting(); }
  std::vector<KeyEvent> TakeEvents(bool bbs) {
    std::vector<KeyEvent> events;
    for (const InputToken& t : parser_.TakeTokens()) {
      if (bbs) {
        MapBbsInputToken(t, events);
      } else {
        MapInputToken(t, events, dialect_);
      }
    }
    return events;
  }
  // A terminal's own keys, once it is known.
  void SetDialect(KeyDialect d) { dialect_ = d; }

 private:
  InputParser parser_;
  KeyDialect dialect_ = KeyDialect::kCommon;
};

}  // namespace kolt
