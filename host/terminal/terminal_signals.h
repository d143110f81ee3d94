// Process-wide: what a signal handler needs to give the terminal back. Kept
// apart from the host object because a handler can reach nothing else.
#pragma once

#include <termios.h>

#include <cstddef>
#include <string_view>

namespace kolt::terminal_signals {

// From now on every way out restores: `leave` written to outFd, then the
// modes `cooked` set on inFd. Copies both. Called from one thread only; a
// way out taken on any thread meanwhile uses the earlier arming or this one
// whole. `leave` is kept up to 1 KiB.
void Arm(int inFd, int outFd, const termios& cooked, std::string_view leave);
bool Armed();
// fd shares a description with the shell: Arm makes it non-blocking, Restore
// puts these flags back.
void KeepFlags(int fd, int flags);
// Gives the terminal back now (once per arming; async-signal-safe, any thread).
void Restore();

// Every signal that would end the process (SIGTERM, SIGHUP, SIGINT, SIGQUIT,
// the faults, SIGXCPU, SIGUSR1/2, SIGALRM, SIGPIPE, SIGVTALRM, SIGPROF,
// SIGSTKFLT, SIGPWR, SIGIO, the real-time ones) restores and ends the process by the
// same signal; one inherited as ignored stays ignored. SIGTSTP
// restores and stops; SIGCONT and SIGWINCH write one byte ('C', 'W') to
// notifyFd for the main loop. With politeEnd, SIGTERM, SIGHUP and SIGINT are
// noted instead (end_signal) and write 'T': the host ends the program at its
// next frame with the final page; a second one restores and ends at once.
void Install(int notifyFd, bool politeEnd = false);
void Uninstall();  // also forgets KeepFlags

// Writes all of data to a non-blocking fd, waiting at most stall_ms for the
// terminal to take more each time it stops. Async-signal-safe.
bool WriteBounded(int fd, const char* data, size_t size, int stall_ms);

}  // namespace kolt::terminal_signals
