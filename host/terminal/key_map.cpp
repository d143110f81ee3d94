#include "host/terminal/key_map.h"

#include <array>
#include <optional>
#include <string_view>

#include "host/core/cp437.h"

namespace kolt {

namespace {

// xterm's modifier parameter is 1 + (1 shift, 2 alt, 4 ctrl, 8 meta); kitty's
// has 8 super, 16 hyper, 32 meta, 64 caps lock and 128 num lock besides.
KeyMod ModsFromParam(long p, bool kitty) {
  if (p < 2) return KeyMod::kNone;
  const long bits = p - 1;
  KeyMod m = KeyMod::kNone;
  if (bits & 1) m = m | KeyMod::kShift;
  if (bits & 2) m = m | KeyMod::kAlt;
  if (bits & 4) m = m | KeyMod::kCtrl;
  if (bits & (kitty ? 32 : 8)) m = m | KeyMod::kAlt;
  return m;
}

// A control sequence split into its parts: CSI [leader] params [intermediates] final.
struct Csi {
  static constexpr int kMaxParams = 8;
  char leader = 0;
  std::array<long, kMaxParams> p{};
  int n = 0;
  std::string_view intermediates;
  char final = 0;
  [[nodiscard]] long Param(int i, long def) const { return i < n && p[i] >= 0 ? p[i] : def; }
};

bool ParseCsi(std::string_view s, Csi& out) {
  if (s.empty()) return false;
  out.final = s.back();
  s.remove_suffix(1);
  size_t i = 0;
  if (!s.empty() && s[0] >= 0x3C && s[0] <= 0x3F) out.leader = s[i++];
  long cur = -1;
  bool sub = false;
  auto push = [&] {
    if (out.n < Csi::kMaxParams) out.p[out.n++] = cur;
    cur = -1;
    sub = false;
  };
  for (; i < s.size() && s[i] >= 0x30 && s[i] <= 0x3F; ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      // Sub-parameters (kitty's event types, alternate keys) are not needed.
      if (!sub && cur < 1000000) cur = (cur < 0 ? 0 : cur * 10) + (c - '0');
    } else if (c == ';') {
      push();
    } else if (c == ':') {
      sub = true;
    } else {
      return false;  // a leader in the middle: not a form any terminal sends
    }
  }
  push();
  const size_t interStart = i;
  while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x2F) ++i;
  if (i != s.size()) return false;
  out.intermediates = s.substr(interStart);
  return true;
}

// The keys of "CSI code ~" (xterm, VT220, Linux console) and rxvt's forms of it.
std::optional<NamedKey> TildeKey(long code, KeyMod& mods) {
  switch (code) {
    case 1:
    case 7: return NamedKey::kHome;
    case 2: return NamedKey::kIns;
    case 3: return NamedKey::kDel;
    case 4:
    case 8: return NamedKey::kEnd;
    case 5: return NamedKey::kPgUp;
    case 6: return NamedKey::kPgDn;
    case 11: return NamedKey::kF1;
    case 12: return NamedKey::kF2;
    case 13: return NamedKey::kF3;
    case 14: return NamedKey::kF4;
    case 15: return NamedKey::kF5;
    case 17: return NamedKey::kF6;
    case 18: return NamedKey::kF7;
    case 19: return NamedKey::kF8;
    case 20: return NamedKey::kF9;
    case 21: return NamedKey::kF10;
    case 23: return NamedKey::kF11;
    case 24: return NamedKey::kF12;
    default: break;
  }
  // rxvt sends Shift+F3..F10 as the VT220's F13..F20.
  static constexpr std::pair<long, NamedKey> kShifted[] = {
      {25, NamedKey::kF3}, {26, NamedKey::kF4}, {28, NamedKey::kF5}, {29, NamedKey::kF6},
      {31, NamedKey::kF7}, {32, NamedKey::kF8}, {33, NamedKey::kF9}, {34, NamedKey::kF10},
  };
  for (const auto& [c, key] : kShifted) {
    if (c == code) {
      mods = mods | KeyMod::kShift;
      return key;
    }
  }
  return std::nullopt;
}

// Final letters of CSI and SS3 key sequences.
std::optional<NamedKey> LetterKey(char final) {
  switch (final) {
    case 'A': return NamedKey::kUp;
    case 'B': return NamedKey::kDown;
    case 'C': return NamedKey::kRight;
    case 'D': return NamedKey::kLeft;
    case 'H': return NamedKey::kHome;
    case 'F': return NamedKey::kEnd;
    case 'P': return NamedKey::kF1;
    case 'Q': return NamedKey::kF2;
    case 'R': return NamedKey::kF3;
    case 'S': return NamedKey::kF4;
    default: return std::nullopt;
  }
}

// rxvt's modified cursor keys: lower-case finals.
std::optional<NamedKey> RxvtArrow(char final) {
  switch (final) {
    case 'a': return NamedKey::kUp;
    case 'b': return NamedKey::kDown;
    case 'c': return NamedKey::kRight;
    case 'd': return NamedKey::kLeft;
    default: return std::nullopt;
  }
}

// One token's keys. An Alt that came with the token goes to the first key.
class Mapper {
 public:
  Mapper(std::vector<KeyEvent>& out, bool alt, KeyDialect dialect)
      : out_(out), alt_(alt), dialect_(dialect) {}

  void Token(const InputToken& t) {
    switch (t.kind) {
      case InputToken::Kind::kChar: Char(t.code, KeyMod::kNone); return;
      case InputToken::Kind::kControl: Control(static_cast<uint8_t>(t.code)); return;
      case InputToken::Kind::kEsc: Named(NamedKey::kEsc, KeyMod::kNone); return;
      case InputToken::Kind::kLinuxF:
        Named(static_cast<NamedKey>(static_cast<int>(NamedKey::kF1) + static_cast<int>(t.code - 'A')),
              KeyMod::kNone);
        return;
      case InputToken::Kind::kCsi: Csi(t.text); return;
      case InputToken::Kind::kSs3: Ss3(t.text); return;
      case InputToken::Kind::kOsc: Osc(t.text); return;
      case InputToken::Kind::kDcs: Dcs(t.text); return;
    }
  }

 private:
  void Emit(KeyEvent::Kind kind) { out_.push_back({kind, {}, -1, {}}); }
  void Pair(KeyPair k) { out_.push_back({KeyEvent::Kind::kKey, k, -1, {}}); }
  void Named(NamedKey key, KeyMod mods);
  void Char(char32_t c, KeyMod mods);
  void Control(uint8_t b);
  void Csi(std::string_view seq);
  void Ss3(std::string_view seq);
  void Osc(std::string_view s);
  void Dcs(std::string_view s);

  bool StKey(const struct Csi& c);

  std::vector<KeyEvent>& out_;
  bool alt_;
  KeyDialect dialect_;
};

void Mapper::Control(uint8_t b) {
  switch (b) {
    case 0x00: alt_ = false; return;  // Ctrl-Space: no PC key gives ASCII 0 with a letter scan
    case 0x08:
    case 0x7F: Named(NamedKey::kBackspace, KeyMod::kNone); return;
    case 0x09: Named(NamedKey::kTab, KeyMod::kNone); return;
    case 0x0D: Named(NamedKey::kEnter, KeyMod::kNone); return;
    case 0x0A: Named(NamedKey::kEnter, KeyMod::kCtrl); return;
    case 0x1C: Pair({0x2B, 0x1C}); return;  // Ctrl+Backslash
    case 0x1D: Pair({0x1B, 0x1D}); return;  // Ctrl+]
    case 0x1E: Pair({0x07, 0x1E}); return;  // Ctrl+6
    case 0x1F: Pair({0x0C, 0x1F}); return;  // Ctrl+-
    default: Char(static_cast<char32_t>('a' + b - 1), KeyMod::kCtrl); return;
  }
}

void Mapper::Csi(std::string_view seq) {
  struct Csi c;  // the member function of that name hides the type
  if (!ParseCsi(seq, c)) return;
  if (c.leader == '?' || c.leader == '>') {
    // An answer never comes with Alt: an Esc just before it was the Esc key
    // (typed while the terminal was asked something).
    if (alt_) {
      alt_ = false;
      Named(NamedKey::kEsc, KeyMod::kNone);
    }
    // The parameters between the leader and the final byte.
    const std::string params(seq.substr(1, seq.size() - 2));
    if (c.leader == '?' && c.final == 'c')
      out_.push_back({KeyEvent::Kind::kDeviceAttributes, {}, -1, params});
    if (c.leader == '?' && c.final == 'u') Emit(KeyEvent::Kind::kKeyboardFlags);
    if (c.leader == '>' && c.final == 'c' && c.intermediates.empty()) {
      out_.push_back({KeyEvent::Kind::kSecondaryAttributes, {}, static_cast<int>(c.Param(0, 0)), params});
    }
    return;
  }
  if (c.leader != 0) return;
  if (dialect_ == KeyDialect::kSt && StKey(c)) return;
  // st's Insert: the terminal's own insert mode sequence, which no terminal
  // sends for anything else.
  if (c.final == 'h' && c.n == 1 && c.Param(0, 0) == 4 && c.intermediates.empty()) {
    Named(NamedKey::kIns, KeyMod::kNone);
    return;
  }
  const bool plainIntermediates = c.intermediates.empty() || c.intermediates == "$";
  if (!plainIntermediates) return;
  KeyMod mods = ModsFromParam(c.Param(1, 1), c.final == 'u');
  switch (c.final) {
    case '~':
    case '^':
    case '@':
    case '$': {
      const long code = c.Param(0, 0);
      if (c.final == '^') mods = mods | KeyMod::kCtrl;
      if (c.final == '@') mods = mods | KeyMod::kCtrl | KeyMod::kShift;
      if (c.final == '$') mods = mods | KeyMod::kShift;
      if (code == 27 && c.n >= 3 && c.final == '~') {
        // xterm's modifyOtherKeys: CSI 27 ; mods ; code ~
        Char(static_cast<char32_t>(c.Param(2, 0)), mods);
        return;
      }
      if (auto key = TildeKey(code, mods)) {
        Named(*key, mods);
        return;
      }
      return;
    }
    case 'u': {
      const long code = c.Param(0, 0);
      if (code >= 57399 && code <= 57408) {
        Char(static_cast<char32_t>('0' + (code - 57399)), mods);
        return;
      }
      // kitty's keypad keys, reported apart once escape codes are disambiguated.
      static constexpr std::pair<long, char> kKeypadText[] = {
          {57409, '.'}, {57410, '/'}, {57411, '*'}, {57412, '-'}, {57413, '+'}, {57415, '='}, {57416, ','}};
      for (const auto& [k, ch] : kKeypadText) {
        if (k == code) {
          Char(static_cast<char32_t>(ch), mods);
          return;
        }
      }
      static constexpr std::pair<long, NamedKey> kKeypadNamed[] = {
          {57414, NamedKey::kEnter}, {57417, NamedKey::kLeft}, {57418, NamedKey::kRight},
          {57419, NamedKey::kUp},    {57420, NamedKey::kDown}, {57421, NamedKey::kPgUp},
          {57422, NamedKey::kPgDn},  {57423, NamedKey::kHome}, {57424, NamedKey::kEnd},
          {57425, NamedKey::kIns},   {57426, NamedKey::kDel},
      };
      for (const auto& [k, key] : kKeypadNamed) {
        if (k == code) {
          Named(key, mods);
          return;
        }
      }
      // Other private-use codes are lock and modifier keys or F13 and up.
      if (code > 0 && (code < 0xE000 || code > 0xF8FF) && code < 0x110000) {
        Char(static_cast<char32_t>(code), mods);
      }
      return;
    }
    case 'Z': Named(NamedKey::kTab, mods | KeyMod::kShift); return;
    default:
      if (auto key = LetterKey(c.final)) {
        Named(*key, mods);
        return;
      }
      if (auto key = RxvtArrow(c.final)) {
        Named(*key, mods | KeyMod::kShift);
        return;
      }
      return;
  }
}

// st's editing keys (its config.h): Delete CSI P, Shift+Insert CSI 4 l,
// Ctrl+Insert CSI L, Ctrl+Delete CSI M, Shift+Delete CSI 2 K, Shift+Home
// CSI 2 J, Ctrl+End CSI J, Shift+End CSI K.
bool Mapper::StKey(const struct Csi& c) {
  if (!c.intermediates.empty() || c.n > 1) return false;
  const long p = c.p[0];
  struct StCase {
    char final;
    long param;  // -1: none
    NamedKey key;
    KeyMod mods;
  };
  static constexpr StCase kStKeys[] = {
      {'P', -1, NamedKey::kDel, KeyMod::kNone}, {'l', 4, NamedKey::kIns, KeyMod::kShift},
      {'L', -1, NamedKey::kIns, KeyMod::kCtrl}, {'M', -1, NamedKey::kDel, KeyMod::kCtrl},
      {'K', 2, NamedKey::kDel, KeyMod::kShift}, {'J', 2, NamedKey::kHome, KeyMod::kShift},
      {'J', -1, NamedKey::kEnd, KeyMod::kCtrl}, {'K', -1, NamedKey::kEnd, KeyMod::kShift},
  };
  for (const StCase& k : kStKeys) {
    if (k.final == c.final && k.param == p) {
      Named(k.key, k.mods);
      return true;
    }
  }
  return false;
}

void Mapper::Ss3(std::string_view seq) {
  if (seq.empty()) return;
  // Parameters: an old xterm form puts the modifier right after the O, others
  // send "1;m"; the last number is the modifier.
  long mod = 0;
  for (size_t i = 0; i + 1 < seq.size(); ++i) {
    if (seq[i] == ';') {
      mod = 0;
    } else if (mod < 1000) {
      mod = mod * 10 + (seq[i] - '0');
    }
  }
  if (mod == 0) mod = 1;
  const KeyMod mods = ModsFromParam(mod, false);
  const char final = seq.back();
  if (auto key = LetterKey(final)) {
    Named(*key, mods);
    return;
  }
  if (auto key = RxvtArrow(final)) {
    Named(*key, mods | KeyMod::kCtrl);
    return;
  }
  if (final == 'M') {
    Named(NamedKey::kEnter, mods);
    return;
  }
  // The application keypad, should a terminal be left in that mode.
  static constexpr std::string_view kKeypad = "*+,-./0123456789";
  if (final >= 'j' && final <= 'y') {
    Char(static_cast<char32_t>(kKeypad[static_cast<size_t>(final - 'j')]), mods);
    return;
  }
  if (final == 'X') Char(U'=', mods);
}

// A decimal number of at most three digits at the front of s, taken off it.
std::optional<int> TakeNumber(std::string_view& s) {
  size_t n = 0;
  int v = 0;
  while (n < s.size() && n < 3 && s[n] >= '0' && s[n] <= '9') v = v * 10 + (s[n++] - '0');
  if (n == 0 || (n < s.size() && s[n] >= '0' && s[n] <= '9')) return std::nullopt;
  s.remove_prefix(n);
  return v;
}

// "4;n;colour", more pairs possibly following: the colours the terminal has.
// tmux leaves the number out ("4;colour"): the asker knows which it asked.
void Mapper::Osc(std::string_view s) {
  if (!s.starts_with("4;")) return;
  s.remove_prefix(2);
  if (!s.empty() && (s[0] < '0' || s[0] > '9') && s.find(';') == std::string_view::npos) {
    if (s != "?") out_.push_back({KeyEvent::Kind::kPaletteReply, {}, -1, std::string(s)});
    return;
  }
  while (!s.empty()) {
    const auto index = TakeNumber(s);
    if (!index || !s.starts_with(';')) return;
    s.remove_prefix(1);
    const size_t end = s.find(';');
    const std::string_view colour = s.substr(0, end);
    if (colour.empty() || colour == "?") return;
    out_.push_back({KeyEvent::Kind::kPaletteReply, {}, *index, std::string(colour)});
    if (end == std::string_view::npos) return;
    s.remove_prefix(end + 1);
  }
}

// DECRQSS's answer for DECSCUSR: "1$r" (or the VT's "0$r"), the style, " q";
// XTVERSION's: ">|", the name.
void Mapper::Dcs(std::string_view s) {
  if (s.starts_with(">|")) {
    out_.push_back({KeyEvent::Kind::kTerminalName, {}, -1, std::string(s.substr(2))});
    return;
  }
  if (!(s.starts_with("1$r") || s.starts_with("0$r")) || !s.ends_with(" q")) return;
  s.remove_prefix(3);
  s.remove_suffix(2);
  std::string_view digits = s;
  const auto style = TakeNumber(digits);
  if (!style || !digits.empty()) return;
  out_.push_back({KeyEvent::Kind::kCursorStyle, {}, *style, std::string(s)});
}

void Mapper::Named(NamedKey key, KeyMod mods) {
  if (alt_) mods = mods | KeyMod::kAlt;
  alt_ = false;
  if (auto pair = BiosKeyFor(key, mods)) Pair(*pair);
}

void Mapper::Char(char32_t c, KeyMod mods) {
  if (alt_) mods = mods | KeyMod::kAlt;
  alt_ = false;
  const bool ctrl = HasMod(mods, KeyMod::kCtrl);
  // Keys that reach here as characters in CSI u and modifyOtherKeys forms.
  switch (c) {
    case 8:
    case 127: Named(NamedKey::kBackspace, mods); return;
    case 9: Named(NamedKey::kTab, mods); return;
    case 13: Named(NamedKey::kEnter, mods); return;
    case 27: Named(NamedKey::kEsc, mods); return;
    case 32: Named(NamedKey::kSpace, mods); return;
    default: break;
  }
  if (c < 0x20) {
    Control(static_cast<uint8_t>(c));
    return;
  }
  if (ctrl && (c == 'c' || c == 'C')) {
    Emit(KeyEvent::Kind::kBreak);
    return;
  }
  if (ctrl && (c == 'z' || c == 'Z')) {
    Emit(KeyEvent::Kind::kSuspend);
    return;
  }
  if (c < 0x80) {
    auto ch = static_cast<uint8_t>(c);
    if (HasMod(mods, KeyMod::kShift) && ch >= 'a' && ch <= 'z') ch = static_cast<uint8_t>(ch - 'a' + 'A');
    if (ctrl && ch >= 'A' && ch <= 'Z') ch = static_cast<uint8_t>(ch - 'A' + 'a');
    Pair(BiosKeyForChar(ch, mods));
    return;
  }
  if (auto b = UnicodeToCp437(c)) Pair(BiosKeyForChar(*b, mods));
}

}  // namespace

void MapInputToken(const InputToken& token, std::vector<KeyEvent>& out, KeyDialect dialect) {
  Mapper(out, token.alt, dialect).Token(token);
}

}  // namespace kolt
