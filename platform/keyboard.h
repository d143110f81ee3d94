// The BIOS keyboard buffer: 16 slots of scan/ASCII pairs in a ring, of which
// 15 can hold a key (head == tail means empty), as at 40:1Eh on a PC.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace kolt {

struct KeyPair {
  uint8_t scan = 0;
  uint8_t ascii = 0;
  bool operator==(const KeyPair&) const = default;
};

class Keyboard {
 public:
  static constexpr int kSlots = 16;
  static constexpr int kCapacity = kSlots - 1;

  // Stores a key as the keyboard interrupt does; false when the buffer is full
  // (the BIOS then beeps and drops the key).
  bool Push(KeyPair k);
  std::optional<KeyPair> Peek() const;
  std::optional<KeyPair> Pop();
  int Count() const { return (tail_ - head_ + kSlots) % kSlots; }
  void Clear() { head_ = tail_ = 0; }

  // Ctrl-Break: the BIOS sets a flag and stores a 0000h key.
  void RaiseBreak() { breakPending_ = true; }
  bool TakeBreak() {
    const bool b = breakPending_;
    breakPending_ = false;
    return b;
  }
  bool BreakPending() const { return breakPending_; }

 private:
  std::array<KeyPair, kSlots> ring_{};
  int head_ = 0, tail_ = 0;
  bool breakPending_ = false;
};

}  // namespace kolt
