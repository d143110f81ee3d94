// Sound on the real audio device through SDL2. In a running program the
// device follows the model clock like any output: the program's thread
// renders up to model time and resamples to the device's rate, and the
// device's own thread plays what is ready from a short queue. A sound device
// with no machine around it (the module player tool) is rendered by the
// device's thread instead, its timer tick counted in samples.
#pragma once

#include <SDL.h>

#include <memory>
#include <mutex>
#include <vector>

#include "host/core/audio.h"
#include "host/core/band_limited_resampler.h"
#include "platform/sound_device.h"

namespace kolt {

class SdlAudioOutput : public ModelClockOutput {
 public:
  static constexpr int kDeviceFrames = 512;  // at most 1,024: short enough to follow F1/F2 at once
  static constexpr int kRenderFrames = 256;

  ~SdlAudioOutput() override;
  // Without an audio device this stays silent and says nothing.
  void Start(Machine& m) override;
  // A sound device outside any Machine, played and ticked by the device.
  void StartDevice(SoundDevice& sound);
  void Stop() override;
  bool Open() const { return device_ != 0; }
  // Without a device (none found, over SSH) nothing plays.
  [[nodiscard]] bool Live() const override { return Open(); }
  int DeviceFrames() const { return have_.samples; }
  int DeviceRate_hz() const { return have_.freq; }
  // Samples at the device's rate rendered on the model clock and not yet played.
  size_t Queued();

 protected:
  void Consume(const int16_t* samples, size_t n) override;

 private:
  bool OpenDevice();
  void CloseDevice();
  static void Callback(void* self, Uint8* stream, int len);
  void Fill(int16_t* out, size_t frames);

  SDL_AudioDeviceID device_ = 0;
  SDL_AudioSpec have_{};
  bool subsystem_ = false;
  std::unique_ptr<Resampler> resampler_;
  std::vector<int16_t> resampled_;

  // Model-clock play: samples at the device's rate waiting for the device.
  std::mutex queueLock_;
  std::vector<int16_t> queue_;
  size_t queueHead_ = 0;
  bool primed_ = false;

  // Device-clock play.
  SoundDevice* pulled_ = nullptr;
  std::unique_ptr<TickedSound> ticked_;
};

// The device for MakeAudioOutput.
inline std::unique_ptr<AudioOutput> MakeSdlAudioOutput() { return std::make_unique<SdlAudioOutput>(); }

}  // namespace kolt
