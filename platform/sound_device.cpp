#include "platform/sound_device.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "platform/opl2.h"
#include "platform/timer.h"

namespace kolt {

struct SoundDevice::Impl {
  Opl2 opl;
  uint8_t index = 0;
  bool speakerOn = false;
  uint32_t speakerHz = 0;
  double speakerPhase = 0;  // in cycles, 0-1; high for the first half
  uint64_t samples = 0;
  uint64_t ticks = 0;
  std::function<void(uint8_t, uint8_t, uint64_t)> tap;

  bool card = true;
  // The chip as it stood at a stop, sounding on while it fades.
  Opl2 tail;
  int tailFrames = 0;   // samples of the fade still to come
  int speakerGain = 0;  // 0 ... kSpeakerRampFrames
  // The coupling capacitor: last input and output.
  double dcIn = 0, dcOut = 0;

  void ChipPort(uint16_t port, uint8_t value) {
    if (port == 0x388) {
      index = value;
    } else if (port == 0x389) {
      opl.WriteReg(index, value);
      if (tap) tap(index, value, samples);
    }
  }

  // The speaker as a square wave averaged over each sample's span, so a tone
  // high against the sample rate comes out without harsh aliasing. With the
  // card output, its level ramps in and out instead of stepping.
  void MixSpeaker(int32_t* acc, size_t frames) {
    const int target = speakerOn && speakerHz != 0 ? kSpeakerRampFrames : 0;
    if (!card) speakerGain = target;
    if (speakerGain == 0 && target == 0) return;
    const double step = static_cast<double>(speakerHz) / kSampleRate;
    auto highTime = [](double x) {
      const double whole = static_cast<double>(static_cast<int64_t>(x));
      return whole * 0.5 + std::min(x - whole, 0.5);
    };
    for (size_t i = 0; i < frames; ++i) {
      if (speakerGain != target) speakerGain += speakerGain < target ? 1 : -1;
      const double next = speakerPhase + step;
      const double high = step > 0 ? (highTime(next) - highTime(speakerPhase)) / step : 0.5;
      const double level = kSpeakerLevel * (2 * high - 1);
      acc[i] += static_cast<int32_t>(
          speakerGain == kSpeakerRampFrames ? level : level * speakerGain / kSpeakerRampFrames);
      speakerPhase = next - static_cast<double>(static_cast<int64_t>(next));
    }
  }

  // The tail of a stopped tune, under a raised-cosine fade.
  void MixTail(int32_t* acc, size_t frames) {
    const size_t n = std::min(frames, static_cast<size_t>(tailFrames));
    if (n == 0) return;
    int16_t buf[kChunk];
    tail.Generate(buf, n);
    for (size_t i = 0; i < n; ++i) {
      const int k = kStopFadeFrames - tailFrames + static_cast<int>(i);
      const double gain = 0.5 + 0.5 * std::cos(std::numbers::pi * (k + 1) / (kStopFadeFrames + 1));
      acc[i] += static_cast<int32_t>(std::lround(buf[i] * gain));
    }
    tailFrames -= static_cast<int>(n);
  }

  void Render(int16_t* out, size_t frames) {
    // One pole at kCouplingHz: y = x - x' + r y'.
    static const double r = std::exp(-2 * std::numbers::pi * kCouplingHz / kSampleRate);
    while (frames > 0) {
      const size_t n = std::min(frames, kChunk);
      int16_t chip[kChunk];
      int32_t acc[kChunk];
      opl.Generate(chip, n);
      for (size_t i = 0; i < n; ++i) acc[i] = chip[i];
      if (card) MixTail(acc, n);
      MixSpeaker(acc, n);
      if (card) {
        for (size_t i = 0; i < n; ++i) {
          const double x = acc[i];
          dcOut = x - dcIn + r * dcOut;
          dcIn = x;
          // Rounded half away from zero by hand: a library call here costs
          // more than the rest of the stage.
          const double y = std::clamp(dcOut, -32768.0, 32767.0);
          out[i] = static_cast<int16_t>(y + (y >= 0 ? 0.5 : -0.5));
        }
      } else {
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>(std::clamp(acc[i], -32768, 32767));
      }
      samples += n;
      out += n;
      frames -= n;
    }
  }

  static constexpr size_t kChunk = 256;
};

SoundDevice::SoundDevice() : impl_(std::make_unique<Impl>()) {}
SoundDevice::~SoundDevice() = default;

void SoundDevice::SetTickClient(std::unique_ptr<TickClient> client) {
  std::lock_guard g(lock_);
  client_ = std::move(client);
}

void SoundDevice::WriteChipLocked(uint16_t port, uint8_t value) { impl_->ChipPort(port, value); }

void SoundDevice::SetBeforeChange(std::function<void()> hook) {
  std::lock_guard g(lock_);
  beforeChange_ = std::move(hook);
}

void SoundDevice::BeforeChange() {
  std::function<void()> hook;
  {
    std::lock_guard g(lock_);
    hook = beforeChange_;
  }
  if (hook) hook();
}

void SoundDevice::SetRegisterTap(std::function<void(uint8_t, uint8_t, uint64_t)> tap) {
  std::lock_guard g(lock_);
  impl_->tap = std::move(tap);
}

void SoundDevice::PortWrite(uint16_t port, uint8_t value) {
  BeforeChange();
  std::lock_guard g(lock_);
  impl_->ChipPort(port, value);
}

uint8_t SoundDevice::PortRead(uint16_t port) {
  std::lock_guard g(lock_);
  // The data port is write-only: nothing drives the bus.
  return port == 0x388 ? impl_->opl.ReadStatus() : 0xFF;
}

void SoundDevice::SetSpeaker(uint32_t hz, bool on) {
  BeforeChange();
  std::lock_guard g(lock_);
  // A tone starts on its rising edge, unless it is still ramping out.
  if (on && !impl_->speakerOn && impl_->speakerGain == 0) impl_->speakerPhase = 0;
  impl_->speakerHz = hz;
  impl_->speakerOn = on;
}

bool SoundDevice::SpeakerOn() const {
  std::lock_guard g(lock_);
  return impl_->speakerOn;
}

uint32_t SoundDevice::SpeakerHz() const {
  std::lock_guard g(lock_);
  return impl_->speakerHz;
}

uint64_t SoundDevice::SamplesRendered() const {
  std::lock_guard g(lock_);
  return impl_->samples;
}

uint64_t SoundDevice::TicksRun() const {
  std::lock_guard g(lock_);
  return impl_->ticks;
}

void SoundDevice::Tick() {
  BeforeChange();
  std::lock_guard g(lock_);
  ++impl_->ticks;
  if (client_) client_->OnTick();
}

void SoundDevice::Render(int16_t* out, size_t frames) {
  std::lock_guard g(lock_);
  impl_->Render(out, frames);
}

void SoundDevice::SetCardOutput(bool on) {
  std::lock_guard g(lock_);
  Impl& s = *impl_;
  s.card = on;
  s.tailFrames = 0;
  s.dcIn = s.dcOut = 0;
}

bool SoundDevice::CardOutput() const {
  std::lock_guard g(lock_);
  return impl_->card;
}

void SoundDevice::FadeOutChipLocked() {
  Impl& s = *impl_;
  if (!s.card || s.tailFrames > 0) return;
  s.tail = s.opl;
  s.tailFrames = kStopFadeFrames;
  // The fade is the old sound's way out; what the chip is written next
  // (new instruments over notes still releasing) must not bring it back.
  s.opl.Quiet();
}

uint64_t TickedSound::TickSample(uint64_t k) { return SampleAt_us(Timer::CyclesToUs(k * Timer::kFullCount)); }

size_t TickedSound::FramesToNextTick() const {
  return static_cast<size_t>(TickSample(ticks_ + 1) - rendered_);
}

void TickedSound::Render(int16_t* out, size_t frames) {
  while (frames > 0) {
    const size_t n = std::min(frames, FramesToNextTick());
    device_.Render(out, n);
    rendered_ += n;
    if (rendered_ == TickSample(ticks_ + 1)) {
      ++ticks_;
      device_.Tick();
    }
    out += n;
    frames -= n;
  }
}

}  // namespace kolt
