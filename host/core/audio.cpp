#include "host/core/audio.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <stdexcept>

#include "host/core/audio_wav.h"
#include "platform/machine.h"

namespace kolt {

void ModelClockOutput::Start(Machine& m) {
  machine_ = &m;
  rendered_ = SampleAt_us(m.Now_us());
  m.sound().SetBeforeChange([this] { UpTo(*machine_, machine_->Now_us()); });
}

void ModelClockOutput::UpTo(Machine& m, uint64_t now_us) {
  if (machine_ == nullptr) return;
  const uint64_t target = SampleAt_us(now_us);
  int16_t chunk[2048];
  while (rendered_ < target) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(target - rendered_, std::size(chunk)));
    m.sound().Render(chunk, n);
    Consume(chunk, n);
    rendered_ += n;
  }
}

void ModelClockOutput::Stop() {
  if (!machine_) return;
  UpTo(*machine_, machine_->Now_us());
  machine_->sound().SetBeforeChange(nullptr);
  machine_ = nullptr;
  Finish();
}

namespace {

// What would be heard, into a WAV file at the chip's rate.
class WavAudioOutput : public ModelClockOutput {
 public:
  explicit WavAudioOutput(const std::string& path) : path_(path) {
    if (!wav_.Open(path, SoundDevice::kSampleRate)) {
      throw std::runtime_error("cannot write the recording " + path + ": " + wav_.Error());
    }
  }
  ~WavAudioOutput() override { wav_.Close(); }

 protected:
  void Consume(const int16_t* samples, size_t n) override { wav_.Write(samples, n); }
  void Finish() override {
    // The run is over; the recording's loss is said, not hidden.
    if (!wav_.Close())
      std::fprintf(stderr, "kolt-apply: the recording %s is incomplete: %s\n", path_.c_str(),
                   wav_.Error().c_str());
  }

 private:
  std::string path_;
  WavWriter wav_;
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

void CheckAudioSetting(const std::string& setting) {
  if (setting.empty() || setting == "sdl" || setting == "none") return;
  if (setting.rfind("wav:", 0) == 0) {
    if (setting.size() == 4) throw std::runtime_error("KOLT_AUDIO=wav:PATH needs a file name");
    return;
  }
  throw std::runtime_error("KOLT_AUDIO must be sdl, none or wav:PATH");
}

bool CardOutputFromSetting(const std::string& setting) {
  if (setting.empty() || setting == "card") return true;
  if (setting == "off") return false;
  throw std::runtime_error("KOLT_AUDIO_FILTER must be card or off");
}

}  // namespace kolt
