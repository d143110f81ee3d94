// Keys as the BIOS keyboard buffer holds them (scan code, ASCII byte), shared
// by every host: the terminal decoder, the SDL window and the key scripts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/keyboard.h"

namespace kolt {

enum class KeyMod : uint8_t { kNone = 0, kShift = 1, kCtrl = 2, kAlt = 4 };
constexpr KeyMod operator|(KeyMod a, KeyMod b) {
  return static_cast<KeyMod>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr bool HasMod(KeyMod set, KeyMod m) {
  return (static_cast<uint8_t>(set) & static_cast<uint8_t>(m)) != 0;
}

// The keys that are not plain characters.
enum class NamedKey : uint8_t {
  kEnter,
  kEsc,
  kBackspace,
  kTab,
  kSpace,
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
  kUp,
  kDown,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kIns,
  kDel,
  kPgUp,
  kPgDn,
};

// The pair the BIOS stores for a named key with modifiers; nullopt where a PC
// keyboard produces nothing (the BIOS drops the combination).
std::optional<KeyPair> BiosKeyFor(NamedKey key, KeyMod mods = KeyMod::kNone);

// The pair for a typed CP437 byte: its US-layout scan code where it has a key,
// 0 otherwise (as for Alt+numpad entry). Ctrl+letter gives ASCII 1-26; Alt+letter
// gives scan code and ASCII 0.
KeyPair BiosKeyForChar(uint8_t cp437, KeyMod mods = KeyMod::kNone);

// Key names of the scripts: Enter Esc Backspace Tab Space CtrlY CtrlC F1..F12
// Up Down Left Right Home End Ins Del PgUp PgDn and modified forms such as
// CtrlLeft, CtrlF6, CtrlF10, AltF4, ShiftF1. CtrlC is the break key (nullopt
// with *isBreak set).
std::optional<KeyPair> BiosKeyForName(std::string_view name, bool* isBreak = nullptr);

// The scan code of a US-layout key for an ASCII character, 0 if none.
uint8_t ScanCodeForAscii(uint8_t c);

}  // namespace kolt
