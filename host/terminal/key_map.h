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
    kKey,                  // `key` holds the BIOS pair
    kBreak,                // Ctrl-C: the break key
    kSuspend,              // Ctrl-Z: stop the process
    kPaletteReply,         // an OSC 4 colour answer: colour `number` (-1: not said) is `text` (e.g.
                           // "rgb:0000/0000/0000")
    kKeyboardFlags,        // the terminal answered the kitty keyboard query
    kDeviceAttributes,     // DA1: `text` holds its parameters ("62;22")
    kCursorStyle,          // the DECRQSS answer for the cursor style: `text` is its number
    kSecondaryAttributes,  // DA2: `text` holds its parameters ("41;379;0"), `number` the first
    kTerminalName,         // XTVERSION: `text` is the name and version ("XTerm(379)")
  };
  Kind kind = Kind::kKey;
  KeyPair key{};
  int number = -1;
  std::string text;
  bool operator==(const KeyEvent&) const = default;
};

// Where a terminal's keys differ from everyone's: st sends Delete as CSI P,
// which is F1 elsewhere (kitty's), and its modified Insert, Delete, Home and
// End as editing sequences.
enum class KeyDialect : uint8_t { kCommon, kSt };

// Appends what one token means, if anything.
void MapInputToken(const InputToken& token, std::vector<KeyEvent>& out,
                   KeyDialect dialect = KeyDialect::kCommon);

}  // namespace kolt
