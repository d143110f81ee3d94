// Terminal input bytes to BIOS keys. A plain object: it is fed bytes and told
// the time, so a lone Esc against the start of a sequence is decided without a
// clock of its own. Knows the xterm, VT220, rxvt and Linux console encodings,
// xterm's modifier parameters and the kitty keyboard protocol's CSI u form.
// Sequences it does not know are dropped whole, never typed as text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/bios_keys.h"
#include "platform/keyboard.h"

namespace kolt {

struct KeyEvent {
  enum class Kind : uint8_t {
    kKey,            // `key` holds the BIOS pair
    kBreak,          // Ctrl-C: the break key
    kSuspend,        // Ctrl-Z: stop the process
    kPaletteReply,   // the terminal answered an OSC 4 colour query
    kKeyboardFlags,  // the terminal answered the kitty keyboard query
    kDeviceAttributes,
  };
  Kind kind = Kind::kKey;
  KeyPair key{};
  bool operator==(const KeyEvent&) const = default;
};

class KeyDecoder {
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
  // Decoded events since the last call, oldest first.
  std::vector<KeyEvent> TakeEvents();
  [[nodiscard]] bool Idle() const { return state_ == State::kGround; }

 private:
  enum class State : uint8_t { kGround, kEsc, kCsi, kSs3, kOsc, kOscEsc, kUtf8 };

  void Byte(uint8_t b, uint64_t now_us);
  void Ground(uint8_t b, uint64_t now_us);
  void AfterEsc(uint8_t b, uint64_t now_us);
  void CsiByte(uint8_t b, uint64_t now_us);
  void Ss3Byte(uint8_t b, uint64_t now_us);
  void OscByte(uint8_t b, uint64_t now_us);
  void Utf8Byte(uint8_t b, uint64_t now_us);
  void EndCsi();
  void EndSs3();
  void EndOsc();
  void Reset() {
    state_ = State::kGround;
    seq_.clear();
    alt_ = false;
  }
  void Emit(KeyEvent::Kind kind) { events_.push_back({kind, {}}); }
  void EmitPair(KeyPair k) { events_.push_back({KeyEvent::Kind::kKey, k}); }
  // A pending Esc prefix adds Alt to whatever key comes next.
  void EmitChar(char32_t c, KeyMod mods);
  void EmitNamed(NamedKey key, KeyMod mods);
  void EmitControl(uint8_t b);

  State state_ = State::kGround;
  uint64_t since_us_ = 0;  // when the pending sequence began
  std::string seq_;        // bytes after the introducer
  bool overflow_ = false;
  bool alt_ = false;  // an Esc prefix: the next key comes with Alt
  char32_t utf8_ = 0;
  int utf8Left_ = 0;
  char32_t utf8Min_ = 0;
  std::vector<KeyEvent> events_;
};

}  // namespace kolt
