#include "platform/keyboard.h"

namespace kolt {

bool Keyboard::Push(KeyPair k) {
  const int next = (tail_ + 1) % kSlots;
  if (next == head_) return false;
  ring_[tail_] = k;
  tail_ = next;
  return true;
}

std::optional<KeyPair> Keyboard::Peek() const {
  if (head_ == tail_) return std::nullopt;
  return ring_[head_];
}

std::optional<KeyPair> Keyboard::Pop() {
  if (head_ == tail_) return std::nullopt;
  const KeyPair k = ring_[head_];
  head_ = (head_ + 1) % kSlots;
  return k;
}

}  // namespace kolt
