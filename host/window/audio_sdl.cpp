#include "host/window/audio_sdl.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/machine.h"

namespace kolt {

namespace {

// Audio back ends (ALSA above all) print their complaints on standard error,
// which is the terminal the program is drawn on: while a device is looked
// for and given back, they go nowhere.
class QuietStderr {
 public:
  QuietStderr() {
    saved_ = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
  }
  ~QuietStderr() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace

namespace {

// Queued samples the device waits for before it starts or after it ran dry:
// enough to ride out the gaps between display frames.
constexpr double kPrime_s = 0.05;
// More than this waiting (the program stalled, then caught up) is dropped
// down to the prime, so the sound never lags the picture for long.
constexpr double kMaxQueue_s = 0.25;

}  // namespace

SdlAudioOutput::~SdlAudioOutput() { Stop(); }

bool SdlAudioOutput::OpenDevice() {
  QuietStderr quiet;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  subsystem_ = true;
  SDL_AudioSpec want{};
  want.freq = 48000;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = kDeviceFrames;
  want.callback = &SdlAudioOutput::Callback;
  want.userdata = this;
  // SDL converts nothing: the samples are made at the rate the device takes.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have_, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (device_ == 0) {
    CloseDevice();
    return false;
  }
  try {
    resampler_ = std::make_unique<Resampler>(SoundDevice::kSampleRate, static_cast<uint32_t>(have_.freq));
  } catch (const std::exception&) {
    CloseDevice();
    return false;
  }
  return true;
}

void SdlAudioOutput::Start(Machine& m) {
  Stop();
  if (!OpenDevice()) return;
  ModelClockOutput::Start(m);
  SDL_PauseAudioDevice(device_, 0);
}

void SdlAudioOutput::StartDevice(SoundDevice& sound) {
  Stop();
  pulled_ = &sound;
  ticked_ = std::make_unique<TickedSound>(sound);
  if (!OpenDevice()) {
    pulled_ = nullptr;
    return;
  }
  SDL_PauseAudioDevice(device_, 0);
}

void SdlAudioOutput::Consume(const int16_t* samples, size_t n) {
  if (!resampler_) return;
  resampled_.clear();
  resampler_->Process(samples, n, resampled_);
  std::lock_guard g(queueLock_);
  if (queueHead_ > 0 && queueHead_ * 2 >= queue_.size()) {
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(queueHead_));
    queueHead_ = 0;
  }
  queue_.insert(queue_.end(), resampled_.begin(), resampled_.end());
  const size_t max = static_cast<size_t>(kMaxQueue_s * have_.freq);
  if (queue_.size() - queueHead_ > max)
    queueHead_ = queue_.size() - static_cast<size_t>(kPrime_s * have_.freq);
}

size_t SdlAudioOutput::Queued() {
  std::lock_guard g(queueLock_);
  return queue_.size() - queueHead_;
}

void SdlAudioOutput::Callback(void* self, Uint8* stream, int len) {
  static_cast<SdlAudioOutput*>(self)->Fill(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(len) / 2);
}

void SdlAudioOutput::Fill(int16_t* out, size_t frames) {
  if (pulled_) {
    // The device's clock is the only clock: render as much as it asks for.
    while (resampled_.size() < frames) {
      int16_t chunk[kRenderFrames];
      ticked_->Render(chunk, kRenderFrames);
      resampler_->Process(chunk, kRenderFrames, resampled_);
    }
    std::copy(resampled_.begin(), resampled_.begin() + static_cast<long>(frames), out);
    resampled_.erase(resampled_.begin(), resampled_.begin() + static_cast<long>(frames));
    return;
  }
  std::lock_guard g(queueLock_);
  const size_t ready = queue_.size() - queueHead_;
  if (!primed_ && ready >= static_cast<size_t>(kPrime_s * have_.freq)) primed_ = true;
  if (!primed_ || ready < frames) {
    // Ran dry: silence, and wait for a prime's worth again.
    primed_ = false;
    std::fill(out, out + frames, int16_t{0});
    return;
  }
  std::copy(queue_.begin() + static_cast<long>(queueHead_),
            queue_.begin() + static_cast<long>(queueHead_ + frames), out);
  queueHead_ += frames;
}

void SdlAudioOutput::CloseDevice() {
  if (!subsystem_) return;
  QuietStderr quiet;
  if (device_ != 0) SDL_CloseAudioDevice(device_);  // waits for a running callback
  device_ = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  subsystem_ = false;
}

void SdlAudioOutput::Stop() {
  ModelClockOutput::Stop();
  CloseDevice();
  resampler_.reset();
  resampled_.clear();
  pulled_ = nullptr;
  ticked_.reset();
  std::lock_guard g(queueLock_);
  queue_.clear();
  queueHead_ = 0;
  primed_ = false;
}

}  // namespace kolt
