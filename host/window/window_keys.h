// SDL keyboard events as the modelled PC's keyboard sees them, through the
// BIOS key table every host shares.
#pragma once

#include <SDL2/SDL_keycode.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/keyboard.h"

namespace kolt {

struct WindowKeyAction {
  enum class Kind : uint8_t { kNone, kKey, kBreak, kToggleFullscreen };
  Kind kind = Kind::kNone;
  KeyPair key{};
  bool operator==(const WindowKeyAction&) const = default;
};

// A key press (SDL keycode and modifier state). Printable characters come as
// text input instead and give kNone here, unless Ctrl or the left Alt makes
// them a key combination of their own.
WindowKeyAction KeyDownAction(SDL_Keycode sym, uint16_t mods);

// Typed text (UTF-8) as BIOS keys; characters without a CP437 glyph, and
// broken UTF-8, are dropped.
std::vector<KeyPair> TextInputKeys(std::string_view utf8);

}  // namespace kolt
