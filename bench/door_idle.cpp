// Idle door callers: many copies of the program, each a telnet service on
// its own connection, all waiting at the role menu; the CPU they take
// together, per caller. Nothing moves on that page and the door is silent,
// so this is what an idle node costs a board.
//
// KOLT_BENCH_CALLERS sets how many (100 unless set); KOLT_BENCH_CPUS, a list
// of CPU numbers as taskset takes them ("0,1", "0-3"), keeps the callers on
// those CPUs (this process stays where it is), to see what a small board's
// machine would take.
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kCallers = 100;

int CallersFromEnv() {
  const char* v = std::getenv("KOLT_BENCH_CALLERS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : kCallers;
}

// "0,1" or "0-3,6": the CPUs named; empty if none.
cpu_set_t CpusFromEnv(bool& any) {
  cpu_set_t set;
  CPU_ZERO(&set);
  any = false;
  const char* v = std::getenv("KOLT_BENCH_CPUS");
  if (!v) return set;
  std::istringstream list(v);
  std::string part;
  while (std::getline(list, part, ',')) {
    const size_t dash = part.find('-');
    const int first = std::atoi(part.c_str());
    const int last = dash == std::string::npos ? first : std::atoi(part.c_str() + dash + 1);
    for (int c = first; c <= last && c < CPU_SETSIZE; ++c) {
      CPU_SET(c, &set);
      any = true;
    }
  }
  return set;
}

struct Caller {
  pid_t pid = -1;
  int fd = -1;
};

// utime + stime of a process, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t paren = all.rfind(')');
  if (paren == std::string::npos) return 0;
  std::istringstream rest(all.substr(paren + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Reads away what the program sends, so it never waits for us; with `seen`,
// also whether each caller's bytes held `text` at some point.
void DrainFor(std::vector<Caller>& callers, std::chrono::milliseconds span, const std::string& text = {},
              std::vector<std::string>* seen = nullptr) {
  std::vector<pollfd> fds;
  fds.reserve(callers.size());
  for (const Caller& c : callers) fds.push_back({c.fd, POLLIN, 0});
  char buf[65536];
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    if (poll(fds.data(), fds.size(), 20) <= 0) continue;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t n;
      while ((n = recv(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
        if (seen && !text.empty() && (*seen)[i].find(text) == std::string::npos) {
          // Kept short: only a tail that may hold the start of `text`.
          std::string& s = (*seen)[i];
          s.append(buf, static_cast<size_t>(n));
          if (s.find(text) != std::string::npos) {
            s = text;
          } else if (s.size() > text.size()) {
            s.erase(0, s.size() - text.size());
          }
        }
      }
      if (n == 0) fds[i].fd = -1;  // gone: its end is not ours to wait for
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argv[0];
  dir = dir.substr(0, dir.rfind('/') + 1);
  std::error_code error;
  // Absolute: each copy starts in a directory of its own.
  const std::string binary = std::filesystem::absolute(dir + "../kolt-apply", error).string();
  struct stat st {};
  if (argc > 1 || stat(binary.c_str(), &st) != 0) {
    std::printf("kolt-apply is not built\n");
    return 0;
  }
  const auto work =
      std::filesystem::temp_directory_path() / ("kolt-bench-door-idle-" + std::to_string(getpid()));
  std::filesystem::create_directories(work);
  signal(SIGPIPE, SIG_IGN);
  const int wanted = CallersFromEnv();
  bool pinned = false;
  const cpu_set_t cpus = CpusFromEnv(pinned);
  std::vector<Caller> callers;
  for (int i = 0; i < wanted; ++i) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) break;
    const pid_t pid = fork();
    if (pid == 0) {
      if (pinned && sched_setaffinity(0, sizeof cpus, &cpus) != 0) _exit(126);
      dup2(pair[1], 0);
      dup2(pair[1], 1);
      if (chdir(work.c_str()) != 0) _exit(126);
      setenv("KOLT_DISPLAY", "telnet", 1);
      setenv("KOLT_AUDIO", "none", 1);
      setenv("KOLT_LOG", "off", 1);
      execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pair[1]);
    callers.push_back({pid, pair[0]});
  }
  // The title (no answer to the telnet questions: a BBS client), then Enter:
  // the menu. Many callers starting at once on few CPUs take longer.
  const auto extra = std::chrono::milliseconds(10 * callers.size());
  DrainFor(callers, std::chrono::milliseconds(4000) + extra);
  for (Caller& c : callers) send(c.fd, "\r", 1, MSG_NOSIGNAL);
  std::vector<std::string> seen(callers.size());
  DrainFor(callers, std::chrono::milliseconds(3000) + extra, "QUIT", &seen);
  size_t atMenu = 0;
  for (const std::string& s : seen) atMenu += s == "QUIT" ? 1 : 0;
  double before = 0;
  for (const Caller& c : callers) before += CpuSeconds(c.pid);
  const auto t0 = std::chrono::steady_clock::now();
  DrainFor(callers, std::chrono::milliseconds(10000));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double after = 0;
  for (const Caller& c : callers) after += CpuSeconds(c.pid);
  for (const Caller& c : callers) {
    kill(c.pid, SIGKILL);
    close(c.fd);
  }
  for (const Caller& c : callers) waitpid(c.pid, nullptr, 0);
  std::filesystem::remove_all(work);
  const double all = 100.0 * (after - before) / wall;
  std::printf("door idle: %zu callers (%zu seen at the menu)%s: %.2f%% of one core together over %.1f s\n",
              callers.size(), atMenu, pinned ? " on the CPUs of KOLT_BENCH_CPUS" : "", all, wall);
  std::printf("FIGURE CPU of an idle door caller at the menu (%zu at once)|%.3f|%% of one core\n",
              callers.size(), callers.empty() ? 0.0 : all / static_cast<double>(callers.size()));
  return 0;
}
