// Small handmade HSC modules for the player tests, and a recorder of the
// register writes the player sends through the FM card's two ports.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "player/hsc_player.h"

namespace kolt {

class ModuleBuilder {
 public:
  using Bytes = std::array<uint8_t, HscPlayer::kInstrumentBytes>;

  explicit ModuleBuilder(int patterns)
      : bytes_(HscPlayer::kPatternOffset + HscPlayer::kPatternBytes * static_cast<size_t>(patterns) + 1) {
    for (int i = 0; i < HscPlayer::kOrderLength; ++i) Order(i, 0xFF);
  }

  ModuleBuilder& Instrument(int index, const Bytes& b) {
    std::copy(b.begin(), b.end(), bytes_.begin() + static_cast<long>(index * HscPlayer::kInstrumentBytes));
    return *this;
  }
  ModuleBuilder& Order(int index, uint8_t value) {
    bytes_[HscPlayer::kOrderOffset + static_cast<size_t>(index)] = value;
    return *this;
  }
  ModuleBuilder& Orders(std::initializer_list<uint8_t> values) {
    int i = 0;
    for (uint8_t v : values) Order(i++, v);
    return *this;
  }
  ModuleBuilder& Cell(int pattern, int row, int ch, uint8_t note, uint8_t effect = 0) {
    const size_t at = HscPlayer::kPatternOffset + HscPlayer::kPatternBytes * static_cast<size_t>(pattern) +
                      HscPlayer::kRowBytes * static_cast<size_t>(row) + 2 * static_cast<size_t>(ch);
    bytes_[at] = note;
    bytes_[at + 1] = effect;
    return *this;
  }

  std::vector<uint8_t>& bytes() { return bytes_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

// The note byte for octave (block) and semitone.
constexpr uint8_t Note(int octave, int semitone) { return static_cast<uint8_t>(octave * 12 + semitone + 1); }

// Register writes as (register, value), decoded from index and data port
// writes the way the card latches them.
class WriteLog {
 public:
  using Write = std::pair<uint8_t, uint8_t>;

  HscPlayer::PortWriter Writer() {
    return [this](uint16_t port, uint8_t value) {
      if (port == 0x388) index_ = value;
      if (port == 0x389) {
        writes.emplace_back(index_, value);
        regs[index_] = value;
      }
    };
  }
  // The writes since the last call.
  std::vector<Write> Take() { return std::exchange(writes, {}); }

  std::vector<Write> writes;
  std::array<uint8_t, 256> regs{};

 private:
  uint8_t index_ = 0;
};

}  // namespace kolt
