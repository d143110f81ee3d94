#include "host/terminal/terminal_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "host/core/end_signal.h"

namespace kolt::terminal_signals {
namespace {

struct KeptFlags {
  int fd = -1, flags = 0;
};
std::array<KeptFlags, 2> kept_{};

// What Restore needs, in one of a few fixed slots. Arm (one thread) fills a
// slot nobody can be reading and then publishes its number; a handler on any
// thread takes the published number and reads that slot, so it sees a whole
// old or a whole new way out, never a mix and never nothing. Only lock-free
// atomics: all of this runs inside signal handlers.
struct Slot {
  int inFd = -1, outFd = -1;
  termios cooked{};
  std::array<char, 1024> leave{};
  size_t leaveSize = 0;
  std::array<KeptFlags, 2> kept{};
};
// Three: the published one, one a handler may still be writing out, one to fill.
constexpr int kSlots = 3;
std::array<Slot, kSlots> slots_{};
// The slot a way out uses; -1 while disarmed.
std::atomic<int> published_{-1};
// Handlers reading each slot now (or about to): Arm leaves those alone.
std::array<std::atomic<int>, kSlots> readers_{};
int lastFilled_ = -1;  // Arm's own note
static_assert(std::atomic<int>::is_always_lock_free);

volatile sig_atomic_t notifyFd_ = -1;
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

void OnPolite(int sig) {
  const int savedErrno = errno;
  if (end_signal::Pending() != 0) {
    Restore();
    signal(sig, SIG_DFL);
    raise(sig);
  }
  end_signal::Note(sig);
  Notify('T');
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
  // Not the one a way out would take now, nor one a handler is writing out.
  int slot = -1;
  for (int i = 1; i <= kSlots && slot < 0; ++i) {
    const int candidate = (lastFilled_ + i + kSlots) % kSlots;
    if (candidate != published_.load() && readers_[static_cast<size_t>(candidate)].load() == 0)
      slot = candidate;
  }
  // Every slot is being written out: the process is ending by signals on other threads.
  if (slot < 0) return;
  Slot& s = slots_[static_cast<size_t>(slot)];
  s.inFd = inFd;
  s.outFd = outFd;
  s.cooked = cooked;
  s.leaveSize = std::min(leave.size(), s.leave.size());
  std::memcpy(s.leave.data(), leave.data(), s.leaveSize);
  s.kept = kept_;
  for (const KeptFlags& k : kept_) {
    if (k.fd >= 0) fcntl(k.fd, F_SETFL, k.flags | O_NONBLOCK);
  }
  lastFilled_ = slot;
  published_.store(slot);
}

bool Armed() { return published_.load() >= 0; }

void KeepFlags(int fd, int flags) {
  for (KeptFlags& k : kept_) {
    if (k.fd < 0 || k.fd == fd) {
      k = {fd, flags};
      return;
    }
  }
}

void Restore() {
  // Announce the reader before taking the slot, so that Arm, which checks the
  // readers after publishing, never refills a slot that is being read.
  int slot = published_.load();
  for (;;) {
    if (slot < 0) return;
    std::atomic<int>& readers = readers_[static_cast<size_t>(slot)];
    readers.fetch_add(1);
    int expected = slot;
    if (published_.compare_exchange_strong(expected, -1)) break;
    readers.fetch_sub(1);
    slot = expected;  // re-armed meanwhile, or taken by another way out
  }
  const Slot& s = slots_[static_cast<size_t>(slot)];
  // A stopped SSH session must not keep a dying process alive for ever.
  WriteBounded(s.outFd, s.leave.data(), s.leaveSize, 2000);
  tcsetattr(s.inFd, TCSANOW, &s.cooked);
  for (const KeptFlags& k : s.kept) {
    if (k.fd >= 0) fcntl(k.fd, F_SETFL, k.flags);
  }
  readers_[static_cast<size_t>(slot)].fetch_sub(1);
}

void Install(int notifyFd, bool politeEnd) {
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
  struct sigaction polite {};
  sigemptyset(&polite.sa_mask);
  polite.sa_handler = OnPolite;
  polite.sa_flags = SA_RESTART | SA_NODEFER | SA_ONSTACK;
  auto handle = [&](int sig) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0) return;
    // A signal the caller chose to ignore (nohup, a board's door runner) stays ignored.
    if (old.sa_handler == SIG_IGN && !IsFault(sig)) return;
    const bool asksPolitely = politeEnd && (sig == SIGTERM || sig == SIGHUP || sig == SIGINT);
    if (sigaction(sig, asksPolitely ? &polite : &sa, &oldFatal_[static_cast<size_t>(sig)]) == 0)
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
