// Terminal input bytes to tokens: characters, controls, and whole escape
// sequences and strings, with nothing known yet of what they mean (that is
// the key map's business). A plain object: it is fed bytes and told the time,
// so a lone Esc against the start of a sequence is decided without a clock of
// its own. Strings end with ST, BEL or a bare Esc (rxvt-unicode's answers).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolt {

struct InputToken {
  enum class Kind : uint8_t {
    kChar,     // a typed character, `code` its Unicode value
    kControl,  // a C0 control byte or DEL, `code` the byte
    kEsc,      // the Esc key: an Esc that nothing followed in time
    kCsi,      // `text`: the bytes after ESC [ up to and with the final byte
    kSs3,      // `text`: the bytes after ESC O up to and with the final byte
    kOsc,      // `text`: the string after ESC ], without its terminator
    kDcs,      // `text`: the string after ESC P, without its terminator
    kLinuxF,   // the Linux console's ESC [ [ A-E, `code` the letter
  };
  Kind kind = Kind::kChar;
  char32_t code = 0;
  bool alt = false;  // an Esc came first: the key comes with Alt
  std::string text;
  bool operator==(const InputToken&) const = default;
};

class InputParser {
 public:
  // A terminal sends a whole sequence in one write, so an Esc with nothing
  // behind it for this long was the Esc key.
  static constexpr uint64_t kEscWait_us = 50000;
  // A sequence still unfinished after this long is noise and is dropped.
  static constexpr uint64_t kSequenceWait_us = 500000;
  // Longer sequences are not kept (their end is still waited for).
  static constexpr size_t kMaxSequence = 96;

  void Feed(std::string_view bytes, uint64_t now_us);
  // Time has passed without input: settles a pending lone Esc.
  void Tick(uint64_t now_us);
  // When Tick must next be called, if something is pending.
  [[nodiscard]] std::optional<uint64_t> Deadline() const;
  // Tokens since the last call, oldest first.
  std::vector<InputToken> TakeTokens();
  // Tokens not yet taken.
  [[nodiscard]] size_t Waiting() const { return tokens_.size(); }
  [[nodiscard]] bool Idle() const { return state_ == State::kGround; }

 private:
  enum class State : uint8_t { kGround, kEsc, kCsi, kSs3, kString, kStringEsc, kUtf8 };

  void Byte(uint8_t b, uint64_t now_us);
  void Ground(uint8_t b, uint64_t now_us);
  void AfterEsc(uint8_t b, uint64_t now_us);
  void CsiByte(uint8_t b, uint64_t now_us);
  void Ss3Byte(uint8_t b, uint64_t now_us);
  void StringByte(uint8_t b, uint64_t now_us);
  void Utf8Byte(uint8_t b, uint64_t now_us);
  void StartSequence(State s, InputToken::Kind kind);
  void EndSequence();
  void EndString();
  void Reset() {
    state_ = State::kGround;
    seq_.clear();
    alt_ = false;
  }
  void Emit(InputToken::Kind kind, char32_t code, std::string text = {});

  State state_ = State::kGround;
  InputToken::Kind kind_ = InputToken::Kind::kCsi;  // of the sequence or string being read
  char introducer_ = 0;                             // its letter after Esc: '[', 'O', ']' or 'P'
  uint64_t since_us_ = 0;                           // when the pending sequence began
  std::string seq_;                                 // bytes after the introducer
  bool overflow_ = false;
  bool alt_ = false;  // an Esc prefix: the next token comes with Alt
  char32_t utf8_ = 0;
  int utf8Left_ = 0;
  char32_t utf8Min_ = 0;
  std::vector<InputToken> tokens_;
};

}  // namespace kolt
