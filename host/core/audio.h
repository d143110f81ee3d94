// Where the modelled PC's sound goes: an audio device (its own thread pulls
// samples), a WAV file that follows the model clock, or nowhere.
#pragma once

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
  // Model-clock outputs render everything up to now_us; device outputs ignore it.
  virtual void UpTo(Machine& /*m*/, uint64_t /*now_us*/) {}
  // Closes the device or file; no sound outlives the program.
  virtual void Stop() {}
};

// From KOLT_AUDIO: unset or "sdl" (the device; silent without one), "none",
// "wav:PATH". With a virtual clock the device is not used: only wav records.
// The device comes from `device` (the window layer's SDL output); a build
// without one plays silently.
using AudioDeviceFactory = std::function<std::unique_ptr<AudioOutput>()>;
std::unique_ptr<AudioOutput> MakeAudioOutput(const std::string& setting, bool virtualClock,
                                             const AudioDeviceFactory& device = nullptr);

}  // namespace kolt
