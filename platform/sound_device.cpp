#include "platform/sound_device.h"

#include <algorithm>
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

  void ChipPort(uint16_t port, uint8_t value) {
    if (port == 0x388) {
      index = value;
    } else if (port == 0x389) {
      opl.WriteReg(index, value);
      if (tap) tap(index, value, samples);
    }
  }

  // The speaker as a square wave averaged over each sample's span, so a tone
  // high against the sample rate comes out without harsh aliasing.
  void MixSpeaker(int16_t* out, size_t frames) {
    if (!speakerOn || speakerHz == 0) return;
    const double step = static_cast<double>(speakerHz) / kSampleRate;
    auto highTime = [](double x) {
      const double whole = static_cast<double>(static_cast<int64_t>(x));
      return whole * 0.5 + std::min(x - whole, 0.5);
    };
    for (size_t i = 0; i < frames; ++i) {
      const double next = speakerPhase + step;
      const double high = (highTime(next) - highTime(speakerPhase)) / step;
      const int v = out[i] + static_cast<int>(kSpeakerLevel * (2 * high - 1));
      out[i] = static_cast<int16_t>(std::clamp(v, -32768, 32767));
      speakerPhase = next - static_cast<double>(static_cast<int64_t>(next));
    }
  }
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
  if (on && !impl_->speakerOn) impl_->speakerPhase = 0;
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
  Impl& s = *impl_;
  s.opl.Generate(out, frames);
  s.MixSpeaker(out, frames);
  s.samples += frames;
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
