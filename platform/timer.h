// The PC's programmable interval timer and the speaker gate: channel 0 gives
// the timer tick (IRQ 0, 18.2 a second at its power-on count of 65,536),
// channel 2 the speaker's square wave, and port 61h bit 0 gates channel 2 and
// bit 1 lets its output through to the speaker. Ports 40h-43h and 61h.
//
// A count written low byte then high byte (access mode 3) takes effect once
// both bytes are in; until then the channel keeps its old count.
#pragma once

#include <cstdint>

namespace kolt {

class SoundDevice;

class Timer {
 public:
  static constexpr uint32_t kInputHz = 1193182;
  static constexpr uint32_t kFullCount = 65536;  // a count of 0

  explicit Timer(SoundDevice& sound) : sound_(sound) {}

  void Out(uint16_t port, uint8_t value, uint64_t now_us);
  uint8_t In(uint16_t port, uint64_t now_us);

  // Channel 0: the model time of the next tick, and the tick itself (the
  // machine calls it once model time has reached NextTick_us()).
  uint64_t NextTick_us() const { return nextTick_us_; }
  void TickDone();
  uint64_t Ticks() const { return ticks_; }

  // The speaker side, for the BIOS beep and tests.
  uint32_t Channel2Count() const { return channels_[2].count; }
  void SetChannel2Count(uint32_t count);
  uint8_t Port61() const { return port61_; }
  void SetPort61(uint8_t value);
  // Counts every change the program makes to the speaker (channel 2 or port
  // 61h), so the BIOS can tell whether it may restore its own changes.
  uint64_t SpeakerWrites() const { return speakerWrites_; }

 private:
  struct Channel {
    uint32_t count = kFullCount;  // 1-65,536
    uint8_t access = 3;           // 1 low byte, 2 high byte, 3 low then high
    bool highNext = false;
    uint8_t low = 0;
    bool latched = false;
    uint16_t latch = 0;
    bool readHighNext = false;
  };

  void WriteCount(int ch, uint8_t value);
  void CountChanged(int ch);
  void UpdateSpeaker();
  uint16_t CurrentCount(int ch, uint64_t now_us) const;

  SoundDevice& sound_;
  Channel channels_[3];
  uint8_t port61_ = 0;
  uint64_t speakerWrites_ = 0;
  // Channel 0 in input cycles since power-on: where the current period began.
  uint64_t periodStart_ = 0;
  uint32_t periodCount_ = kFullCount;
  uint64_t nextTick_us_ = CyclesToUs(kFullCount);
  uint64_t ticks_ = 0;

 public:
  // The first microsecond at or after `cycles` input clocks.
  static uint64_t CyclesToUs(uint64_t cycles) {
    return cycles / kInputHz * 1000000 + (cycles % kInputHz * 1000000 + kInputHz - 1) / kInputHz;
  }
  static uint64_t UsToCycles(uint64_t us) {
    return us / 1000000 * kInputHz + us % 1000000 * kInputHz / 1000000;
  }
};

}  // namespace kolt
