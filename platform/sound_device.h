// The sound side of the modelled PC: the FM card at 388h/389h, what drives it
// on the timer tick (a tick client: the module player), and the PC speaker.
// The client advances only when the timer tick calls Tick (on the model
// clock, whatever listens); samples
// are produced at the chip's rate by whoever consumes them (an audio output
// rendering up to model time) through Render. All entry points take the one
// lock, so the program's music calls and an audio thread never race.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace kolt {

class SoundDevice {
 public:
  static constexpr int kSampleRate = 49716;
  // Peak of the speaker's square wave: loud, as the real one is, with room
  // left for the FM card.
  static constexpr int16_t kSpeakerLevel = 6000;

  SoundDevice();
  ~SoundDevice();
  SoundDevice(const SoundDevice&) = delete;
  SoundDevice& operator=(const SoundDevice&) = delete;

  // CPU side of the FM card.
  void PortWrite(uint16_t port, uint8_t value);
  uint8_t PortRead(uint16_t port);

  // PC speaker: square wave at hz while on.
  void SetSpeaker(uint32_t hz, bool on);
  bool SpeakerOn() const;
  uint32_t SpeakerHz() const;

  // The timer tick: the tick client's next step (the module player's).
  void Tick();
  uint64_t TicksRun() const;
  // Mono 16-bit samples at kSampleRate: chip and speaker mixed as the
  // registers stand now, through the card's output stage (below).
  void Render(int16_t* out, size_t frames);

  // The output as a card gives it (on by default): the coupling capacitor at
  // the card's output, a one-pole high-pass at about 10 Hz, takes out the DC
  // that waveforms and feedback leave; a stop or a switch of tunes fades what
  // the chip was sounding over a few milliseconds; the speaker swings in and
  // out over two. Off, the samples are the chip's and the speaker's exactly
  // as their registers say, for comparisons with other chip models.
  void SetCardOutput(bool on);
  bool CardOutput() const;
  static constexpr double kCouplingHz = 10.0;
  static constexpr int kStopFadeFrames = kSampleRate / 200;     // 5 ms
  static constexpr int kSpeakerRampFrames = kSampleRate / 500;  // 2 ms
  // From inside Locked or OnTick, just before the chip is silenced or a new
  // tune written: what the chip sounds now fades out on its own while the
  // chip itself goes quiet at once and takes the writes. Nothing with the card output off, and
  // nothing while an earlier fade still runs (the chip was silent since).
  void FadeOutChipLocked();
  uint64_t SamplesRendered() const;
  // Called before every change (music calls, ticks, speaker, port writes),
  // outside the lock, so an output that follows the model clock can
  // render up to the moment of the change first. Empty by default.
  void SetBeforeChange(std::function<void()> hook);

  // What drives the FM card from the timer tick: the module player, a part
  // of the program above the PC, installed by it (MusicOf). The device owns
  // it and calls OnTick under its lock.
  class TickClient {
   public:
    virtual ~TickClient() = default;
    virtual void OnTick() = 0;
  };
  void SetTickClient(std::unique_ptr<TickClient> client);
  TickClient* tickClient() { return client_.get(); }

  // Runs f under the device's lock, so nothing renders or writes meanwhile.
  // A tick client's own calls go through here.
  template <typename F>
  auto Locked(F&& f) const {
    std::lock_guard g(lock_);
    return f();
  }
  // A chip port write from inside Locked or OnTick (the lock already held).
  void WriteChipLocked(uint16_t port, uint8_t value);
  // The change hook (below) for a tick client's own changes.
  void BeforeChange();

  // Every register write the chip receives, with the sample it lands before.
  void SetRegisterTap(std::function<void(uint8_t reg, uint8_t value, uint64_t sample)> tap);

 private:
  struct Impl;

  std::unique_ptr<Impl> impl_;
  mutable std::mutex lock_;
  std::function<void()> beforeChange_;
  std::unique_ptr<TickClient> client_;
};

// The sample an output following the model clock has reached at model time
// t_us: the one a change at t_us comes before.
constexpr uint64_t SampleAt_us(uint64_t t_us) { return t_us * SoundDevice::kSampleRate / 1000000; }

// A sound device with nothing around it to tick it (the module player tool,
// score renders, benchmarks): the timer tick, one every 65,536 / 1,193,182 s,
// on the very samples where a machine's timer puts it, wherever the pieces
// asked for begin and end.
class TickedSound {
 public:
  explicit TickedSound(SoundDevice& device) : device_(device) {}
  void Render(int16_t* out, size_t frames);
  // Render this many frames and the next tick runs at the end of them.
  size_t FramesToNextTick() const;
  // The sample before which tick k (from 1) runs.
  static uint64_t TickSample(uint64_t k);

 private:
  SoundDevice& device_;
  uint64_t rendered_ = 0;
  uint64_t ticks_ = 0;
};

}  // namespace kolt
