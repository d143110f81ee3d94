#include "host/web/web_keys.h"

#include <array>
#include <optional>

#include "host/core/bios_keys.h"
#include "host/core/cp437.h"

namespace kolt {

namespace {

struct NamedKeyName {
  std::string_view name;
  NamedKey key;
};

// KeyboardEvent.key values of the keys that are not characters. The keypad
// with Num Lock off already arrives as the cursor block's names.
constexpr std::array<NamedKeyName, 29> kNamedKeys = {{
    {"Enter", NamedKey::kEnter},
    {"Escape", NamedKey::kEsc},
    {"Esc", NamedKey::kEsc},
    {"Backspace", NamedKey::kBackspace},
    {"Tab", NamedKey::kTab},
    {"F1", NamedKey::kF1},
    {"F2", NamedKey::kF2},
    {"F3", NamedKey::kF3},
    {"F4", NamedKey::kF4},
    {"F5", NamedKey::kF5},
    {"F6", NamedKey::kF6},
    {"F7", NamedKey::kF7},
    {"F8", NamedKey::kF8},
    {"F9", NamedKey::kF9},
    {"F10", NamedKey::kF10},
    {"F11", NamedKey::kF11},
    {"F12", NamedKey::kF12},
    {"ArrowUp", NamedKey::kUp},
    {"ArrowDown", NamedKey::kDown},
    {"ArrowLeft", NamedKey::kLeft},
    {"ArrowRight", NamedKey::kRight},
    {"Home", NamedKey::kHome},
    {"End", NamedKey::kEnd},
    {"Insert", NamedKey::kIns},
    {"Delete", NamedKey::kDel},
    {"PageUp", NamedKey::kPgUp},
    {"PageDown", NamedKey::kPgDn},
    {"Up", NamedKey::kUp},
    {"Down", NamedKey::kDown},
}};

std::optional<NamedKey> NamedKeyFor(std::string_view key) {
  for (const auto& n : kNamedKeys) {
    if (n.name == key) return n.key;
  }
  return std::nullopt;
}

// The one character `key` names, if it is exactly one code point.
std::optional<char32_t> SingleCharacter(std::string_view key) {
  if (key.empty()) return std::nullopt;
  size_t i = 0;
  const auto cp = NextCodePoint(key, i);
  if (!cp || i != key.size()) return std::nullopt;
  return cp;
}

}  // namespace

WebKeyAction WebKeyDown(const WebKeyEvent& e) {
  using Kind = WebKeyAction::Kind;
  // The system's own shortcuts (Cmd on a Mac, the Windows key) stay theirs.
  if (e.meta) return {};
  const auto ch = SingleCharacter(e.key);
  // The browser's paste keys stay the browser's: the paste comes as text.
  if ((e.ctrl && !e.alt && ch && (*ch == 'v' || *ch == 'V')) || (e.shift && e.key == "Insert")) return {};
  if ((e.ctrl && ch && (*ch == 'c' || *ch == 'C')) || (e.ctrl && (e.key == "Pause" || e.key == "Cancel"))) {
    return {Kind::kBreak, {}};
  }
  if (const auto named = NamedKeyFor(e.key)) {
    KeyMod km = KeyMod::kNone;
    if (e.shift) km = km | KeyMod::kShift;
    if (e.ctrl) km = km | KeyMod::kCtrl;
    if (e.alt) km = km | KeyMod::kAlt;
    if (const auto pair = BiosKeyFor(*named, km)) return {Kind::kKey, *pair};
    return {};
  }
  if (!ch) return {};  // Shift, Dead, Unidentified, media keys
  // Ctrl with Alt is AltGr on many layouts: the key names the typed character.
  const bool altGr = e.ctrl && e.alt;
  if (!altGr && (e.ctrl || e.alt)) {
    // Letters with Ctrl or Alt are keys of their own (Ctrl-Y clears a field);
    // other combinations belong to the browser (Ctrl+1, Ctrl++).
    const char32_t lower = *ch >= 'A' && *ch <= 'Z' ? *ch + 32 : *ch;
    if (lower < 'a' || lower > 'z') return {};
    return {Kind::kKey, BiosKeyForChar(static_cast<uint8_t>(lower), e.ctrl ? KeyMod::kCtrl : KeyMod::kAlt)};
  }
  if (*ch == ' ') return {Kind::kKey, *BiosKeyFor(NamedKey::kSpace)};
  const auto b = UnicodeToCp437(*ch);
  if (!b || *b < 0x20) return {};
  return {Kind::kKey, BiosKeyForChar(*b)};
}

std::vector<KeyPair> WebTextKeys(std::string_view utf8) {
  std::vector<KeyPair> keys;
  size_t i = 0;
  bool afterCr = false;
  while (i < utf8.size()) {
    const auto cp = NextCodePoint(utf8, i);
    if (!cp) {
      afterCr = false;
      continue;
    }
    const bool lf = *cp == '\n';
    if (*cp == '\r' || (lf && !afterCr)) {
      keys.push_back(*BiosKeyFor(NamedKey::kEnter));
    } else if (*cp == '\t') {
      keys.push_back(*BiosKeyFor(NamedKey::kTab));
    } else if (!lf && *cp >= 0x20) {
      if (const auto b = UnicodeToCp437(*cp); b && *b >= 0x20) keys.push_back(BiosKeyForChar(*b));
    }
    afterCr = *cp == '\r';
  }
  return keys;
}

}  // namespace kolt
