/*
 * Checks how browser keyboard input becomes PC keystrokes, by two routes that share no state. In
 * the first, a table of key-down events goes through WebKeyDown, and each result is compared by
 * kind: a keystroke, a break, or nothing for the program. Keystrokes are also compared by scan
 * code and character. In the second, pasted text goes through WebTextKeys, whose keys are reduced
 * to a string of their characters, with a short separate check of scan codes.
 */
#include "host/web/web_keys.h"

#include <gtest/gtest.h>

#include <string>

using namespace kolt;

namespace {

using Kind = WebKeyAction::Kind;

// Rows are filled by position, and the four modifiers are all bool, so swapping two of them here
// would still compile and silently change what every row means.
struct KeyCase {
  // Either a key's name, such as "Enter", or the character it types, in UTF-8.
  const char* key;
  bool ctrl, alt, shift, meta;
  Kind kind;
  // A zero ascii marks a key without a character: plain F1 is 3Bh/00h, and Ctrl+F6 is 63h/00h. The
  // reverse also occurs, as é has scan 0 and only its character 82h.
  uint8_t scan, ascii;
};

// clang-format off
const KeyCase kKeyCases[] = {
    {"Enter",      false, false, false, false, Kind::kKey, 0x1C, 0x0D},
    {"Escape",     false, false, false, false, Kind::kKey, 0x01, 0x1B},
    {"Backspace",  false, false, false, false, Kind::kKey, 0x0E, 0x08},
    {"Tab",        false, false, true,  false, Kind::kKey, 0x0F, 0x00},  // Shift-Tab
    {"F1",         false, false, false, false, Kind::kKey, 0x3B, 0x00},
    {"F10",        false, false, false, false, Kind::kKey, 0x44, 0x00},
    {"F6",         true,  false, false, false, Kind::kKey, 0x63, 0x00},  // Ctrl+F6 switches the tune
    {"F4",         false, true,  false, false, Kind::kKey, 0x6B, 0x00},
    {"ArrowUp",    false, false, false, false, Kind::kKey, 0x48, 0x00},
    {"ArrowDown",  false, false, false, false, Kind::kKey, 0x50, 0x00},
    {"ArrowLeft",  true,  false, false, false, Kind::kKey, 0x73, 0x00},
    {"Home",       false, false, false, false, Kind::kKey, 0x47, 0x00},
    {"End",        false, false, false, false, Kind::kKey, 0x4F, 0x00},
    {"Insert",     false, false, false, false, Kind::kKey, 0x52, 0x00},
    {"Delete",     false, false, false, false, Kind::kKey, 0x53, 0x00},
    {"PageDown",   false, false, false, false, Kind::kKey, 0x51, 0x00},
    {"a",          false, false, false, false, Kind::kKey, 0x1E, 'a'},
    {"N",          false, false, true,  false, Kind::kKey, 0x31, 'N'},
    {";",          false, false, false, false, Kind::kKey, 0x27, ';'},   // the F1 twin
    {"<",          false, false, true,  false, Kind::kKey, 0x33, '<'},
    {" ",          false, false, false, false, Kind::kKey, 0x39, ' '},
    {"\xC3\xA9",   false, false, false, false, Kind::kKey, 0x00, 0x82},  // é as CP437 82h
    {"y",          true,  false, false, false, Kind::kKey, 0x15, 0x19},  // Ctrl-Y clears a field
    {"Y",          true,  false, true,  false, Kind::kKey, 0x15, 0x19},
    {"x",          false, true,  false, false, Kind::kKey, 0x2D, 0x00},  // Alt+X
    {"c",          true,  false, false, false, Kind::kBreak, 0, 0},
    {"Pause",      true,  false, false, false, Kind::kBreak, 0, 0},
    {"@",          true,  true,  false, false, Kind::kKey, 0x03, '@'},   // AltGr types
    {"1",          true,  false, false, false, Kind::kNone, 0, 0},       // the browser's
    {"v",          true,  false, false, false, Kind::kNone, 0, 0},       // the browser pastes
    {"V",          true,  false, true,  false, Kind::kNone, 0, 0},
    {"Insert",     false, false, true,  false, Kind::kNone, 0, 0},
    {"Insert",     true,  false, false, false, Kind::kKey, 0x92, 0x00},  // Ctrl+Ins is the PC's
    {"r",          false, false, false, true,  Kind::kNone, 0, 0},       // Meta+R reloads
    {"Shift",      false, false, true,  false, Kind::kNone, 0, 0},
    {"Dead",       false, false, false, false, Kind::kNone, 0, 0},
    {"Unidentified", false, false, false, false, Kind::kNone, 0, 0},
    {"\xE2\x82\xAC", false, false, false, false, Kind::kNone, 0, 0},     // € has no CP437 glyph
    {"",           false, false, false, false, Kind::kNone, 0, 0},
};
// clang-format on

TEST(WebKeys, KeyDownTable) {
  for (const KeyCase& c : kKeyCases) {
    WebKeyEvent e;
    e.key = c.key;
    e.ctrl = c.ctrl;
    e.alt = c.alt;
    e.shift = c.shift;
    e.meta = c.meta;
    const WebKeyAction got = WebKeyDown(e);
    SCOPED_TRACE(std::string("key '") + c.key + "' ctrl " + std::to_string(c.ctrl) + " alt " +
                 std::to_string(c.alt));
    EXPECT_EQ(got.kind, c.kind);
    // Rows expecting a break or nothing hold zeros merely as filler, so their key is not compared.
    if (c.kind == Kind::kKey) {
      EXPECT_EQ(got.key.scan, c.scan);
      EXPECT_EQ(got.key.ascii, c.ascii);
    }
  }
}

struct PasteCase {
  const char* text;
  std::string ascii;  // the ASCII bytes of the keys, in order
};

TEST(WebKeys, PastedTextTypes) {
  // Two carriage returns before a line feed give two Enters: the first stands alone, the second
  // pairs with the line feed.
  const PasteCase cases[] = {
      {"Neo", "Neo"},
      {"a\r\nb\nc\rd", "a\rb\rc\rd"},  // each line break is one Enter
      {"a\r\r\nb", "a\r\rb"},
      {"x\ty", "x\ty"},
      {"\x01z\x7F", "z"},          // control characters are not typed
      {"caf\xC3\xA9", "caf\x82"},  // through CP437
      {"\xE2\x82\xAC!", "!"},      // no glyph: dropped
      {"\xC3(ok", "(ok"},          // broken UTF-8: dropped
      {"", ""},
  };
  for (const PasteCase& c : cases) {
    std::string got;
    // A key without a character would add a zero byte here and fail the comparison, rather than
    // pass unnoticed.
    for (const KeyPair& k : WebTextKeys(c.text)) got.push_back(static_cast<char>(k.ascii));
    EXPECT_EQ(got, c.ascii) << "pasted '" << c.text << "'";
  }
  // The loop above sees characters only, so scan codes are checked here. The capital A has the
  // same 1Eh as the small a in the key table.
  const auto keys = WebTextKeys("A\n");
  // Fatal on a mismatch, because the lines below index both keys.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].scan, 0x1E);
  EXPECT_EQ(keys[1].scan, 0x1C);  // Enter's own scan code
}

}  // namespace
