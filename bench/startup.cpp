// Start-up and memory of the real program: wall time from starting
// kolt-apply on a pseudo-terminal until its first page has been drawn, and
// the peak resident memory of that run and of a whole scripted session.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pty_spawn.h"

using namespace kolt;

namespace fs = std::filesystem;

namespace {

double NowSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Every cell of the first page is at least one byte, so this much output
// after the terminal's answer means the first frame is out.
constexpr size_t kPageBytes = 80 * 25;

struct Run {
  double firstFrame_s = -1;
  long maxRss_kib = 0;
};

// The program on a pseudo-terminal in its own scratch directory; the terminal
// side answers the device attributes query at once, as a local terminal does.
Run TerminalRun(const std::string& binary, const fs::path& dir) {
  Run run;
  const double start = NowSeconds();
  const PtyChild child = SpawnOnPty([&] {
    if (chdir(dir.c_str()) != 0) _exit(126);
    ExecInTerminal(binary);
  });
  if (child.pid < 0) return run;
  const int master = child.master;
  const pid_t pid = child.pid;
  std::string seen;
  size_t afterAnswer = 0;
  bool answered = false;
  char buf[65536];
  const double giveUp = start + 10.0;
  double stopAt = giveUp;
  while (NowSeconds() < stopAt) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    const int replies = AnswerDeviceAttributes(master, seen, buf, static_cast<size_t>(n));
    if (replies < 0) break;
    if (!answered) {
      answered = replies > 0;
      continue;
    }
    afterAnswer += static_cast<size_t>(n);
    if (run.firstFrame_s < 0 && afterAnswer >= kPageBytes) {
      run.firstFrame_s = NowSeconds() - start;
      stopAt = NowSeconds() + 1.0;  // a second of the intro, for its memory
    }
  }
  kill(pid, SIGTERM);
  // Keep reading so the program is never stuck writing while it restores the terminal.
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, WNOHANG, &usage) == 0) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 20) > 0 && read(master, buf, sizeof buf) <= 0) break;
  }
  if (waitpid(pid, &status, WNOHANG) == 0) wait4(pid, &status, 0, &usage);
  close(master);
  run.maxRss_kib = usage.ru_maxrss;
  return run;
}

// A whole session on the virtual clock: intro, menu, a filled form saved,
// the Upload screen and the exit effect.
long SessionMaxRss(const std::string& binary, const fs::path& dir) {
  const fs::path keys = dir / "keys.txt";
  std::string script = "+2000 Enter +2500 Enter +1500 \"The Boss\" Enter";
  for (int i = 0; i < 9; ++i) script += " Enter";
  std::ofstream(keys) << script << " \"y\" +5000 Esc +5000 Enter\n";
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("KOLT_DISPLAY", "headless", 1);
    setenv("KOLT_AUDIO", "none", 1);
    setenv("KOLT_KEYS", keys.c_str(), 1);
    execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return -1;
  // The Upload screen ends the program with code 1; anything else means the
  // session did not get there.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 1) return -1;
  return usage.ru_maxrss;
}

}  // namespace

int main(int, char** argv) {
  // The program beside the bench folder, by absolute path: it runs elsewhere.
  std::error_code ec;
  const std::string binary = fs::absolute(fs::path(argv[0]).parent_path() / ".." / "kolt-apply", ec).string();
  struct stat st {};
  if (ec || stat(binary.c_str(), &st) != 0) {
    std::printf("startup: %s not built, not measured\n", binary.c_str());
    return 0;
  }
  const fs::path dir = fs::temp_directory_path() / ("kolt-startup-" + std::to_string(getpid()));
  fs::create_directories(dir);

  constexpr int kRuns = 5;
  std::vector<double> times;
  long terminalRss = 0;
  for (int i = 0; i < kRuns; ++i) {
    const Run r = TerminalRun(binary, dir);
    if (r.firstFrame_s >= 0) times.push_back(r.firstFrame_s);
    if (r.firstFrame_s >= 0) terminalRss = std::max(terminalRss, r.maxRss_kib);
  }
  if (times.empty()) {
    std::printf("startup: no first frame within 10 s\n");
  } else {
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("start-up to the first frame (terminal): median %.1f ms of %zu runs\n", median * 1e3,
                times.size());
    std::printf("FIGURE start-up to the first frame (terminal)|%.1f|ms\n", median * 1e3);
  }
  std::printf("peak memory, terminal (first second): %.1f MiB\n", static_cast<double>(terminalRss) / 1024);
  std::printf("FIGURE peak memory, terminal, intro|%.1f|MiB\n", static_cast<double>(terminalRss) / 1024);
  const long sessionRss = SessionMaxRss(binary, dir);
  std::printf("peak memory, headless whole session: %.1f MiB\n", static_cast<double>(sessionRss) / 1024);
  std::printf("FIGURE peak memory, headless whole session|%.1f|MiB\n",
              static_cast<double>(sessionRss) / 1024);
  fs::remove_all(dir, ec);
  return 0;
}
