// The one narrow interface through which the modelled PC reaches the real world.
// Every hook does nothing by default, so a bare Machine runs on the virtual
// clock with no keys and no output.
#pragma once

#include <cstdint>
#include <string>

namespace kolt {

class Machine;

class HostLink {
 public:
  virtual ~HostLink() = default;

  // The model clock has reached the start of display frame `frame`. A real-time
  // host sleeps here until the wall clock catches up, reads input and presents;
  // the virtual host delivers scripted keys that are due.
  virtual void OnFrame(Machine& /*m*/, uint64_t /*frame*/) {}

  // The program is idle (a wait for a key, for retrace, for time). The machine
  // jumps straight to its next frame boundary afterwards.
  virtual void OnIdle(Machine& /*m*/) {}

  // True once no key will ever come again (closed terminal, end of script).
  virtual bool InputClosed() const { return false; }
  // True once the user has gone for good (a terminal or a caller hung up),
  // not merely out of keys: the run-time ends the program at the next frame
  // as a key read on a closed input would, whatever the program is doing.
  virtual bool HungUp() const { return false; }

  // Audio that follows the model clock (wav recording, headless runs): render
  // everything up to model time `now_us`.
  virtual void AudioUpTo(Machine& /*m*/, uint64_t /*now_us*/) {}

  // A file the program wrote has just taken its final name `path` (the save
  // is complete): a host that keeps files elsewhere can pick it up.
  virtual void OnFileSaved(Machine& /*m*/, const std::string& /*path*/) {}

  // The caller chose a role and its form opens (`title` as the form shows it).
  virtual void OnRoleChosen(Machine& /*m*/, const std::string& /*title*/) {}
};

}  // namespace kolt
