#include "screen/styled.h"

#include "platform/machine.h"
#include "runtime/runtime.h"

namespace kolt {

namespace {
using PutProc = void (*)(Machine&, uint8_t);

// Texts are short strings of at most 255 characters.
constexpr size_t kMaxText = 255;

// t is 1-based here, as the word rules count their way through it.
void WriteTwoTone(Machine& m, std::string_view text, int16_t colour, PutProc put) {
  Console& con = ConsoleOf(m);
  const std::string_view t = text.substr(0, kMaxText);
  const auto n = static_cast<uint16_t>(t.size());
  auto at = [&](uint16_t i) { return static_cast<uint8_t>(t[i - 1u]); };
  uint16_t i = 1;

  if (colour >= 1 && colour <= 7) {
    const int bright = colour + 8, dark = colour;
    con.SetForeground(bright);
    while (i < n) {
      con.SetForeground(bright);
      put(m, at(i));
      con.SetForeground(dark);
      ++i;
      while (at(i) != ' ' && i != n) put(m, at(i++));
      put(m, at(i++));  // the space closing the word, or the last character
    }
    // A last character standing alone goes out plainly, without a spacer.
    if (i == n) con.PutText(at(n));
    return;
  }

  con.SetForeground(15);
  while (i < n) {
    con.SetForeground(15);
    put(m, at(i++));
    con.SetForeground(7);
    put(m, at(i++));
    con.SetForeground(8);
    if (i > n) return;
    while (at(i) != ' ' && i != n) put(m, at(i++));
    put(m, at(i++));
  }
  if (i == n) put(m, at(n));
}
}  // namespace

void WriteStyled(Machine& m, std::string_view text, int16_t colour) {
  WriteTwoTone(m, text, colour, PutStyledChar);
}

void WriteStyledSpaced(Machine& m, std::string_view text, int16_t colour) {
  WriteTwoTone(m, text, colour, PutSpacedChar);
}

void PutStyledChar(Machine& m, uint8_t c) { ConsoleOf(m).PutText(c); }

void PutSpacedChar(Machine& m, uint8_t c) {
  ConsoleOf(m).PutText(LetterSpacer);
  ConsoleOf(m).PutText(c);
}

}  // namespace kolt
