// The browser's keyboard events as the modelled PC's keyboard sees them,
// through the BIOS key table every host shares. Plain C++ (no emscripten),
// so the mapping is tested natively.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/keyboard.h"

namespace kolt {

// What the page passes on from a keydown event: KeyboardEvent.key (the
// layout's meaning: "a", "A", "Enter", "F1", "ArrowUp") and the modifiers.
struct WebKeyEvent {
  std::string_view key;
  bool ctrl = false, alt = false, shift = false, meta = false;
};

struct WebKeyAction {
  enum class Kind : uint8_t { kNone, kKey, kBreak };
  // kNone: not the program's; the browser keeps its default (Ctrl+R, Meta+...).
  Kind kind = Kind::kNone;
  KeyPair key{};
  bool operator==(const WebKeyAction&) const = default;
};

// One keydown. Printable characters are keys here too: the browser gives
// them in `key` already translated by the keyboard layout. Ctrl+V and
// Shift+Insert are left to the browser, which pastes (WebTextKeys).
WebKeyAction WebKeyDown(const WebKeyEvent& e);

// Pasted text (UTF-8) as typed keys: a line break is Enter (CR LF counts
// once), a tab is Tab, characters without a CP437 glyph and other control
// characters are dropped, as is broken UTF-8.
std::vector<KeyPair> WebTextKeys(std::string_view utf8);

}  // namespace kolt
