// A display host: what shows the modelled PC and feeds it keys. Siblings
// (terminal, window, headless) share only this interface.
#pragma once

#include <memory>
#include <string>

#include "host/core/audio.h"
#include "host/core/session_log.h"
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
  // A device plays the sound now: a host may not nap past a frame.
  [[nodiscard]] bool SoundPlays() const { return audio_ && audio_->Live(); }
  void AudioUpTo(Machine& m, uint64_t now_us) override {
    if (audio_) audio_->UpTo(m, now_us);
  }

  // For the sysop's log: the roles chosen and the files saved.
  void OnFileSaved(Machine& m, const std::string& path) override;
  void OnRoleChosen(Machine& /*m*/, const std::string& title) override { facts_.roles.push_back(title); }
  const SessionFacts& Facts() const { return facts_; }
  // The kind of host ("telnet", "door", "terminal", ...) and the caller as
  // the log names them (quoted where it came from outside); set by the factories.
  void Describe(std::string kind, std::string caller) {
    kind_ = std::move(kind);
    caller_ = std::move(caller);
  }
  const std::string& KindName() const { return kind_; }
  const std::string& CallerName() const { return caller_; }
  // How the session ended: "finished", "hung up", "idle", "time up", "break
  // key", "signal" or "error".
  std::string Ending(const ProgramEnd& end) const;
  // Why Finish could not deliver the final page (empty: it did); the run
  // then ends as a failed write.
  const std::string& FinishError() const { return finishError_; }

 protected:
  // The door closed on the caller: "idle" or "time up".
  void NoteEnding(std::string why) { ending_ = std::move(why); }
  void FailFinish(std::string why) { finishError_ = std::move(why); }

  AudioOutput* audio_ = nullptr;

 private:
  SessionFacts facts_;
  std::string kind_, caller_, ending_, finishError_;
};

std::unique_ptr<Host> MakeHeadlessHostFromEnv();  // KOLT_KEYS, KOLT_PAGE
std::unique_ptr<Host> MakeTerminalHost();
std::unique_ptr<Host> MakeWindowHost();

// The final page as UTF-8 text rows, trailing blanks trimmed (CP437 glyphs).
std::string PageText(const Machine& m);
// 25 rows of 80 two-digit hex attribute bytes.
std::string PageAttributes(const Machine& m);

}  // namespace kolt
