/*
 * Turns an ending signal into a note in pending_ that ordinary code polls. The handler does little
 * more than store the number and write a wake-up byte, so the real shutdown runs outside signal
 * context. Reraise comes last, once the host has cleaned up.
 */
#include "host/core/end_signal.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kolt::end_signal {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};
volatile sig_atomic_t pending_ = 0;
volatile sig_atomic_t wakeFd_ = -1;
bool installed_ = false;

void OnSignal(int sig) {
  const int savedErrno = errno;
  if (pending_ != 0) {
    // Asked twice: no more waiting for the frame.
    signal(sig, SIG_DFL);
    // sig is blocked while its handler runs, so this one strikes as the handler returns.
    raise(sig);
  }
  Note(sig);
  if (const int fd = wakeFd_; fd >= 0) {
    const char t = 'T';
    const ssize_t n = write(fd, &t, 1);
    (void)n;  // a full pipe already holds a wake-up
  }
  // The interrupted code may be about to read errno.
  errno = savedErrno;
}

}  // namespace

void Install(int wakeFd) {
  wakeFd_ = wakeFd;
  if (installed_) return;
  installed_ = true;
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnSignal;
  sa.sa_flags = SA_RESTART;
  for (const int sig : kSignals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;  // nohup stays nohup
    sigaction(sig, &sa, nullptr);
  }
}

int Pending() { return pending_; }

void Note(int sig) {
  if (pending_ == 0) pending_ = sig;
}

void Reset() { pending_ = 0; }

void Reraise(int sig) {
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  // A blocked signal would only stay pending.
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  std::_Exit(128 + sig);
}

}  // namespace kolt::end_signal
