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

SdlAudioOutput::~SdlAudioOutput() { Stop(); }

void SdlAudioOutput::Start(Machine& m) { StartDevice(m.sound()); }

void SdlAudioOutput::StartDevice(SoundDevice& sound) {
  Stop();
  sound_ = &sound;
  QuietStderr quiet;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return;
  subsystem_ = true;
  SDL_AudioSpec want{};
  want.freq = 48000;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = kDeviceFrames;
  want.callback = &SdlAudioOutput::Callback;
  want.userdata = this;
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have_,
                                SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  if (device_ != 0) {
    stream_ = SDL_NewAudioStream(AUDIO_S16SYS, 1, SoundDevice::kSampleRate, have_.format, have_.channels,
                                 have_.freq);
  }
  if (device_ == 0 || stream_ == nullptr) {
    Stop();
    return;
  }
  SDL_PauseAudioDevice(device_, 0);
}

void SdlAudioOutput::Callback(void* self, Uint8* stream, int len) {
  static_cast<SdlAudioOutput*>(self)->Fill(stream, len);
}

void SdlAudioOutput::Fill(Uint8* out, int len) {
  int16_t chunk[kRenderFrames];
  while (SDL_AudioStreamAvailable(stream_) < len) {
    sound_->Render(chunk, kRenderFrames);
    if (SDL_AudioStreamPut(stream_, chunk, sizeof chunk) != 0) break;
  }
  const int got = SDL_AudioStreamGet(stream_, out, len);
  if (got < len)
    std::memset(out + (got > 0 ? got : 0), have_.silence, static_cast<size_t>(len - (got > 0 ? got : 0)));
}

void SdlAudioOutput::Stop() {
  if (!subsystem_) return;
  QuietStderr quiet;
  if (device_ != 0) SDL_CloseAudioDevice(device_);  // waits for a running callback
  device_ = 0;
  if (stream_) SDL_FreeAudioStream(stream_);
  stream_ = nullptr;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  subsystem_ = false;
}

}  // namespace kolt
