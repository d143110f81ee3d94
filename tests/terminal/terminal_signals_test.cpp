// The way out a signal handler writes while the host re-arms it on another
// thread: always a whole earlier or a whole later sequence, never a mix and
// never nothing.
#include "host/terminal/terminal_signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

namespace kolt {

namespace {

// Two ways out of different lengths and bytes: a torn copy matches neither.
const std::string kOld = std::string(700, 'A') + "\n";
const std::string kNew = std::string(300, 'B') + "\n";

std::string ReadAll(int fd) {
  std::string all;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
  return all;
}

// The lines of `all` that are neither way out, and how many there were.
std::pair<std::set<std::string>, size_t> Check(const std::string& all) {
  std::set<std::string> torn;
  size_t lines = 0;
  for (size_t at = 0; at < all.size();) {
    const size_t end = all.find('\n', at);
    const std::string line = all.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    if (line != kOld && line != kNew)
      torn.insert(line.substr(0, 40) + "... (" + std::to_string(line.size()) + ")");
    ++lines;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return {torn, lines};
}

TEST(TerminalSignals, AWayOutOnAnotherThreadIsAlwaysAWholeSequence) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  std::string all;
  std::thread reader([&] { all = ReadAll(p[0]); });
  const termios cooked{};
  terminal_signals::Arm(-1, p[1], cooked, kOld);
  std::atomic<bool> done{false};
  // The way out is taken over and over while it is re-armed over and over.
  std::thread restorer([&] {
    while (!done.load()) terminal_signals::Restore();
  });
  // Until the way out has been taken a thousand times, each time found disarmed.
  for (int i = 0, taken = 0; taken < 1000; ++i) {
    if (!terminal_signals::Armed()) ++taken;
    terminal_signals::Arm(-1, p[1], cooked, i % 2 ? kOld : kNew);
  }
  done = true;
  restorer.join();
  terminal_signals::Restore();
  EXPECT_FALSE(terminal_signals::Armed());
  close(p[1]);
  reader.join();
  close(p[0]);
  const auto [torn, lines] = Check(all);
  EXPECT_TRUE(torn.empty()) << *torn.begin();
  EXPECT_GE(lines, 1000u);
  EXPECT_TRUE(all.ends_with("\n"));
}

TEST(TerminalSignals, ASignalOnAnotherThreadWhileReArmingWritesOneWholeSequence) {
  // A few runs: the signal lands at a different point of the re-arming each time.
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(run);
    int out[2], ready[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(out[0]);
      close(ready[0]);
      const termios cooked{};
      terminal_signals::Arm(-1, out[1], cooked, kOld);
      terminal_signals::Install(-1);
      // The other thread takes the signal; this one only re-arms.
      std::thread idle([] {
        for (;;) pause();
      });
      sigset_t term;
      sigemptyset(&term);
      sigaddset(&term, SIGTERM);
      pthread_sigmask(SIG_BLOCK, &term, nullptr);
      const ssize_t w = write(ready[1], "R", 1);
      (void)w;
      for (int i = 0;; ++i) terminal_signals::Arm(-1, out[1], cooked, i % 2 ? kOld : kNew);
    }
    close(out[1]);
    close(ready[1]);
    char r = 0;
    const ssize_t got = read(ready[0], &r, 1);
    close(ready[0]);
    if (got != 1) kill(pid, SIGKILL);  // never left spinning
    ASSERT_EQ(got, 1);
    usleep(static_cast<useconds_t>(1000 * (run + 1)));
    kill(pid, SIGTERM);
    const std::string all = ReadAll(out[0]);
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_TRUE(all == kOld || all == kNew) << all.size() << " bytes: " << all.substr(0, 40);
  }
}

}  // namespace

}  // namespace kolt
