// Starting the program on a pseudo-terminal of its own, for the benchmarks
// that measure it the way a user's terminal sees it.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace kolt {

struct PtyChild {
  pid_t pid = -1;
  int master = -1;
};

// Runs child() in a new session on an 80x25 pseudo-terminal that is its
// controlling terminal, with standard error going nowhere.
template <class Child>
PtyChild SpawnOnPty(Child&& child) {
  PtyChild c;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return c;
  const std::string slave = ptsname(master);
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  ioctl(master, TIOCSWINSZ, &ws);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int tty = open(slave.c_str(), O_RDWR);
    ioctl(tty, TIOCSCTTY, 0);
    dup2(tty, 0);
    dup2(tty, 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(tty);
    close(master);
    child();
    _exit(127);
  }
  c.pid = pid;
  c.master = master;
  return c;
}

// Plays the terminal's part in the program's start-up question: one device
// attributes answer for every request in the output, as every terminal gives
// (the program asks once a colour and waits for all of them). `carry` keeps a
// request split across reads; returns how many were answered, -1 if the
// answer could not be written.
inline int AnswerDeviceAttributes(int master, std::string& carry, const char* data, size_t n) {
  static constexpr char kRequest[] = "\x1b[c";
  static constexpr size_t kLen = sizeof kRequest - 1;
  carry.append(data, n);
  int answered = 0;
  size_t at = 0;
  while ((at = carry.find(kRequest, at)) != std::string::npos) {
    static constexpr char kReply[] = "\x1b[?62;22c";
    if (write(master, kReply, sizeof kReply - 1) < 0) return -1;
    ++answered;
    at += kLen;
  }
  carry.erase(0, carry.size() > kLen - 1 ? carry.size() - (kLen - 1) : 0);
  return answered;
}

// The program in the terminal host, silent, as an xterm would run it.
[[noreturn]] inline void ExecInTerminal(const std::string& binary) {
  setenv("KOLT_DISPLAY", "terminal", 1);
  setenv("KOLT_AUDIO", "none", 1);
  setenv("TERM", "xterm-256color", 1);
  execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
  _exit(127);
}

}  // namespace kolt
