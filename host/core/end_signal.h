// The polite ends asked of the process from outside: SIGTERM (a service
// manager, kill), SIGHUP (the session's end), SIGINT (the launching shell).
// Each is noted, and the host ends the program at its next frame as it ends
// any program: the screen given back and the final page printed. Then the
// process ends by that signal, as its parent expects. A second one while
// that is under way ends the process at once.
#pragma once

#include "platform/machine.h"

namespace kolt::end_signal {

// Takes SIGTERM, SIGHUP and SIGINT (not one inherited as ignored); a noted
// signal also writes one byte ('T') to wakeFd (or nothing for -1), so a
// host asleep in poll wakes for it. Later calls only change wakeFd.
void Install(int wakeFd = -1);
// The signal noted, 0 for none.
int Pending();
// For a handler of its own (the terminal's): note sig. Async-signal-safe.
void Note(int sig);
// At a frame: a noted signal ends the program here, as an end it did not choose.
inline void EndIfAsked() {
  if (const int sig = Pending()) throw ProgramEnd{128 + sig, ""};
}
// Forgets what was noted (tests).
void Reset();
// Ends the process by sig, its default action.
[[noreturn]] void Reraise(int sig);

}  // namespace kolt::end_signal
