#include "host/terminal/terminal_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace kolt::terminal_signals {
namespace {

// Everything here is written before `armed` is set and read only by Restore,
// so a handler never sees half of it.
volatile sig_atomic_t armed = 0;
int inFd_ = -1, outFd_ = -1;
termios cooked_{};
std::array<char, 1024> leave_{};
size_t leaveSize_ = 0;
volatile sig_atomic_t notifyFd_ = -1;
struct KeptFlags {
  int fd = -1, flags = 0;
};
std::array<KeptFlags, 2> kept_{};

// Every signal whose default action ends the process. SIGXFSZ is not among
// them: the program ignores it, so a file-size limit fails the write instead.
constexpr std::array<int, 21> kEnding = {SIGTERM, SIGHUP, SIGINT,    SIGQUIT, SIGSEGV,   SIGBUS,  SIGABRT,
                                         SIGFPE,  SIGILL, SIGXCPU,   SIGUSR1, SIGUSR2,   SIGALRM, SIGPIPE,
                                         SIGTRAP, SIGSYS, SIGVTALRM, SIGPROF, SIGSTKFLT, SIGPWR,  SIGIO};
// Faults of the process itself: handled even when inherited as ignored.
bool IsFault(int sig) {
  return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGABRT ||
         sig == SIGTRAP || sig == SIGSYS;
}
std::array<struct sigaction, NSIG> oldFatal_{};
std::array<bool, NSIG> handled_{};
struct sigaction oldTstp_ {
}, oldCont_{}, oldWinch_{};
bool installed_ = false;

// A crash may come from a stack overflow: the handler needs a stack of its own.
alignas(16) std::array<char, 65536> altStack_{};

long Now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

void Notify(char c) {
  const int fd = notifyFd_;
  if (fd >= 0) {
    const ssize_t n = write(fd, &c, 1);
    (void)n;  // a full pipe already holds a wake-up
  }
}

void OnFatal(int sig) {
  const int savedErrno = errno;
  Restore();
  // The handler was reset to the default on entry (SA_RESETHAND) and the
  // signal is not blocked (SA_NODEFER): this ends the process as the signal would have.
  raise(sig);
  errno = savedErrno;
}

void OnStop(int) {
  const int savedErrno = errno;
  Restore();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  struct sigaction mine {};
  sigaction(SIGTSTP, &dfl, &mine);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);  // stops here until SIGCONT
  sigaction(SIGTSTP, &mine, nullptr);
  Notify('C');
  errno = savedErrno;
}

void OnCont(int) {
  const int savedErrno = errno;
  Notify('C');
  errno = savedErrno;
}

void OnWinch(int) {
  const int savedErrno = errno;
  Notify('W');
  errno = savedErrno;
}

}  // namespace

bool WriteBounded(int fd, const char* data, size_t size, int stall_ms) {
  long waitStart = -1;
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      waitStart = -1;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const long now = Now_ms();
      if (waitStart < 0) waitStart = now;
      const long left = stall_ms - (now - waitStart);
      if (left <= 0) return false;
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, static_cast<int>(left));
      continue;
    }
    return false;
  }
  return true;
}

void Arm(int inFd, int outFd, const termios& cooked, std::string_view leave) {
  armed = 0;
  inFd_ = inFd;
  outFd_ = outFd;
  cooked_ = cooked;
  leaveSize_ = std::min(leave.size(), leave_.size());
  std::memcpy(leave_.data(), leave.data(), leaveSize_);
  for (const KeptFlags& k : kept_) {
    if (k.fd >= 0) fcntl(k.fd, F_SETFL, k.flags | O_NONBLOCK);
  }
  armed = 1;
}

bool Armed() { return armed != 0; }

void KeepFlags(int fd, int flags) {
  for (KeptFlags& k : kept_) {
    if (k.fd < 0 || k.fd == fd) {
      k = {fd, flags};
      return;
    }
  }
}

void Restore() {
  if (!armed) return;
  armed = 0;
  // A stopped SSH session must not keep a dying process alive for ever.
  WriteBounded(outFd_, leave_.data(), leaveSize_, 2000);
  tcsetattr(inFd_, TCSANOW, &cooked_);
  for (const KeptFlags& k : kept_) {
    if (k.fd >= 0) fcntl(k.fd, F_SETFL, k.flags);
  }
}

void Install(int notifyFd) {
  if (installed_) return;
  notifyFd_ = notifyFd;
  stack_t ss{};
  ss.ss_sp = altStack_.data();
  ss.ss_size = altStack_.size();
  sigaltstack(&ss, nullptr);

  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnFatal;
  sa.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
  auto handle = [&](int sig) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0) return;
    // A signal the caller chose to ignore (nohup, a board's door runner) stays ignored.
    if (old.sa_handler == SIG_IGN && !IsFault(sig)) return;
    if (sigaction(sig, &sa, &oldFatal_[static_cast<size_t>(sig)]) == 0)
      handled_[static_cast<size_t>(sig)] = true;
  };
  for (const int sig : kEnding) handle(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) handle(sig);

  sa.sa_flags = SA_RESTART;
  sa.sa_handler = OnStop;
  sigaction(SIGTSTP, &sa, &oldTstp_);
  sa.sa_handler = OnCont;
  sigaction(SIGCONT, &sa, &oldCont_);
  sa.sa_handler = OnWinch;
  sigaction(SIGWINCH, &sa, &oldWinch_);
  installed_ = true;
}

void Uninstall() {
  kept_.fill(KeptFlags{});
  if (!installed_) return;
  for (size_t sig = 0; sig < handled_.size(); ++sig) {
    if (handled_[sig]) sigaction(static_cast<int>(sig), &oldFatal_[sig], nullptr);
    handled_[sig] = false;
  }
  sigaction(SIGTSTP, &oldTstp_, nullptr);
  sigaction(SIGCONT, &oldCont_, nullptr);
  sigaction(SIGWINCH, &oldWinch_, nullptr);
  notifyFd_ = -1;
  installed_ = false;
}

}  // namespace kolt::terminal_signals
