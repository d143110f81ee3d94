#include "platform/timer.h"

#include "platform/sound_device.h"

namespace kolt {

void Timer::Out(uint16_t port, uint8_t value, uint64_t now_us) {
  switch (port) {
    case 0x40:
    case 0x42: WriteCount(port - 0x40, value); break;
    case 0x43: {
      const int ch = value >> 6;
      if (ch == 3) break;  // read-back exists only on later timers
      Channel& c = channels_[ch];
      const uint8_t access = (value >> 4) & 3;
      if (access == 0) {
        c.latched = true;
        c.readHighNext = false;
        c.latch = CurrentCount(ch, now_us);
        break;
      }
      c.access = access;
      c.highNext = false;
      c.readHighNext = false;
      break;
    }
    case 0x61:
      ++speakerWrites_;
      port61_ = value;
      UpdateSpeaker();
      break;
    default: break;
  }
}

uint8_t Timer::In(uint16_t port, uint64_t now_us) {
  if (port == 0x61) return port61_;
  if (port != 0x40 && port != 0x42) return 0xFF;
  Channel& c = channels_[port - 0x40];
  const uint16_t v = c.latched ? c.latch : CurrentCount(port - 0x40, now_us);
  uint8_t byte = 0;
  switch (c.access) {
    case 1:
      byte = static_cast<uint8_t>(v);
      c.latched = false;
      break;
    case 2:
      byte = static_cast<uint8_t>(v >> 8);
      c.latched = false;
      break;
    default:
      byte = c.readHighNext ? static_cast<uint8_t>(v >> 8) : static_cast<uint8_t>(v);
      if (c.readHighNext) c.latched = false;
      c.readHighNext = !c.readHighNext;
      break;
  }
  return byte;
}

uint16_t Timer::CurrentCount(int ch, uint64_t now_us) const {
  const Channel& c = channels_[ch];
  if (ch != 0) return static_cast<uint16_t>(c.count);
  const uint64_t now = UsToCycles(now_us);
  const uint64_t into = now > periodStart_ ? (now - periodStart_) % periodCount_ : 0;
  return static_cast<uint16_t>(periodCount_ - into);
}

void Timer::WriteCount(int ch, uint8_t value) {
  Channel& c = channels_[ch];
  if (ch == 2) ++speakerWrites_;
  switch (c.access) {
    case 1: c.count = value; break;
    case 2: c.count = uint32_t{value} << 8; break;
    default:
      if (!c.highNext) {
        c.low = value;
        c.highNext = true;
        return;  // half a count changes nothing
      }
      c.highNext = false;
      c.count = c.low | uint32_t{value} << 8;
      break;
  }
  if (c.count == 0) c.count = kFullCount;
  CountChanged(ch);
}

void Timer::CountChanged(int ch) {
  // Channel 0 takes a new count at the end of the running period.
  if (ch == 2) UpdateSpeaker();
}

void Timer::SetChannel2Count(uint32_t count) {
  channels_[2].count = count == 0 || count > kFullCount ? kFullCount : count;
  channels_[2].highNext = false;
  UpdateSpeaker();
}

void Timer::SetPort61(uint8_t value) {
  port61_ = value;
  UpdateSpeaker();
}

void Timer::UpdateSpeaker() { sound_.SetSpeaker(kInputHz / channels_[2].count, (port61_ & 3) == 3); }

void Timer::TickDone() {
  ++ticks_;
  periodStart_ += periodCount_;
  periodCount_ = channels_[0].count;
  nextTick_us_ = CyclesToUs(periodStart_ + periodCount_);
}

}  // namespace kolt
