/*
 * Turns raw terminal input into key events with a state machine that takes one byte at a time.
 * Feed passes each byte to the handler of the current state; escape sequences gather in seq_ until
 * a final byte, are then split up and matched to a key, and EmitNamed or EmitChar looks up the
 * BIOS pair. Sequences cut short by silence are settled by Tick, which must be called at the time
 * Deadline gives. A pending Alt waits in alt_ and belongs to one key only, so paths that reject a
 * sequence clear it as well.
 */
#include "host/terminal/key_decoder.h"

#include <array>

#include "host/core/cp437.h"

namespace kolt {

namespace {

constexpr uint8_t kEscByte = 0x1B, kBel = 0x07, kCan = 0x18;

// xterm's modifier parameter is 1 + (1 shift, 2 alt, 4 ctrl, 8 meta); kitty's
// has 8 super, 16 hyper, 32 meta, 64 caps lock and 128 num lock besides.
KeyMod ModsFromParam(long p, bool kitty) {
  // A parameter of 6 gives bits 5, which is Shift and Ctrl. Zero, one and negative values mean no
  // modifier.
  if (p < 2) return KeyMod::kNone;
  const long bits = p - 1;
  KeyMod m = KeyMod::kNone;
  if (bits & 1) m = m | KeyMod::kShift;
  if (bits & 2) m = m | KeyMod::kAlt;
  if (bits & 4) m = m | KeyMod::kCtrl;
  // Bit 8 is meta for xterm but super for kitty, so a parameter of 9 means Alt in the first and
  // nothing here in the second.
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
  // An empty parameter is stored as -1, so it takes the default just as one past the end does.
  [[nodiscard]] long Param(int i, long def) const { return i < n && p[i] >= 0 ? p[i] : def; }
};

// For "1;5A" the final is 'A' and the parameters are 1 and 5. The final comes off first, which
// leaves the loop below only parameters and intermediates to read.
bool ParseCsi(std::string_view s, Csi& out) {
  if (s.empty()) return false;
  out.final = s.back();
  s.remove_suffix(1);
  size_t i = 0;
  if (!s.empty() && s[0] >= 0x3C && s[0] <= 0x3F) out.leader = s[i++];
  long cur = -1;
  bool sub = false;
  auto push = [&] {
    // Parameters past the eighth are dropped without failing the sequence.
    if (out.n < Csi::kMaxParams) out.p[out.n++] = cur;
    cur = -1;
    sub = false;
  };
  for (; i < s.size() && s[i] >= 0x30 && s[i] <= 0x3F; ++i) {
    const char c = s[i];
    // A digit is taken only while the value is below a million, so the number stays under ten
    // million and cannot overflow a long.
    if (c >= '0' && c <= '9') {
      // Sub-parameters (kitty's event types, alternate keys) are not needed.
      if (!sub && cur < 1000000) cur = (cur < 0 ? 0 : cur * 10) + (c - '0');
    } else if (c == ';') {
      push();
    } else if (c == ':') {
      // Digits are skipped until the next ';', so "97:65;5u" yields 97 and 5.
      sub = true;
    } else {
      return false;  // a leader in the middle: not a form any terminal sends
    }
  }
  // The last parameter has no ';' after it. With no parameters at all this stores one empty entry,
  // so n is at least 1 on success.
  push();
  const size_t interStart = i;
  while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x2F) ++i;
  if (i != s.size()) return false;
  out.intermediates = s.substr(interStart);
  return true;
}

// The keys of "CSI code ~" (xterm, VT220, Linux console) and rxvt's forms of it.
std::optional<NamedKey> TildeKey(long code, KeyMod& mods) {
  // mods is changed only for the shifted codes further down; for the others the caller's modifiers
  // stand.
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
  // Case matters: lower-case finals fall through to RxvtArrow, which callers try next.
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
  // The modifier is not known here: the caller adds Shift for the CSI form and Ctrl for the SS3
  // form.
  switch (final) {
    case 'a': return NamedKey::kUp;
    case 'b': return NamedKey::kDown;
    case 'c': return NamedKey::kRight;
    case 'd': return NamedKey::kLeft;
    default: return std::nullopt;
  }
}

}  // namespace

void KeyDecoder::Feed(std::string_view bytes, uint64_t now_us) {
  // Expired input is settled before the new bytes are read; otherwise an Esc pressed long ago
  // would join them as Alt or as the start of a sequence.
  Tick(now_us);
  for (const char c : bytes) Byte(static_cast<uint8_t>(c), now_us);
}

std::optional<uint64_t> KeyDecoder::Deadline() const {
  // Both waits count from since_us_, which the bytes of a sequence do not move. A whole sequence
  // must therefore arrive within kSequenceWait_us of its Esc.
  switch (state_) {
    case State::kGround: return std::nullopt;
    case State::kEsc: return since_us_ + kEscWait_us;
    case State::kCsi:
    case State::kSs3:
    case State::kOsc:
      if (seq_.empty() && !overflow_) return since_us_ + kEscWait_us;
      return since_us_ + kSequenceWait_us;
    default: return since_us_ + kSequenceWait_us;
  }
}

void KeyDecoder::Tick(uint64_t now_us) {
  const auto due = Deadline();
  if (!due || now_us < *due) return;
  switch (state_) {
    case State::kEsc:
      // In this state alt_ stands for an earlier Esc, so two Esc keys are due. It is cleared first
      // to keep Alt off the first of them.
      if (alt_) {
        alt_ = false;
        EmitNamed(NamedKey::kEsc, KeyMod::kNone);
      }
      EmitNamed(NamedKey::kEsc, KeyMod::kNone);
      Reset();
      return;
    case State::kCsi:
    case State::kSs3:
    case State::kOsc:
      if (seq_.empty() && !overflow_) {
        // Only the introducer came: it was Alt with that key.
        const char32_t c = state_ == State::kCsi ? U'[' : state_ == State::kSs3 ? U'O' : U']';
        alt_ = true;
        EmitChar(c, KeyMod::kNone);
      }
      // A sequence that had begun but never ended is dropped, not typed as text.
      Reset();
      return;
    default: Reset(); return;
  }
}

std::vector<KeyEvent> KeyDecoder::TakeEvents() {
  std::vector<KeyEvent> out;
  // The swap leaves events_ empty, so an event is handed out once.
  out.swap(events_);
  return out;
}

void KeyDecoder::Byte(uint8_t b, uint64_t now_us) {
  // Handlers call back into this after Reset when a byte breaks their sequence, so that the byte
  // is read afresh.
  switch (state_) {
    case State::kGround: Ground(b, now_us); break;
    case State::kEsc: AfterEsc(b, now_us); break;
    case State::kCsi: CsiByte(b, now_us); break;
    case State::kSs3: Ss3Byte(b, now_us); break;
    case State::kOsc:
    case State::kOscEsc: OscByte(b, now_us); break;
    case State::kUtf8: Utf8Byte(b, now_us); break;
  }
}

void KeyDecoder::Ground(uint8_t b, uint64_t now_us) {
  if (b == kEscByte) {
    state_ = State::kEsc;
    since_us_ = now_us;
    return;
  }
  if (b < 0x20 || b == 0x7F) {
    EmitControl(b);
    return;
  }
  if (b < 0x80) {
    EmitChar(b, KeyMod::kNone);
    return;
  }
  // UTF-8 lead bytes; anything else is not text and is dropped.
  if (b >= 0xC2 && b <= 0xDF) {
    // Leads 0xC0 and 0xC1 are left out because they could only encode ASCII in two bytes, and
    // those above 0xF4 would pass U+10FFFF.
    utf8_ = b & 0x1F;
    utf8Left_ = 1;
    // The smallest character that needs this length. Utf8Byte uses it to refuse overlong forms: E0
    // 9F BF decodes to 0x7FF, below the 0x800 set for three bytes.
    utf8Min_ = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    utf8_ = b & 0x0F;
    utf8Left_ = 2;
    utf8Min_ = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    utf8_ = b & 0x07;
    utf8Left_ = 3;
    utf8Min_ = 0x10000;
  } else {
    // An Alt waiting for this byte goes with it, or it would stick to the next key.
    alt_ = false;
    return;
  }
  state_ = State::kUtf8;
  since_us_ = now_us;
}

void KeyDecoder::EmitControl(uint8_t b) {
  switch (b) {
    case 0x00: alt_ = false; return;  // Ctrl-Space: no PC key gives ASCII 0 with a letter scan
    case 0x08:
    case 0x7F: EmitNamed(NamedKey::kBackspace, KeyMod::kNone); return;
    case 0x09: EmitNamed(NamedKey::kTab, KeyMod::kNone); return;
    case 0x0D: EmitNamed(NamedKey::kEnter, KeyMod::kNone); return;
    // Ctrl+J sends the same byte and so also comes out as Ctrl+Enter.
    case 0x0A: EmitNamed(NamedKey::kEnter, KeyMod::kCtrl); return;
    // These pairs hold the scan code and then the character, as no letter stands for them in the
    // default case.
    case 0x1C: EmitPair({0x2B, 0x1C}); return;  // Ctrl+Backslash
    case 0x1D: EmitPair({0x1B, 0x1D}); return;  // Ctrl+]
    case 0x1E: EmitPair({0x07, 0x1E}); return;  // Ctrl+6
    case 0x1F: EmitPair({0x0C, 0x1F}); return;  // Ctrl+-
    // Byte 0x01 becomes 'a' with Ctrl and 0x03 becomes 'c' with Ctrl, which EmitChar then reports
    // as the break key.
    default: EmitChar(static_cast<char32_t>('a' + b - 1), KeyMod::kCtrl); return;
  }
}

void KeyDecoder::AfterEsc(uint8_t b, uint64_t now_us) {
  switch (b) {
    case kEscByte:
      // Esc Esc: either two Esc keys or Alt with a sequence (rxvt's Meta).
      if (alt_) EmitNamed(NamedKey::kEsc, KeyMod::kNone);
      alt_ = true;
      // The wait starts again, so the byte after the second Esc gets the full time.
      since_us_ = now_us;
      return;
    case '[':
      // alt_ and since_us_ are kept: Esc Esc [ A ends as Alt+Up, and the wait still runs from the
      // last Esc.
      state_ = State::kCsi;
      seq_.clear();
      overflow_ = false;
      return;
    case 'O':
      state_ = State::kSs3;
      seq_.clear();
      overflow_ = false;
      return;
    case ']':
      state_ = State::kOsc;
      seq_.clear();
      overflow_ = false;
      return;
    default: break;
  }
  // Esc before a key is how terminals send Alt (meta sends escape).
  alt_ = true;
  // The byte is then read as an ordinary key, so Esc a gives Alt+a; a UTF-8 lead byte works too,
  // with alt_ kept until the character is whole.
  state_ = State::kGround;
  Ground(b, now_us);
}

void KeyDecoder::CsiByte(uint8_t b, uint64_t now_us) {
  // A lone "[" in seq_ is the mark left by a second '['. No other sequence looks like this, since
  // '[' later on is a final byte.
  if (seq_ == "[") {
    // Linux console F1-F5: Esc [ [ A..E
    Reset();
    if (b >= 'A' && b <= 'E') {
      // Relies on kF1 to kF5 being consecutive in NamedKey: 'C' is kF1 + 2, which is F3.
      EmitNamed(static_cast<NamedKey>(static_cast<int>(NamedKey::kF1) + (b - 'A')), KeyMod::kNone);
    }
    return;
  }
  if (b >= 0x20 && b <= 0x3F) {
    // rxvt ends Shift+key sequences with '$', which is otherwise an intermediate.
    const bool rxvtShift = b == '$' && !seq_.empty() && seq_[0] >= '0' && seq_[0] <= '9';
    if (seq_.size() < kMaxSequence) {
      seq_ += static_cast<char>(b);
    } else {
      // Bytes are still consumed up to the final one, so the tail of an overlong sequence is not
      // typed; EndCsi then rejects it.
      overflow_ = true;
    }
    if (rxvtShift) EndCsi();
    return;
  }
  if (b >= 0x40 && b <= 0x7E) {
    if (seq_.empty() && b == '[') {
      seq_.assign(1, '[');
      return;
    }
    seq_ += static_cast<char>(b);
    EndCsi();
    return;
  }
  // A control byte inside a sequence: the sequence is broken; the byte counts.
  Reset();
  // CAN only cancels and gives no key. An Esc here starts a new sequence.
  if (b != kCan) Byte(b, now_us);
}

void KeyDecoder::EndCsi() {
  Csi c;
  const bool ok = !overflow_ && ParseCsi(seq_, c);
  // The Alt is carried over Reset for the key about to be emitted. From here on, each path that
  // emits no key must clear it.
  const bool alt = alt_;
  Reset();
  alt_ = alt;
  if (!ok) {
    alt_ = false;
    return;
  }
  // These are the terminal's answers to queries, not keys, so an Alt has no place on them.
  if (c.leader == '?') {
    alt_ = false;
    if (c.final == 'c') Emit(KeyEvent::Kind::kDeviceAttributes);
    if (c.final == 'u') Emit(KeyEvent::Kind::kKeyboardFlags);
    return;
  }
  if (c.leader != 0) {
    alt_ = false;
    return;
  }
  const bool plainIntermediates = c.intermediates.empty() || c.intermediates == "$";
  if (!plainIntermediates) {
    alt_ = false;
    return;
  }
  // The second parameter holds the modifiers: "1;5A" gives 5, which is Ctrl. When it is missing,
  // the default of 1 means none.
  KeyMod mods = ModsFromParam(c.Param(1, 1), c.final == 'u');
  switch (c.final) {
    case '~':
    case '^':
    case '@':
    case '$': {
      const long code = c.Param(0, 0);
      // In rxvt's forms the final byte is itself the modifier, so "5^" is Ctrl+PgUp.
      if (c.final == '^') mods = mods | KeyMod::kCtrl;
      if (c.final == '@') mods = mods | KeyMod::kCtrl | KeyMod::kShift;
      if (c.final == '$') mods = mods | KeyMod::kShift;
      // "27;5;9~" carries Ctrl in the second parameter and character 9 in the third, which
      // EmitChar turns into Ctrl+Tab.
      if (code == 27 && c.n >= 3 && c.final == '~') {
        // xterm's modifyOtherKeys: CSI 27 ; mods ; code ~
        EmitChar(static_cast<char32_t>(c.Param(2, 0)), mods);
        return;
      }
      if (auto key = TildeKey(code, mods)) {
        EmitNamed(*key, mods);
        return;
      }
      break;
    }
    case 'u': {
      const long code = c.Param(0, 0);
      if (code >= 57399 && code <= 57408) {
        // The digits are consecutive: 57399 is '0' and 57404 is '5'.
        EmitChar(static_cast<char32_t>('0' + (code - 57399)), mods);
        return;
      }
      // kitty's keypad keys, reported apart once escape codes are disambiguated.
      static constexpr std::pair<long, char> kKeypadText[] = {
          {57409, '.'}, {57410, '/'}, {57411, '*'}, {57412, '-'}, {57413, '+'}, {57415, '='}, {57416, ','}};
      for (const auto& [k, ch] : kKeypadText) {
        if (k == code) {
          EmitChar(static_cast<char32_t>(ch), mods);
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
          EmitNamed(key, mods);
          return;
        }
      }
      // Other private-use codes are lock and modifier keys or F13 and up.
      if (code > 0 && (code < 0xE000 || code > 0xF8FF) && code < 0x110000) {
        // "97;5u" is Ctrl+a. Codes such as 13 and 27 come this way too, and EmitChar sends them on
        // as named keys.
        EmitChar(static_cast<char32_t>(code), mods);
        return;
      }
      break;
    }
    // The final alone means Shift+Tab, so Shift is added even without a modifier parameter.
    case 'Z': EmitNamed(NamedKey::kTab, mods | KeyMod::kShift); return;
    default:
      // The first parameter is not looked at: "A" and "1;5A" are both the Up key and differ only
      // in modifiers.
      if (auto key = LetterKey(c.final)) {
        EmitNamed(*key, mods);
        return;
      }
      if (auto key = RxvtArrow(c.final)) {
        EmitNamed(*key, mods | KeyMod::kShift);
        return;
      }
      break;
  }
  // Reached by sequences that match no key.
  alt_ = false;
}

void KeyDecoder::Ss3Byte(uint8_t b, uint64_t now_us) {
  if ((b >= '0' && b <= '9') || b == ';') {
    if (seq_.size() < kMaxSequence) {
      seq_ += static_cast<char>(b);
    } else {
      overflow_ = true;
    }
    return;
  }
  if (b >= 0x40 && b <= 0x7E) {
    // The final is added even when seq_ is full, so EndSs3 can rely on at least one character.
    seq_ += static_cast<char>(b);
    EndSs3();
    return;
  }
  Reset();
  // Unlike in a CSI, printable bytes such as '+' also break the sequence, and they are then read
  // as keys of their own.
  if (b != kCan) Byte(b, now_us);
}

void KeyDecoder::EndSs3() {
  const bool overflow = overflow_;
  // A copy, because the text is still read after Reset.
  const std::string seq = seq_;
  const bool alt = alt_;
  Reset();
  alt_ = alt;
  if (overflow) {
    alt_ = false;
    return;
  }
  // Parameters: an old xterm form puts the modifier right after the O, others
  // send "1;m"; the last number is the modifier.
  long mod = 0;
  // The loop stops short of the final byte. "5P" gives 5, Ctrl+F1; in "1;2P" the ';' discards the
  // 1 and leaves 2, Shift+F1.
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
    EmitNamed(*key, mods);
    return;
  }
  if (auto key = RxvtArrow(final)) {
    EmitNamed(*key, mods | KeyMod::kCtrl);
    return;
  }
  if (final == 'M') {
    EmitNamed(NamedKey::kEnter, mods);
    return;
  }
  // The application keypad, should a terminal be left in that mode.
  static constexpr std::string_view kKeypad = "*+,-./0123456789";
  // Letters index the string from 'j': 'j' is '*', 'p' is at 6 and gives '0', and 'y' is at 15 and
  // gives '9'.
  if (final >= 'j' && final <= 'y') {
    EmitChar(static_cast<char32_t>(kKeypad[static_cast<size_t>(final - 'j')]), mods);
    return;
  }
  if (final == 'X') {
    EmitChar(U'=', mods);
    return;
  }
  alt_ = false;
}

void KeyDecoder::OscByte(uint8_t b, uint64_t now_us) {
  if (state_ == State::kOscEsc) {
    if (b == '\\') {
      EndOsc();
      return;
    }
    // Esc without its backslash: the string is broken, the Esc starts anew.
    Reset();
    // The byte is judged as if it had just followed a fresh Esc, so '[' here opens a CSI.
    state_ = State::kEsc;
    since_us_ = now_us;
    AfterEsc(b, now_us);
    return;
  }
  if (seq_.empty() && !overflow_ && (b < '0' || b > '9')) {
    // Replies begin with a number; this was Alt+] and a key.
    Reset();
    // The byte that showed this is then read again as its own key.
    alt_ = true;
    EmitChar(U']', KeyMod::kNone);
    Byte(b, now_us);
    return;
  }
  if (b == kBel) {
    EndOsc();
    return;
  }
  if (b == kEscByte) {
    state_ = State::kOscEsc;
    return;
  }
  if (b < 0x20) {
    Reset();
    if (b != kCan) Byte(b, now_us);
    return;
  }
  if (seq_.size() < kMaxSequence) {
    // Bytes of 0x80 and up are kept as well, since only the start of the string is tested later.
    seq_ += static_cast<char>(b);
  } else {
    overflow_ = true;
  }
}

void KeyDecoder::EndOsc() {
  // Only the prefix is checked, so a reply too long for seq_ still counts. It must be read before
  // Reset.
  const bool palette = seq_.starts_with("4;");
  Reset();
  if (palette) Emit(KeyEvent::Kind::kPaletteReply);
}

void KeyDecoder::Utf8Byte(uint8_t b, uint64_t now_us) {
  if (b < 0x80 || b > 0xBF) {
    // Not a continuation byte: the character is broken; the byte counts alone.
    Reset();
    Byte(b, now_us);
    return;
  }
  // Each byte adds six bits: C3 A9 starts with 3 and ends as 0xE9.
  utf8_ = (utf8_ << 6) | (b & 0x3F);
  if (--utf8Left_ > 0) return;
  const char32_t cp = utf8_;
  const bool alt = alt_;
  state_ = State::kGround;
  alt_ = alt;
  // Overlong forms, surrogates and values past U+10FFFF are refused, and so are the control
  // characters 0x80 to 0x9F.
  const bool valid = cp >= utf8Min_ && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF) && cp >= 0xA0;
  if (!valid) {
    alt_ = false;
    return;
  }
  EmitChar(cp, KeyMod::kNone);
}

void KeyDecoder::EmitNamed(NamedKey key, KeyMod mods) {
  if (alt_) mods = mods | KeyMod::kAlt;
  alt_ = false;
  // Combinations for which no BIOS key is found give no event.
  if (auto pair = BiosKeyFor(key, mods)) EmitPair(*pair);
}

void KeyDecoder::EmitChar(char32_t c, KeyMod mods) {
  if (alt_) mods = mods | KeyMod::kAlt;
  alt_ = false;
  const bool ctrl = HasMod(mods, KeyMod::kCtrl);
  // Keys that reach here as characters in CSI u and modifyOtherKeys forms.
  switch (c) {
    // mods already holds the Alt by now, so clearing alt_ above loses nothing on the way to
    // EmitNamed.
    case 8:
    case 127: EmitNamed(NamedKey::kBackspace, mods); return;
    case 9: EmitNamed(NamedKey::kTab, mods); return;
    case 13: EmitNamed(NamedKey::kEnter, mods); return;
    case 27: EmitNamed(NamedKey::kEsc, mods); return;
    case 32: EmitNamed(NamedKey::kSpace, mods); return;
    default: break;
  }
  if (c < 0x20) {
    EmitControl(static_cast<uint8_t>(c));
    return;
  }
  // Tested before the BIOS lookup, so Ctrl+C is an event of its own whether it came as byte 0x03
  // or as "99;5u".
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
    // CSI u sends the unshifted code, so 97 with Shift has to be raised to 'A' here. With Ctrl the
    // next line lowers it again, and Ctrl+Shift+A is looked up as 'a'.
    if (HasMod(mods, KeyMod::kShift) && ch >= 'a' && ch <= 'z') ch = static_cast<uint8_t>(ch - 'a' + 'A');
    if (ctrl && ch >= 'A' && ch <= 'Z') ch = static_cast<uint8_t>(ch - 'A' + 'a');
    EmitPair(BiosKeyForChar(ch, mods));
    return;
  }
  // A character with no place in code page 437 is dropped.
  if (auto b = UnicodeToCp437(c)) EmitPair(BiosKeyForChar(*b, mods));
}

}  // namespace kolt
