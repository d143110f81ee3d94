// The real binary on a pseudo-terminal flooded from its first moment on,
// while it still asks the terminal about its colours and after: typed bytes,
// a string that never ends, sequences by the thousand. Its peak memory (the
// VmHWM) stays small, and afterwards the keys still reach the menu.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/child_process.h"
#include "terminal/pty_session.h"

namespace kolt {

namespace {

constexpr long kMaxPeak_kB = 32 * 1024;
constexpr long kFlood_ms = 3000;

long NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

TEST(TerminalFlood, PeakMemoryStaysBoundedAndKeysStillCount) {
  const std::string binary = std::string(KOLT_BINARY_DIR) + "/kolt-apply";
  struct stat st {};
  if (stat(binary.c_str(), &st) != 0) GTEST_SKIP() << "kolt-apply is not built";
  const struct {
    const char* name;
    std::string chunk;
  } kCases[] = {
      {"typed bytes",
       [] {
         std::string s;
         while (s.size() < 4096) s += "abcxyz\xc3\xa9";
         return s;
       }()},
      {"a string that never ends", "\x1b]" + std::string(4094, 'x')},
      {"sequences",
       [] {
         std::string s;
         while (s.size() < 4096) s += "\x1b[B\x1b[1;5D\x1bOP";
         return s;
       }()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string& path = binary;
    PtySession s({}, [path] {
      setenv("KOLT_DISPLAY", "terminal", 1);
      setenv("KOLT_AUDIO", "none", 1);
      unsetenv("KOLT_COLOR");
      setenv("TERM", "xterm-256color", 1);
      execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    });
    size_t sent = 0;
    for (const long end = NowMs() + kFlood_ms; NowMs() < end;) {
      s.Send(c.chunk);
      sent += c.chunk.size();
      s.WaitFor([] { return false; }, 1);  // what it draws is read meanwhile
    }
    // The string is ended; the keys after the flood still reach the program.
    s.Send("\x1b\\");
    bool menu = false;
    for (int tries = 0; tries < 30 && !menu; ++tries) {
      s.Send("a");
      menu = s.WaitForText("choose your role", 1000);
    }
    const long peak = PeakMemory_kB(s.Pid());
    EXPECT_TRUE(menu) << s.ScreenText();
    ASSERT_GT(peak, 0);
    std::printf("%s: %zu bytes in %ld ms, peak %ld kB\n", c.name, sent, kFlood_ms, peak);
    // The sanitizers' shadow memory and quarantine are no measure of the program's.
    if (!kSanitized) {
      EXPECT_LT(peak, kMaxPeak_kB) << "after " << sent << " bytes";
    }
  }
}

}  // namespace

}  // namespace kolt
