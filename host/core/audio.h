// Where the modelled PC's sound goes: an audio device, a WAV file, or nowhere.
// The module player ticks on the model clock whatever the output; an output
// only turns the sound device's registers into samples up to model time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kolt {

class Machine;

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  virtual void Start(Machine& /*m*/) {}
  // Renders everything up to model time now_us.
  virtual void UpTo(Machine& /*m*/, uint64_t /*now_us*/) {}
  // Closes the device or file; no sound outlives the program.
  virtual void Stop() {}
  // Sound goes to a device as it plays: every frame must come on time, or
  // the device runs dry (a file or nothing takes the model's time as it comes).
  [[nodiscard]] virtual bool Live() const { return false; }
};

// The samples of the model's sound device as model time passes: UpTo runs at
// every display frame and, through the sound device's hook, just before every
// music call, timer tick, speaker change or port write, so each change lands
// on its exact sample. On the virtual clock the same run gives the same
// samples.
class ModelClockOutput : public AudioOutput {
 public:
  void Start(Machine& m) override;
  void UpTo(Machine& m, uint64_t now_us) override;
  // Needs the Machine still alive: it renders the last moments and unhooks.
  void Stop() override;

 protected:
  // Samples at the sound device's rate, in order, from the moment of Start.
  virtual void Consume(const int16_t* samples, size_t n) = 0;
  // After the last Consume.
  virtual void Finish() {}

 private:
  Machine* machine_ = nullptr;
  uint64_t rendered_ = 0;  // samples since model time 0
};

// From KOLT_AUDIO: unset or "sdl" (the device; silent without one), "none",
// "wav:PATH". With a virtual clock the device is not used: only wav records.
// The device comes from `device` (the window layer's SDL output); a build
// without one plays silently.
using AudioDeviceFactory = std::function<std::unique_ptr<AudioOutput>()>;
std::unique_ptr<AudioOutput> MakeAudioOutput(const std::string& setting, bool virtualClock,
                                             const AudioDeviceFactory& device = nullptr);

// From KOLT_AUDIO_FILTER: unset or "card" gives the sound as the card's
// output stage has it (SoundDevice::SetCardOutput), "off" the chip's and
// speaker's samples exactly as their registers say.
bool CardOutputFromSetting(const std::string& setting);
// KOLT_AUDIO's value is one it takes (sdl, none, wav:PATH); throws
// std::runtime_error naming the values if not.
void CheckAudioSetting(const std::string& setting);

}  // namespace kolt
