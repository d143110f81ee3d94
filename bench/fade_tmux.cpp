// Bytes per fade frame of the real program in palette mode: straight into a
// terminal that answers the colour questions as xterm does, and inside tmux,
// which answers none for the colours the pane never set but keeps a palette
// per pane: what the program sends into tmux, and what tmux then sends on to
// its own terminal while the title fades in.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "pty_spawn.h"

using namespace kolt;

namespace {

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Plays the terminal for `seconds`: takes the output, answers the device
// attributes and, when `colours`, every colour question (black). Returns
// everything that came.
std::string Play(int master, double seconds, bool colours) {
  std::string seen;
  size_t answered = 0;
  const double end = Now() + seconds;
  char buf[65536];
  for (;;) {
    const double left = end - Now();
    if (left <= 0) break;
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
    for (;;) {
      const size_t q = seen.find("\x1b]4;", answered), da = seen.find("\x1b[c", answered);
      const size_t first = std::min(q, da);
      if (first == std::string::npos) break;
      answered = first + 1;
      if (first == q) {
        const size_t semi = seen.find(';', q + 4);
        if (colours && semi != std::string::npos && seen.compare(semi, 2, ";?") == 0) {
          const std::string reply =
              "\x1b]4;" + seen.substr(q + 4, semi - q - 4) + ";rgb:0000/0000/0000\x1b\\";
          if (write(master, reply.data(), reply.size()) < 0) break;
        }
      } else if (write(master, "\x1b[?62;22c", 9) < 0) {
        break;
      }
    }
  }
  return seen;
}

// Frames of colour definitions alone (a fade step): OSC 4s, then the cursor
// state said again.
struct Fade {
  size_t frames = 0, bytes = 0;
};
Fade FadeFrames(const std::string& stream) {
  static const std::regex kStep("(\x1b\\]4;[^\x1b]*\x1b\\\\)+\x1b\\[\\?25[lh]");
  Fade f;
  for (auto it = std::sregex_iterator(stream.begin(), stream.end(), kStep); it != std::sregex_iterator();
       ++it) {
    ++f.frames;
    f.bytes += static_cast<size_t>(it->length());
  }
  return f;
}

void Figure(const char* what, double value, const char* unit) {
  std::printf("  %-58s %9.1f %s\n", what, value, unit);
  std::printf("FIGURE %s|%.1f|%s\n", what, value, unit);
}

void Stop(PtyChild& c) {
  kill(c.pid, SIGTERM);
  waitpid(c.pid, nullptr, 0);
  close(c.master);
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): a benchmark that fails may end there
int main(int argc, char** argv) {
  std::string dir = argv[0];
  dir = dir.substr(0, dir.rfind('/') + 1);
  const std::string binary = dir + "../kolt-apply";
  struct stat st {};
  if (argc > 1 || stat(binary.c_str(), &st) != 0) {
    std::printf("kolt-apply is not built\n");
    return 0;
  }

  // Straight into the terminal, as in xterm.
  {
    PtyChild c = SpawnOnPty([&] {
      setenv("KOLT_COLOR", "auto", 1);
      ExecInTerminal(binary);
    });
    const Fade f = FadeFrames(Play(c.master, 2.0, true));
    Stop(c);
    if (f.frames > 0)
      Figure("fade frame, palette mode, program to xterm",
             static_cast<double>(f.bytes) / static_cast<double>(f.frames), "bytes");
  }

  // Inside tmux on the same kind of terminal.
  if (system("command -v tmux >/dev/null 2>&1") != 0) {
    std::printf("tmux is not installed\n");
    return 0;
  }
  char tmpl[] = "/tmp/kolt-bench-XXXXXX";
  const std::string tmp = mkdtemp(tmpl);
  const std::string socket = tmp.substr(tmp.rfind('/') + 1);
  std::ofstream(tmp + "/tmux.conf") << "set -g status off\nset -as terminal-features ',xterm*:RGB'\n";
  PtyChild c = SpawnOnPty([&] {
    setenv("TERM", "xterm-256color", 1);
    // The program waits until the pane's output is being recorded.
    const std::string run = "sh -c 'while [ ! -e " + tmp +
                            "/piped ]; do sleep 0.05; done; KOLT_DISPLAY=terminal " +
                            "KOLT_AUDIO=none exec " + binary + "'";
    execlp("tmux", "tmux", "-L", socket.c_str(), "-f", (tmp + "/tmux.conf").c_str(), "new-session", "-x",
           "80", "-y", "25", run.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  });
  Play(c.master, 1.0, false);
  const std::string pipe =
      "tmux -L " + socket + " pipe-pane -O 'cat >> " + tmp + "/pane' && touch " + tmp + "/piped";
  const bool piped = system(pipe.c_str()) == 0;
  // The title fades in within the first 1.2 seconds of the program.
  const std::string outer = Play(c.master, 1.2, false);
  Play(c.master, 1.0, false);
  std::ifstream in(tmp + "/pane", std::ios::binary);
  std::stringstream pane;
  pane << in.rdbuf();
  const Fade f = FadeFrames(pane.str());
  const std::string kill = "tmux -L " + socket + " kill-server 2>/dev/null; rm -rf " + tmp;
  if (system(kill.c_str()) != 0) std::printf("tmux did not end cleanly\n");
  Stop(c);
  if (!piped || f.frames == 0) {
    std::printf("tmux: no fade recorded\n");
    return 0;
  }
  Figure("fade frame, palette mode, program to tmux",
         static_cast<double>(f.bytes) / static_cast<double>(f.frames), "bytes");
  Figure("fade frame, tmux on to its terminal (xterm-256color, RGB)",
         static_cast<double>(outer.size()) / static_cast<double>(f.frames), "bytes");
  return 0;
}
