// CP437 bytes as the VGA font draws them (01h-1Fh and 7Fh as their graphic
// glyphs, 00h and FFh blank), and back from Unicode for typed text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kolt {

// The code point the VGA font shows for a byte.
char32_t Cp437ToUnicode(uint8_t c);
// The same as UTF-8.
std::string Cp437ToUtf8(uint8_t c);
// The byte whose glyph is this code point, if any (ASCII maps to itself).
std::optional<uint8_t> UnicodeToCp437(char32_t cp);

// The UTF-8 code point at s[i], moving i past it; nullopt for a malformed
// sequence (skipped whole). Typed and pasted text arrives as UTF-8.
std::optional<char32_t> NextCodePoint(std::string_view s, size_t& i);

}  // namespace kolt
