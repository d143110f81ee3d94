/*
 * Turns SDL keyboard events into the keys, break and full-screen requests of the modelled PC. A
 * press goes through KeyDownAction, whose tests run from the most special combination to the
 * plainest; a kNone result leaves the character to the text event, which TextInputKeys converts.
 * WindowHost drops that text after any other result, so each press counts once. No state is kept
 * here.
 */
#include "host/window/window_keys.h"

#include <optional>

#include "host/core/bios_keys.h"
#include "host/core/cp437.h"

namespace kolt {

namespace {

// Only the keypad digits and period depend on mods; keypad Enter is matched before the Num Lock
// test. Keypad 5 has no case and gives nothing.
std::optional<NamedKey> NamedKeyFor(SDL_Keycode sym, uint16_t mods) {
  switch (sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return NamedKey::kEnter;
    case SDLK_ESCAPE: return NamedKey::kEsc;
    case SDLK_BACKSPACE: return NamedKey::kBackspace;
    case SDLK_TAB: return NamedKey::kTab;
    case SDLK_F1: return NamedKey::kF1;
    case SDLK_F2: return NamedKey::kF2;
    case SDLK_F3: return NamedKey::kF3;
    case SDLK_F4: return NamedKey::kF4;
    case SDLK_F5: return NamedKey::kF5;
    case SDLK_F6: return NamedKey::kF6;
    case SDLK_F7: return NamedKey::kF7;
    case SDLK_F8: return NamedKey::kF8;
    case SDLK_F9: return NamedKey::kF9;
    case SDLK_F10: return NamedKey::kF10;
    case SDLK_F11: return NamedKey::kF11;
    case SDLK_F12: return NamedKey::kF12;
    case SDLK_UP: return NamedKey::kUp;
    case SDLK_DOWN: return NamedKey::kDown;
    case SDLK_LEFT: return NamedKey::kLeft;
    case SDLK_RIGHT: return NamedKey::kRight;
    case SDLK_HOME: return NamedKey::kHome;
    case SDLK_END: return NamedKey::kEnd;
    case SDLK_INSERT: return NamedKey::kIns;
    case SDLK_DELETE: return NamedKey::kDel;
    case SDLK_PAGEUP: return NamedKey::kPgUp;
    case SDLK_PAGEDOWN: return NamedKey::kPgDn;
    default: break;
  }
  // With Num Lock off the keypad is the cursor block; with it on the digits
  // arrive as text.
  if (mods & KMOD_NUM) return std::nullopt;
  switch (sym) {
    case SDLK_KP_8: return NamedKey::kUp;
    case SDLK_KP_2: return NamedKey::kDown;
    case SDLK_KP_4: return NamedKey::kLeft;
    case SDLK_KP_6: return NamedKey::kRight;
    case SDLK_KP_7: return NamedKey::kHome;
    case SDLK_KP_1: return NamedKey::kEnd;
    case SDLK_KP_0: return NamedKey::kIns;
    case SDLK_KP_PERIOD: return NamedKey::kDel;
    case SDLK_KP_9: return NamedKey::kPgUp;
    case SDLK_KP_3: return NamedKey::kPgDn;
    default: return std::nullopt;
  }
}

}  // namespace

WindowKeyAction KeyDownAction(SDL_Keycode sym, uint16_t mods) {
  const bool ctrl = (mods & KMOD_CTRL) != 0, shift = (mods & KMOD_SHIFT) != 0, alt = (mods & KMOD_ALT) != 0;
  using Kind = WindowKeyAction::Kind;
  if ((sym == SDLK_RETURN || sym == SDLK_KP_ENTER) && alt && !ctrl) return {Kind::kToggleFullscreen, {}};
  // This must come before the letter branch, which would turn Ctrl-C into an ordinary key.
  if ((ctrl && (sym == SDLK_c || sym == SDLK_PAUSE)) || sym == SDLK_CANCEL) return {Kind::kBreak, {}};
  if (const auto named = NamedKeyFor(sym, mods)) {
    KeyMod km = KeyMod::kNone;
    if (shift) km = km | KeyMod::kShift;
    if (ctrl) km = km | KeyMod::kCtrl;
    if (alt) km = km | KeyMod::kAlt;
    if (const auto pair = BiosKeyFor(*named, km)) return {Kind::kKey, *pair};
    return {};
  }
  // Letters with Ctrl or Alt are keys of their own (Ctrl-Y clears a field).
  // The right Alt is AltGr on many layouts and types text, so it is left to
  // the text input, as is Ctrl together with Alt.
  const bool leftAlt = (mods & KMOD_LALT) != 0 && (mods & KMOD_MODE) == 0;
  // Exactly one of Ctrl and left Alt may be held. Ctrl with the right Alt passes the first test,
  // since leftAlt is false, and is stopped by the second. SDL's letter keycodes are lower-case
  // ASCII, so the cast loses nothing and Shift makes no difference.
  if (sym >= SDLK_a && sym <= SDLK_z && ctrl != leftAlt && !(ctrl && alt)) {
    const auto letter = static_cast<uint8_t>(sym);
    return {Kind::kKey, BiosKeyForChar(letter, ctrl ? KeyMod::kCtrl : KeyMod::kAlt)};
  }
  return {};
}

std::vector<KeyPair> TextInputKeys(std::string_view utf8) {
  std::vector<KeyPair> keys;
  size_t i = 0;
  while (i < utf8.size()) {
    const auto cp = NextCodePoint(utf8, i);
    // Broken input is skipped, not fatal; the loop ends only because NextCodePoint moves i on.
    if (!cp) continue;
    if (const auto b = UnicodeToCp437(*cp); b && *b != 0) keys.push_back(BiosKeyForChar(*b));
  }
  return keys;
}

}  // namespace kolt
