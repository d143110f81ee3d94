// What the input parser's tokens mean to the program: BIOS keys in the
// xterm, VT220, rxvt and Linux console encodings, xterm's modifier parameters
// and the kitty keyboard protocol's CSI u form; the break and suspend keys;
// and the terminal's answers to the host's questions. Tokens it does not
// know mean nothing: they are never typed as text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/core/bios_keys.h"
#include "host/terminal/input_parser.h"
#include "platform/keyboard.h"

namespace kolt {

struct KeyEvent {
  enum class Kind : uint8_t {
    kKey,            // `key` holds the BIOS pair
    kBreak,          // Ctrl-C: the break key
    kSuspend,        // Ctrl-Z: stop the process
    kPaletteReply,   // an OSC 4 colour answer: colour `number` (-1: not said) is `text` (e.g.
                     // "rgb:0000/0000/0000")
    kKeyboardFlags,  // the terminal answered the kitty keyboard query
    kDeviceAttributes,
    kCursorStyle,  // the DECRQSS answer for the cursor style: `text` is its number
  };
  Kind kind = Kind::kKey;
  KeyPair key{};
  int number = -1;
  std::string text;
  bool operator==(const KeyEvent&) const = default;
};

// Appends what one token means, if anything.
void MapInputToken(const InputToken& token, std::vector<KeyEvent>& out);

}  // namespace kolt
