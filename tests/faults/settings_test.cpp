// The real binary's settings and its last word, headless: every setting with
// a fixed set of values refuses any other before the run starts (one line
// naming the setting and its values, exit code 2), a key script that is no
// regular file is refused without waiting on it, a final page that cannot be
// written is a write error, not a silent success, and SIGTERM still prints it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace kolt {

namespace {

struct Outcome {
  int exitCode = -1;
  bool killed = false;
  std::string out, err;
};

bool HaveStrace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// The binary in `dir`, headless with `keys`, the settings in `env` on top;
// standard output to `out` (a file of the test's when empty). Killed after 20 s.
Outcome RunWith(const TempDir& dir, const std::string& keys,
                const std::vector<std::pair<std::string, std::string>>& env, const std::string& out = "",
                const std::vector<std::string>& prefix = {}) {
  const TempDir files;
  const std::string keysFile = files / "keys", outFile = out.empty() ? files / "out" : out,
                    errFile = files / "err";
  std::ofstream(keysFile) << keys;
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || chdir(dir.path.c_str()) != 0) _exit(99);
    dup2(o, 1);
    dup2(e, 2);
    setenv("KOLT_DISPLAY", "headless", 1);
    setenv("KOLT_KEYS", keysFile.c_str(), 1);
    for (const char* name :
         {"KOLT_AUDIO", "KOLT_AUDIO_FILTER", "KOLT_COLOR", "KOLT_PAGE", "KOLT_LOG", "KOLT_DOOR_IO",
          "KOLT_DOOR_CONNECT_ANY", "KOLT_SWEEP", "KOLT_SWEEP_MINUTES", "KOLT_NODE", "KOLT_ASPECT"})
      unsetenv(name);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    if (!prefix.empty()) {
      // LeakSanitizer cannot stop the world of a traced process.
      const char* asan = std::getenv("ASAN_OPTIONS");
      setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
    }
    std::vector<std::string> argv = prefix;
    argv.push_back(std::string(KOLT_BINARY_DIR) + "/kolt-apply");
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(98);
  }
  Outcome r;
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      r.killed = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  r.err = TempDir::ReadText(errFile);
  if (out.empty()) r.out = TempDir::ReadText(outFile);
  return r;
}

// To the Upload listing and out: the program's normal end, code 1.
const std::string kToTheEnd = "+3000 Enter +2500 Esc +5000 Enter";

TEST(SettingsTest, AValueASettingDoesNotTakeIsOneLineAndCodeTwo) {
  const TempDir dir;
  const std::string fifo = dir / "keys.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* name;
    std::string value, message;
  } kCases[] = {
      {"KOLT_DISPLAY", "bogus", "KOLT_DISPLAY must be terminal, window, headless, door or telnet"},
      {"KOLT_AUDIO", "bogus", "KOLT_AUDIO must be sdl, none or wav:PATH"},
      {"KOLT_AUDIO", "wav:", "KOLT_AUDIO=wav:PATH needs a file name"},
      {"KOLT_AUDIO_FILTER", "bogus", "KOLT_AUDIO_FILTER must be card or off"},
      {"KOLT_COLOR", "bogus", "KOLT_COLOR must be truecolor, palette, 256, 16 or auto"},
      {"KOLT_PAGE", "bogus", "KOLT_PAGE must be text or attr"},
      {"KOLT_PAGE", "ATTR", "KOLT_PAGE must be text or attr"},
      {"KOLT_LOG", "bogus", "KOLT_LOG must be syslog, syslog:/PATH/OF/SOCKET, stderr or off"},
      {"KOLT_DOOR_IO", "bogus", "KOLT_DOOR_IO must be handle (the drop file's comm handle) or stdio"},
      {"KOLT_DOOR_CONNECT_ANY", "maybe", "KOLT_DOOR_CONNECT_ANY must be yes or no"},
      {"KOLT_SWEEP", "maybe", "KOLT_SWEEP must be on or off"},
      {"KOLT_SWEEP_MINUTES", "0", "KOLT_SWEEP_MINUTES must be whole minutes from 1 to 525600"},
      {"KOLT_NODE", "../x", "KOLT_NODE must be 1 to 64 letters, digits, '.', '_' or '-'"},
      {"KOLT_ASPECT", "16:9", "KOLT_ASPECT must be 4:3 or square"},
      // A FIFO nobody writes to would block the open for ever.
      {"KOLT_KEYS", fifo, "cannot read KOLT_KEYS file " + fifo + ": not a regular file"},
      {"KOLT_KEYS", "/dev/null", "cannot read KOLT_KEYS file /dev/null: not a regular file"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    const Outcome r = RunWith(dir, kToTheEnd, {{c.name, c.value}});
    EXPECT_FALSE(r.killed);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "kolt-apply: " + c.message + "\n");
    EXPECT_EQ(r.out, "");
  }
  // A setting meant for another host is checked too: the telnet host has no sound.
  const Outcome r = RunWith(dir, kToTheEnd, {{"KOLT_DISPLAY", "telnet"}, {"KOLT_AUDIO", "bogus"}});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "kolt-apply: KOLT_AUDIO must be sdl, none or wav:PATH\n");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"keys.fifo"});
}

TEST(SettingsTest, EveryValueASettingTakesRuns) {
  const TempDir dir;
  const struct {
    const char* name;
    const char* value;
  } kCases[] = {
      {"KOLT_AUDIO", "none"},    {"KOLT_AUDIO", "sdl"},           {"KOLT_AUDIO_FILTER", "off"},
      {"KOLT_COLOR", "palette"}, {"KOLT_PAGE", "text"},           {"KOLT_LOG", "off"},
      {"KOLT_DOOR_IO", "stdio"}, {"KOLT_DOOR_CONNECT_ANY", "no"}, {"KOLT_COLOR", "256"},
      {"KOLT_COLOR", "16"},      {"KOLT_ASPECT", "4:3"},          {"KOLT_ASPECT", "square"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    const Outcome r = RunWith(dir, kToTheEnd, {{c.name, c.value}});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Upload"), std::string::npos);
  }
}

// The final page is what a headless run is for: losing it is a write error.
TEST(SettingsTest, AFinalPageThatCannotBeWrittenEndsWithCode101) {
  const TempDir dir;
  struct Case {
    const char* name;
    std::string out;
    std::vector<std::string> strace;
    int code;
    std::string err;
  };
  std::vector<Case> cases = {
      {"written", "", {}, 1, ""},
      {"full disk",
       "/dev/full",
       {},
       101,
       "kolt-apply: cannot write the page to standard output: No space left on device\n"},
  };
  const TempDir files;
  const std::string page = files / "page";
  if (HaveStrace()) {
    // Only the writes to the page's file fail: the report after it still gets out.
    cases.push_back(
        {"I/O error",
         page,
         {"strace", "-f", "-o", "/dev/null", "-P", page, "-e", "trace=write", "-e", "inject=write:error=EIO"},
         101,
         "kolt-apply: cannot write the page to standard output: Input/output error\n"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = RunWith(dir, kToTheEnd, {}, c.out, c.strace);
    EXPECT_EQ(r.exitCode, c.code) << r.err;
    EXPECT_EQ(r.err, c.err);
  }
  // A run that failed on its own keeps its code and report; the lost page is told beside it.
  const Outcome r = RunWith(dir, "Enter", {}, "/dev/full");
  EXPECT_EQ(r.exitCode, 100);
  EXPECT_NE(r.err.find("Runtime error 100"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\nkolt-apply: cannot write the page to standard output: No space left on device\n"),
            std::string::npos)
      << r.err;
}

// Whether the process has a handler of its own for `sig` (its SigCgt mask).
bool Catches(pid_t pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) == 0) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (sig - 1) & 1) != 0;
    }
  }
  return false;
}

// The processor time the process has had, in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t name = text.rfind(')');
  if (name == std::string::npos) return 0;
  std::istringstream fields(text.substr(name + 1));
  std::string field;
  long ticks = 0;
  // After the name: the state, then ten fields, then user and system time.
  for (int i = 0; i < 13 && fields >> field; ++i) {
    if (i >= 11) ticks += std::stol(field);
  }
  return ticks;
}

// SIGTERM ends a headless run at its next frame with the page printed, as in
// every host, and then the process by the signal.
TEST(SettingsTest, SigtermStillPrintsThePageAndEndsByTheSignal) {
  const TempDir dir, files;
  const std::string keys = files / "keys", out = files / "out";
  // An hour of the title on the virtual clock: a second or so of real time,
  // far longer than the signal takes to arrive.
  std::ofstream(keys) << "+3600000 Enter";
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || chdir(dir.path.c_str()) != 0) _exit(99);
    dup2(o, 1);
    setenv("KOLT_DISPLAY", "headless", 1);
    setenv("KOLT_KEYS", keys.c_str(), 1);
    for (const char* name : {"KOLT_AUDIO", "KOLT_PAGE", "KOLT_LOG"}) unsetenv(name);
    signal(SIGTERM, SIG_DFL);
    execl((std::string(KOLT_BINARY_DIR) + "/kolt-apply").c_str(), "kolt-apply", static_cast<char*>(nullptr));
    _exit(98);
  }
  // Sent once the program takes the signal and has run a while (its title
  // drawn), by its own processor time: a loaded machine may hold it back.
  int status = 0;
  bool ended = false;
  const auto start = std::chrono::steady_clock::now();
  while (!Catches(pid, SIGTERM) || CpuTicks(pid) * 1000 < 30 * sysconf(_SC_CLK_TCK)) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(ended) << "ended before the signal";
  kill(pid, SIGTERM);
  const auto sent = std::chrono::steady_clock::now();
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() - sent > std::chrono::seconds(10)) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      FAIL() << "still running 10 s after SIGTERM";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  const std::string page = TempDir::ReadText(out);
  EXPECT_NE(page.find("KOLT-APPLY"), std::string::npos) << page;  // the title, as it was
  EXPECT_EQ(std::count(page.begin(), page.end(), '\n'), 25) << page;
  EXPECT_TRUE(dir.Names().empty());
}

}  // namespace

}  // namespace kolt
