// A pseudo-terminal with a small job-control shell on it: the test plays the
// terminal (its bytes go into libvterm, it answers the host's questions) and
// the shell runs one program in the foreground, as an interactive shell does,
// so that Ctrl-Z really stops it and resizes really signal it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "terminal/vterm_screen.h"

namespace kolt {

class PtySession {
 public:
  struct Options {
    int rows = 25, cols = 80;
    bool controllingTerminal = true;  // false: the program has the pty only as its files
    bool answerPalette = false;       // answer the OSC 4 colour query as xterm would
    bool answerKitty = false;         // answer the kitty keyboard query
    bool answerAttributes = true;     // answer the device attributes request
    // With answerPalette: the colours answered, one per OSC 4 question (empty:
    // black for colour 0 only), and how each answer ends: "st", "bel" or
    // "esc" (a bare Esc, as rxvt-unicode does).
    std::array<std::string, 16> palette{};
    std::string answerEnd = "st";
    std::string cursorStyle;    // answer DECRQSS for the cursor style with this number
    bool colourNumbers = true;  // false: answers leave the number out, as tmux's do
  };

  // `program` runs in the child with the pty as standard input, output and
  // error; it must end the process itself (exec or _exit).
  PtySession(Options o, const std::function<void()>& program) : opt_(o), screen_(o.rows, o.cols) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) std::abort();
    slaveName_ = ptsname(master_);
    SetSize(o.rows, o.cols, false);
    // The test keeps a slave open so that the terminal and its modes outlive the program.
    slave_ = open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    tcgetattr(slave_, &original_);
    int status[2], control[2], err[2];
    if (pipe2(status, O_CLOEXEC) != 0 || pipe2(control, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
      std::abort();
    shell_ = fork();
    if (shell_ == 0) {
      // Only the test may hold the terminal's master side, or closing it would not hang up.
      for (int fd : {master_, slave_, status[0], control[1], err[0]}) close(fd);
      RunShell(program, status[1], control[0], err[1]);
    }
    close(status[1]);
    close(control[0]);
    close(err[1]);
    status_ = status[0];
    control_ = control[1];
    err_ = err[0];
    fcntl(err_, F_SETFL, O_NONBLOCK);
    char kind = 0;
    if (read(status_, &kind, 1) != 1 || kind != 'P') std::abort();
    ReadStatus(&pid_);
  }

  ~PtySession() {
    if (!ended_) {
      kill(pid_, SIGKILL);
      kill(pid_, SIGCONT);
    }
    int st = 0;
    waitpid(shell_, &st, 0);
    for (int fd : {master_, slave_, status_, control_, err_}) {
      if (fd >= 0) close(fd);
    }
  }

  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  [[nodiscard]] pid_t Pid() const { return pid_; }
  VtScreen& Screen() { return screen_; }
  [[nodiscard]] const std::string& Output() const { return output_; }
  [[nodiscard]] const termios& OriginalModes() const { return original_; }
  [[nodiscard]] termios Modes() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }

  void Send(const std::string& bytes) {
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    (void)n;
  }
  void SetSize(int rows, int cols, bool resizeScreen = true) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ioctl(master_, TIOCSWINSZ, &ws);
    if (resizeScreen) screen_.Resize(rows, cols);
    rowsNow_ = rows;
    colsNow_ = cols;
  }
  void CloseTerminal() {
    close(master_);
    master_ = -1;
    close(slave_);
    slave_ = -1;
  }

  // Reads output until `done` holds or the guard time passes; true if it held.
  bool WaitFor(const std::function<bool()>& done, int guard_ms = 10000) {
    const long end = Now_ms() + guard_ms;
    for (;;) {
      if (done()) return true;
      const long left = end - Now_ms();
      if (left <= 0) return false;
      Pump(static_cast<int>(std::min(left, 50L)));
    }
  }
  bool WaitForText(const std::string& text, int guard_ms = 10000) {
    return WaitFor([&] { return ScreenText().find(text) != std::string::npos; }, guard_ms);
  }
  [[nodiscard]] std::string ScreenText() const {
    std::string all;
    for (int r = 0; r < rowsNow_; ++r) all += screen_.RowText(r, colsNow_) + "\n";
    return all;
  }

  // The shell's news: 'S' stopped, 'E' ended (with the wait status).
  bool WaitForStop(int guard_ms = 10000) { return WaitShell('S', guard_ms); }
  bool WaitForEnd(int guard_ms = 10000) {
    if (!WaitShell('E', guard_ms)) return false;
    ended_ = true;
    return true;
  }
  [[nodiscard]] int WaitStatus() const { return waitStatus_; }
  void Continue() {
    const char c = 'c';
    const ssize_t n = write(control_, &c, 1);
    (void)n;
  }
  std::string ErrorOutput() {
    char buf[4096];
    ssize_t n;
    while ((n = read(err_, buf, sizeof buf)) > 0) errors_.append(buf, static_cast<size_t>(n));
    return errors_;
  }

 private:
  static long Now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
  }

  void Pump(int timeout_ms) {
    if (master_ < 0) {
      poll(nullptr, 0, timeout_ms);
      return;
    }
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return;
    char buf[65536];
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) {
      poll(nullptr, 0, timeout_ms);
      return;
    }
    const std::string chunk(buf, static_cast<size_t>(n));
    output_ += chunk;
    screen_.Feed(chunk);
    Answer();
  }

  // Replies to what the host asks, in the order asked.
  void Answer() {
    for (;;) {
      const size_t osc = output_.find("\x1b]4;", answered_);
      const size_t dcs = output_.find("\x1bP$q q\x1b\\", answered_);
      const size_t kitty = output_.find("\x1b[?u", answered_);
      const size_t da = output_.find("\x1b[c", answered_);
      const size_t first = std::min({osc, dcs, kitty, da});
      if (first == std::string::npos) return;
      answered_ = first + 1;
      if (first == osc) {
        const size_t end = output_.find("\x1b\\", osc);
        if (end == std::string::npos) {
          answered_ = osc;  // the rest of the question is still to come
          return;
        }
        answered_ = end;
        const std::string body = output_.substr(osc + 4, end - osc - 4);
        const size_t semi = body.find(';');
        if (semi == std::string::npos || body.substr(semi) != ";?" || !opt_.answerPalette) continue;
        const int index = std::stoi(body.substr(0, semi));
        if (index < 0 || index > 15) continue;  // only the 16 are answered
        std::string colour = opt_.palette[static_cast<size_t>(index)];
        if (colour.empty() && index == 0 && opt_.palette[1].empty()) colour = "rgb:0000/0000/0000";
        if (colour.empty()) continue;
        const char* ending = opt_.answerEnd == "bel" ? "\x07" : opt_.answerEnd == "esc" ? "\x1b" : "\x1b\\";
        Send("\x1b]4;" + (opt_.colourNumbers ? std::to_string(index) + ";" : "") + colour + ending);
      } else if (first == dcs) {
        if (!opt_.cursorStyle.empty()) Send("\x1bP1$r" + opt_.cursorStyle + " q\x1b\\");
      } else if (first == kitty) {
        if (opt_.answerKitty) Send("\x1b[?0u");
      } else {
        if (opt_.answerAttributes) Send("\x1b[?62;22c");
      }
    }
  }

  bool WaitShell(char want, int guard_ms) {
    const long end = Now_ms() + guard_ms;
    for (;;) {
      pollfd p{status_, POLLIN, 0};
      const long left = end - Now_ms();
      if (left <= 0) return false;
      // Keep the terminal drained while waiting, or the program could block.
      if (poll(&p, 1, 20) > 0) {
        char kind = 0;
        if (read(status_, &kind, 1) != 1) return false;
        int value = 0;
        ReadStatus(&value);
        if (kind == 'E') waitStatus_ = value;
        if (kind == want) return true;
      }
      Pump(5);
    }
  }

  void ReadStatus(int* value) {
    char* p = reinterpret_cast<char*>(value);
    size_t got = 0;
    while (got < sizeof *value) {
      const ssize_t n = read(status_, p + got, sizeof *value - got);
      if (n <= 0) std::abort();
      got += static_cast<size_t>(n);
    }
  }

  [[noreturn]] void RunShell(const std::function<void()>& program, int statusFd, int controlFd, int errFd) {
    setsid();
    int tty = open(slaveName_.c_str(), O_RDWR | (opt_.controllingTerminal ? 0 : O_NOCTTY));
    if (tty < 0) _exit(120);
    if (opt_.controllingTerminal) ioctl(tty, TIOCSCTTY, 0);
    signal(SIGTTOU, SIG_IGN);
    const pid_t child = fork();
    if (child == 0) {
      setpgid(0, 0);
      if (opt_.controllingTerminal) tcsetpgrp(tty, getpid());
      signal(SIGTTOU, SIG_DFL);
      rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      dup2(tty, 0);
      dup2(tty, 1);
      dup2(errFd, 2);
      for (int fd : {tty, statusFd, controlFd, errFd}) close(fd);
      program();
      _exit(121);
    }
    setpgid(child, child);
    if (opt_.controllingTerminal) tcsetpgrp(tty, child);
    auto report = [&](char kind, int value) {
      const ssize_t a = write(statusFd, &kind, 1);
      const ssize_t b = write(statusFd, &value, sizeof value);
      (void)a;
      (void)b;
    };
    report('P', child);
    for (;;) {
      int st = 0;
      if (waitpid(child, &st, WUNTRACED) < 0) {
        if (errno == EINTR) continue;
        _exit(122);
      }
      if (WIFSTOPPED(st)) {
        // As a shell does: the terminal is its own until the job goes on.
        report('S', 0);
        char c;
        if (read(controlFd, &c, 1) != 1) _exit(123);
        if (opt_.controllingTerminal) tcsetpgrp(tty, child);
        kill(-child, SIGCONT);
        continue;
      }
      report('E', st);
      _exit(0);
    }
  }

  Options opt_;
  VtScreen screen_;
  int master_ = -1, slave_ = -1, status_ = -1, control_ = -1, err_ = -1;
  std::string slaveName_;
  termios original_{};
  pid_t shell_ = -1, pid_ = -1;
  bool ended_ = false;
  int waitStatus_ = 0;
  std::string output_, errors_;
  size_t answered_ = 0;
  int rowsNow_ = 25, colsNow_ = 80;
};

}  // namespace kolt
