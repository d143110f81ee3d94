#include "formats/ansi_sgr.h"

namespace kolt {

AnsiAttr SplitAttr(uint8_t attribute) {
  return AnsiAttr{static_cast<uint8_t>((attribute >> 3) & 1), static_cast<uint8_t>((attribute >> 7) & 1),
                  static_cast<uint8_t>(attribute & 7), static_cast<uint8_t>((attribute >> 4) & 7)};
}

std::string AnsiAttrChange(const AnsiAttr& o, const AnsiAttr& n) {
  std::string s = "\x1b[";
  if (o.bold != n.bold || o.blink != n.blink) {
    if (!n.bold && !n.blink) {
      s += "0;";
    } else if (n.blink && !n.bold) {
      s += o.bold ? "0;5;" : "5;";
    } else if (n.bold && !n.blink) {
      s += o.blink ? "0;1;" : "1;";
    } else {
      if (!o.bold) s += "1;";
      if (!o.blink) s += "5;";
    }
  }
  // SGR 0 puts light grey on black back; only a bold reset may rely on that,
  // a blink reset writes both colours again.
  const bool reset = (o.bold && !n.bold) || (o.blink && !n.blink);
  const bool boldReset = o.bold && !n.bold;
  if ((n.foreground != o.foreground || reset) && !(n.foreground == 7 && boldReset)) {
    s += '3';
    s += AnsiColourDigit(n.foreground);
    s += ';';
  }
  if ((n.background != o.background || reset) && !(n.background == 0 && boldReset)) {
    s += '4';
    s += AnsiColourDigit(n.background);
    s += ';';
  }
  if (s.back() == ';') {
    s.back() = 'm';
  } else {
    s += 'm';
  }
  return s.size() > 3 ? s : std::string();
}

}  // namespace kolt
