#include "host/core/bios_keys.h"

#include <array>
#include <cctype>
#include <string>

namespace kolt {

namespace {

// clang-format off
// US layout: scan codes of the keys that type the ASCII characters 20h-7Eh.
constexpr std::array<uint8_t, 95> kAsciiScan = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ' '-'/'
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,                                      // 0-9
    0x27, 0x27, 0x33, 0x0D, 0x34, 0x35, 0x03,                                                        // :-@
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,                    // A-M
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,                    // N-Z
    0x1A, 0x2B, 0x1B, 0x07, 0x0C, 0x29,                                                              // [-`
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,                    // a-m
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,                    // n-z
    0x1A, 0x2B, 0x1B, 0x29,                                                                          // {-~
};

struct FKeyCodes {
  uint8_t plain, shift, ctrl, alt;
};
// F1-F10 have their own blocks; F11/F12 are the enhanced keyboard's.
constexpr std::array<FKeyCodes, 12> kFKeys = {{
    {0x3B, 0x54, 0x5E, 0x68}, {0x3C, 0x55, 0x5F, 0x69}, {0x3D, 0x56, 0x60, 0x6A},
    {0x3E, 0x57, 0x61, 0x6B}, {0x3F, 0x58, 0x62, 0x6C}, {0x40, 0x59, 0x63, 0x6D},
    {0x41, 0x5A, 0x64, 0x6E}, {0x42, 0x5B, 0x65, 0x6F}, {0x43, 0x5C, 0x66, 0x70},
    {0x44, 0x5D, 0x67, 0x71}, {0x85, 0x87, 0x89, 0x8B}, {0x86, 0x88, 0x8A, 0x8C},
}};

struct EditKeyCodes {
  uint8_t plain, ctrl, alt;
};
// Up Down Left Right Home End Ins Del PgUp PgDn; int 16h function 0 reports
// the grey keys with ASCII 0 like the keypad ones.
constexpr std::array<EditKeyCodes, 10> kEditKeys = {{
    {0x48, 0x8D, 0x98}, {0x50, 0x91, 0xA0}, {0x4B, 0x73, 0x9B}, {0x4D, 0x74, 0x9D},
    {0x47, 0x77, 0x97}, {0x4F, 0x75, 0x9F}, {0x52, 0x92, 0xA2}, {0x53, 0x93, 0xA3},
    {0x49, 0x84, 0x99}, {0x51, 0x76, 0xA1},
}};
// clang-format on

}  // namespace

uint8_t ScanCodeForAscii(uint8_t c) { return c >= 0x20 && c <= 0x7E ? kAsciiScan[c - 0x20] : 0; }

std::optional<KeyPair> BiosKeyFor(NamedKey key, KeyMod mods) {
  const bool shift = HasMod(mods, KeyMod::kShift), ctrl = HasMod(mods, KeyMod::kCtrl),
             alt = HasMod(mods, KeyMod::kAlt);
  switch (key) {
    case NamedKey::kEnter: return KeyPair{0x1C, static_cast<uint8_t>(ctrl ? 0x0A : 0x0D)};
    case NamedKey::kEsc: return KeyPair{0x01, 0x1B};
    case NamedKey::kBackspace: return KeyPair{0x0E, static_cast<uint8_t>(ctrl ? 0x7F : 0x08)};
    case NamedKey::kTab:
      if (shift) return KeyPair{0x0F, 0x00};
      return KeyPair{0x0F, 0x09};
    case NamedKey::kSpace: return KeyPair{0x39, 0x20};
    default: break;
  }
  const auto k = static_cast<int>(key);
  if (key >= NamedKey::kF1 && key <= NamedKey::kF12) {
    const FKeyCodes& f = kFKeys[static_cast<size_t>(k - static_cast<int>(NamedKey::kF1))];
    const uint8_t scan = alt ? f.alt : ctrl ? f.ctrl : shift ? f.shift : f.plain;
    return KeyPair{scan, 0};
  }
  const EditKeyCodes& e = kEditKeys[static_cast<size_t>(k - static_cast<int>(NamedKey::kUp))];
  return KeyPair{alt ? e.alt : ctrl ? e.ctrl : e.plain, 0};
}

KeyPair BiosKeyForChar(uint8_t c, KeyMod mods) {
  const uint8_t scan = ScanCodeForAscii(c);
  if (c < 0x80 && std::isalpha(c)) {
    if (HasMod(mods, KeyMod::kAlt)) return KeyPair{scan, 0};
    if (HasMod(mods, KeyMod::kCtrl)) return KeyPair{scan, static_cast<uint8_t>((c & 0x1F))};
  }
  return KeyPair{scan, c};
}

std::optional<KeyPair> BiosKeyForName(std::string_view name, bool* isBreak) {
  if (isBreak) *isBreak = false;
  KeyMod mods = KeyMod::kNone;
  for (;;) {
    if (name.starts_with("Ctrl")) {
      mods = mods | KeyMod::kCtrl;
      name.remove_prefix(4);
    } else if (name.starts_with("Alt")) {
      mods = mods | KeyMod::kAlt;
      name.remove_prefix(3);
    } else if (name.starts_with("Shift")) {
      mods = mods | KeyMod::kShift;
      name.remove_prefix(5);
    } else {
      break;
    }
  }
  static constexpr std::pair<std::string_view, NamedKey> kNames[] = {
      {"Enter", NamedKey::kEnter}, {"Esc", NamedKey::kEsc},     {"Backspace", NamedKey::kBackspace},
      {"Tab", NamedKey::kTab},     {"Space", NamedKey::kSpace}, {"F1", NamedKey::kF1},
      {"F2", NamedKey::kF2},       {"F3", NamedKey::kF3},       {"F4", NamedKey::kF4},
      {"F5", NamedKey::kF5},       {"F6", NamedKey::kF6},       {"F7", NamedKey::kF7},
      {"F8", NamedKey::kF8},       {"F9", NamedKey::kF9},       {"F10", NamedKey::kF10},
      {"F11", NamedKey::kF11},     {"F12", NamedKey::kF12},     {"Up", NamedKey::kUp},
      {"Down", NamedKey::kDown},   {"Left", NamedKey::kLeft},   {"Right", NamedKey::kRight},
      {"Home", NamedKey::kHome},   {"End", NamedKey::kEnd},     {"Ins", NamedKey::kIns},
      {"Del", NamedKey::kDel},     {"PgUp", NamedKey::kPgUp},   {"PgDn", NamedKey::kPgDn},
  };
  for (const auto& [n, key] : kNames) {
    if (name == n) return BiosKeyFor(key, mods);
  }
  if (name.size() == 1 && mods != KeyMod::kNone) {
    const auto c = static_cast<uint8_t>(name[0]);
    if (HasMod(mods, KeyMod::kCtrl) && (c == 'C' || c == 'c')) {
      if (isBreak) *isBreak = true;
      return std::nullopt;
    }
    return BiosKeyForChar(static_cast<uint8_t>(std::tolower(c)), mods);
  }
  return std::nullopt;
}

}  // namespace kolt
