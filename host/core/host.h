// A display host: what shows the modelled PC and feeds it keys. Siblings
// (terminal, window, headless) share only this interface.
#pragma once

#include <memory>
#include <string>

#include "host/core/audio.h"
#include "platform/host_link.h"
#include "platform/machine.h"

namespace kolt {

class Host : public HostLink {
 public:
  // Take over the terminal or open the window. A failure throws
  // std::runtime_error with a message for the user.
  virtual void Start(Machine& /*m*/) {}
  // The program has ended: give the terminal or window back and leave the
  // final page where the user can read it. Runs before the error report.
  virtual void Finish(Machine& /*m*/, const ProgramEnd& /*end*/) {}
  virtual bool VirtualClock() const { return false; }
  // No sound reaches the user (a caller on a connection): no audio output at all.
  virtual bool Silent() const { return false; }

  void SetAudio(AudioOutput* audio) { audio_ = audio; }
  void AudioUpTo(Machine& m, uint64_t now_us) override {
    if (audio_) audio_->UpTo(m, now_us);
  }

 protected:
  AudioOutput* audio_ = nullptr;
};

std::unique_ptr<Host> MakeHeadlessHostFromEnv();  // KOLT_KEYS, KOLT_PAGE
std::unique_ptr<Host> MakeTerminalHost();
std::unique_ptr<Host> MakeWindowHost();

// The final page as UTF-8 text rows, trailing blanks trimmed (CP437 glyphs).
std::string PageText(const Machine& m);
// 25 rows of 80 two-digit hex attribute bytes.
std::string PageAttributes(const Machine& m);

}  // namespace kolt
