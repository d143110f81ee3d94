// Sound on the real audio device through SDL2: the device's own thread pulls
// samples, renders the modelled chip and speaker at their rate (the player's
// tick runs there, inside SoundDevice::Render) and resamples them to the
// device's rate with SDL's band-limited audio stream.
#pragma once

#include <SDL.h>

#include <memory>

#include "host/core/audio.h"

namespace kolt {

class SoundDevice;

class SdlAudioOutput : public AudioOutput {
 public:
  static constexpr int kDeviceFrames = 512;  // at most 1,024: short enough to follow F1/F2 at once
  static constexpr int kRenderFrames = 256;

  ~SdlAudioOutput() override;
  // Without an audio device this stays silent and says nothing.
  void Start(Machine& m) override;
  // The same for a sound device outside any Machine (the module player tool).
  void StartDevice(SoundDevice& sound);
  void Stop() override;
  bool Open() const { return device_ != 0; }
  int DeviceFrames() const { return have_.samples; }
  int DeviceRate_hz() const { return have_.freq; }

 private:
  static void Callback(void* self, Uint8* stream, int len);
  void Fill(Uint8* stream, int len);

  SoundDevice* sound_ = nullptr;
  SDL_AudioDeviceID device_ = 0;
  SDL_AudioStream* stream_ = nullptr;
  SDL_AudioSpec have_{};
  bool subsystem_ = false;
};

// The device for MakeAudioOutput.
inline std::unique_ptr<AudioOutput> MakeSdlAudioOutput() { return std::make_unique<SdlAudioOutput>(); }

}  // namespace kolt
