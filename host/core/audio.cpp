#include "host/core/audio.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "host/core/audio_wav.h"
#include "platform/machine.h"

namespace kolt {

namespace {

// What would be heard, into a WAV file, following the model clock: UpTo runs
// at every display frame and, through the sound device's hook, just before
// every music call, speaker change or port write, so each change lands on
// its exact sample. On the virtual clock the same run makes the same file.
class WavAudioOutput : public AudioOutput {
 public:
  explicit WavAudioOutput(const std::string& path) : path_(path) {
    if (!wav_.Open(path, SoundDevice::kSampleRate)) {
      throw std::runtime_error("cannot write the recording " + path + ": " + wav_.Error());
    }
  }
  ~WavAudioOutput() override { wav_.Close(); }

  void Start(Machine& m) override {
    machine_ = &m;
    m.sound().SetBeforeChange([this] { UpTo(*machine_, machine_->Now_us()); });
  }

  void UpTo(Machine& m, uint64_t now_us) override {
    const uint64_t target = now_us * SoundDevice::kSampleRate / 1000000;
    int16_t chunk[2048];
    while (rendered_ < target) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(target - rendered_, std::size(chunk)));
      m.sound().Render(chunk, n);
      wav_.Write(chunk, n);
      rendered_ += n;
    }
  }

  // Needs the Machine still alive: it renders the last moments and unhooks.
  void Stop() override {
    if (!machine_) return;
    UpTo(*machine_, machine_->Now_us());
    machine_->sound().SetBeforeChange(nullptr);
    machine_ = nullptr;
    wav_.Close();
  }

 private:
  std::string path_;
  WavWriter wav_;
  Machine* machine_ = nullptr;
  uint64_t rendered_ = 0;
};

}  // namespace

std::unique_ptr<AudioOutput> MakeAudioOutput(const std::string& setting, bool virtualClock,
                                             const AudioDeviceFactory& device) {
  if (setting.rfind("wav:", 0) == 0) {
    const std::string path = setting.substr(4);
    if (path.empty()) throw std::runtime_error("KOLT_AUDIO=wav:PATH needs a file name");
    return std::make_unique<WavAudioOutput>(path);
  }
  if (setting == "none") return std::make_unique<AudioOutput>();
  if (setting.empty() || setting == "sdl") {
    // A scripted run on the virtual clock would race through its audio.
    if (virtualClock) return std::make_unique<AudioOutput>();
    if (device) return device();
    if (setting == "sdl")
      throw std::runtime_error("KOLT_AUDIO=sdl: this build has no audio device; use none or wav:PATH");
    return std::make_unique<AudioOutput>();
  }
  throw std::runtime_error("KOLT_AUDIO must be sdl, none or wav:PATH");
}

}  // namespace kolt
