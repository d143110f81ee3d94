#include "host/terminal/input_parser.h"

namespace kolt {

namespace {

constexpr uint8_t kEscByte = 0x1B, kBel = 0x07, kCan = 0x18;

}  // namespace

void InputParser::Feed(std::string_view bytes, uint64_t now_us) {
  Tick(now_us);
  for (const char c : bytes) Byte(static_cast<uint8_t>(c), now_us);
}

std::optional<uint64_t> InputParser::Deadline() const {
  switch (state_) {
    case State::kGround: return std::nullopt;
    case State::kEsc:
    case State::kStringEsc: return since_us_ + kEscWait_us;
    case State::kCsi:
    case State::kSs3:
    case State::kString:
      if (seq_.empty() && !overflow_) return since_us_ + kEscWait_us;
      return since_us_ + kSequenceWait_us;
    default: return since_us_ + kSequenceWait_us;
  }
}

void InputParser::Tick(uint64_t now_us) {
  const auto due = Deadline();
  if (!due || now_us < *due) return;
  switch (state_) {
    case State::kEsc:
      if (alt_) {
        alt_ = false;
        Emit(InputToken::Kind::kEsc, 0x1B);
      }
      Emit(InputToken::Kind::kEsc, 0x1B);
      Reset();
      return;
    case State::kCsi:
    case State::kSs3:
    case State::kString:
      if (seq_.empty() && !overflow_) {
        // Only the introducer came: it was Alt with that key.
        alt_ = true;
        Emit(InputToken::Kind::kChar, static_cast<char32_t>(introducer_));
      }
      Reset();
      return;
    case State::kStringEsc: EndString(); return;  // a bare Esc ended the string
    default: Reset(); return;
  }
}

std::vector<InputToken> InputParser::TakeTokens() {
  std::vector<InputToken> out;
  out.swap(tokens_);
  return out;
}

void InputParser::Emit(InputToken::Kind kind, char32_t code, std::string text) {
  tokens_.push_back({kind, code, alt_, std::move(text)});
  alt_ = false;
}

void InputParser::Byte(uint8_t b, uint64_t now_us) {
  switch (state_) {
    case State::kGround: Ground(b, now_us); break;
    case State::kEsc: AfterEsc(b, now_us); break;
    case State::kCsi: CsiByte(b, now_us); break;
    case State::kSs3: Ss3Byte(b, now_us); break;
    case State::kString:
    case State::kStringEsc: StringByte(b, now_us); break;
    case State::kUtf8: Utf8Byte(b, now_us); break;
  }
}

void InputParser::Ground(uint8_t b, uint64_t now_us) {
  if (b == kEscByte) {
    state_ = State::kEsc;
    since_us_ = now_us;
    return;
  }
  if (b < 0x20 || b == 0x7F) {
    Emit(InputToken::Kind::kControl, b);
    return;
  }
  if (b < 0x80) {
    Emit(InputToken::Kind::kChar, b);
    return;
  }
  // UTF-8 lead bytes; anything else is not text and is dropped.
  if (b >= 0xC2 && b <= 0xDF) {
    utf8_ = b & 0x1F;
    utf8Left_ = 1;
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
    alt_ = false;
    return;
  }
  state_ = State::kUtf8;
  since_us_ = now_us;
}

void InputParser::StartSequence(State s, InputToken::Kind kind) {
  state_ = s;
  kind_ = kind;
  seq_.clear();
  overflow_ = false;
}

void InputParser::AfterEsc(uint8_t b, uint64_t now_us) {
  introducer_ = static_cast<char>(b);
  switch (b) {
    case kEscByte:
      // Esc Esc: either two Esc keys or Alt with a sequence (rxvt's Meta).
      if (alt_) Emit(InputToken::Kind::kEsc, 0x1B);
      alt_ = true;
      since_us_ = now_us;
      return;
    case '[': StartSequence(State::kCsi, InputToken::Kind::kCsi); return;
    case 'O': StartSequence(State::kSs3, InputToken::Kind::kSs3); return;
    case ']': StartSequence(State::kString, InputToken::Kind::kOsc); return;
    case 'P': StartSequence(State::kString, InputToken::Kind::kDcs); return;
    default: break;
  }
  // Esc before a key is how terminals send Alt (meta sends escape).
  alt_ = true;
  state_ = State::kGround;
  Ground(b, now_us);
}

void InputParser::CsiByte(uint8_t b, uint64_t now_us) {
  if (seq_ == "[") {
    // Linux console F1-F5: Esc [ [ A..E
    Reset();
    if (b >= 'A' && b <= 'E') Emit(InputToken::Kind::kLinuxF, b);
    return;
  }
  if (b >= 0x20 && b <= 0x3F) {
    // rxvt ends Shift+key sequences with '$', which is otherwise an intermediate.
    const bool rxvtShift = b == '$' && !seq_.empty() && seq_[0] >= '0' && seq_[0] <= '9';
    if (seq_.size() < kMaxSequence) {
      seq_ += static_cast<char>(b);
    } else {
      overflow_ = true;
    }
    if (rxvtShift) EndSequence();
    return;
  }
  if (b >= 0x40 && b <= 0x7E) {
    if (seq_.empty() && b == '[') {
      seq_.assign(1, '[');
      return;
    }
    seq_ += static_cast<char>(b);
    EndSequence();
    return;
  }
  // A control byte inside a sequence: the sequence is broken; the byte counts.
  Reset();
  if (b != kCan) Byte(b, now_us);
}

void InputParser::Ss3Byte(uint8_t b, uint64_t now_us) {
  if ((b >= '0' && b <= '9') || b == ';') {
    if (seq_.size() < kMaxSequence) {
      seq_ += static_cast<char>(b);
    } else {
      overflow_ = true;
    }
    return;
  }
  if (b >= 0x40 && b <= 0x7E) {
    seq_ += static_cast<char>(b);
    EndSequence();
    return;
  }
  Reset();
  if (b != kCan) Byte(b, now_us);
}

void InputParser::EndSequence() {
  if (overflow_) {
    Reset();  // too long to be a key: dropped whole
    return;
  }
  std::string text;
  text.swap(seq_);
  Emit(kind_, 0, std::move(text));
  Reset();
}

void InputParser::StringByte(uint8_t b, uint64_t now_us) {
  if (state_ == State::kStringEsc) {
    // ST, or an Esc alone: rxvt-unicode ends its answers so.
    EndString();
    if (b != '\\') Byte(b, now_us);
    return;
  }
  // XTVERSION's answer is the one that begins with ">|".
  const bool answerStart = (b >= '0' && b <= '9') || (b == '>' && kind_ == InputToken::Kind::kDcs);
  if (seq_.empty() && !overflow_ && !answerStart) {
    // Answers begin with a number; this was Alt with the introducer, then a key.
    const char32_t key = static_cast<char32_t>(introducer_);
    Reset();
    alt_ = true;
    Emit(InputToken::Kind::kChar, key);
    Byte(b, now_us);
    return;
  }
  if (b == kBel) {
    EndString();
    return;
  }
  if (b == kEscByte) {
    state_ = State::kStringEsc;
    since_us_ = now_us;
    return;
  }
  if (b < 0x20) {
    Reset();
    if (b != kCan) Byte(b, now_us);
    return;
  }
  if (seq_.size() < kMaxSequence) {
    seq_ += static_cast<char>(b);
  } else {
    overflow_ = true;
  }
}

void InputParser::EndString() {
  alt_ = false;  // an answer is no key
  EndSequence();
}

void InputParser::Utf8Byte(uint8_t b, uint64_t now_us) {
  if (b < 0x80 || b > 0xBF) {
    // Not a continuation byte: the character is broken; the byte counts alone.
    Reset();
    Byte(b, now_us);
    return;
  }
  utf8_ = (utf8_ << 6) | (b & 0x3F);
  if (--utf8Left_ > 0) return;
  const char32_t cp = utf8_;
  state_ = State::kGround;
  const bool valid = cp >= utf8Min_ && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF) && cp >= 0xA0;
  if (!valid) {
    alt_ = false;
    return;
  }
  Emit(InputToken::Kind::kChar, cp);
}

}  // namespace kolt
