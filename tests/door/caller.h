// A caller on 127.0.0.1: the client end of a telnet connection, written for
// the tests apart from the program's own telnet layer. It agrees to what a
// BBS client agrees to, names its terminal type when asked, reports its
// window size, and keeps what it is shown in a BBS screen model and as bytes;
// as a terminal it may answer the questions xterm answers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>

#include "door/bbs_screen.h"

namespace kolt {

inline int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A listening socket on 127.0.0.1 and one connection to it: the test's end
// and the program's end.
struct Connection {
  int caller = -1, program = -1;
  Connection() {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      std::abort();
    caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
    program = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (program < 0) std::abort();
    close(listener);
  }
  ~Connection() {
    if (caller >= 0) close(caller);
    if (program >= 0) close(program);
  }
  void HangUp() {
    if (caller >= 0) close(caller);
    caller = -1;
  }
};

class Caller {
 public:
  static constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;

  // `terminalType` empty: the client refuses to name one.
  Caller(int fd, std::string terminalType, int columns = 80, int rows = 25)
      : fd_(fd), type_(std::move(terminalType)), columns_(columns), rows_(rows) {}

  // Reads what has come, for up to `ms`; false once the connection is closed.
  bool Pump(int ms) {
    if (closed) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return true;
    char buf[16384];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed = true;
      return false;
    }
    for (ssize_t i = 0; i < n; ++i) Byte(static_cast<uint8_t>(buf[i]));
    screen.Feed(fresh_);
    data += fresh_;
    fresh_.clear();
    if (answerLikeXterm) AnswerQuestions();
    return true;
  }
  bool WaitFor(const std::function<bool()>& done, int ms) {
    const int64_t end = NowMs() + ms;
    while (!done()) {
      if (NowMs() >= end) return false;
      if (!Pump(20) && !done()) return false;
    }
    return true;
  }
  // Reads on for `ms`, whatever comes.
  void Wait(int ms) {
    const int64_t end = NowMs() + ms;
    while (NowMs() < end && Pump(20)) {
    }
  }
  void Type(const std::string& keys) {
    std::string out;
    for (const char c : keys) {
      out += c;
      if (static_cast<uint8_t>(c) == kIac) out += c;
    }
    Raw(out);
  }
  void Enter() { Raw("\r\n"); }
  // A new window size, as a client reports a resize.
  void Resize(int columns, int rows) {
    Raw(std::string{static_cast<char>(kIac), static_cast<char>(kSb), 31, 0, static_cast<char>(columns), 0,
                    static_cast<char>(rows), static_cast<char>(kIac), static_cast<char>(kSe)});
  }
  void Raw(const std::string& bytes) {
    if (send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) closed = true;
  }

  BbsScreen screen;
  std::string data;  // every byte shown, protocol taken out
  bool closed = false;
  bool askedType = false, askedSize = false;
  // Answer the terminal's questions as xterm does: each colour asked for from
  // `palette` (entries 0-15), the cursor style as steady block, the device
  // attributes; the kitty keyboard query is left unanswered.
  bool answerLikeXterm = false;
  // How many device attributes questions it answers (the rest are lost on the way).
  int attributesAnswers = 1 << 30;
  std::array<std::string, 16> palette{};
  int colourQuestions = 0;

 private:
  void Reply(uint8_t verb, uint8_t option) {
    Raw(std::string{static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)});
  }
  void Command(uint8_t verb, uint8_t option) {
    if (verb == kDo) {
      const bool agree = option == 24 || option == 31 || option == 0 || option == 3;
      if (option == 24 && type_.empty()) {
        Reply(kWont, option);
        return;
      }
      if (!agreed_.insert(option).second) return;
      Reply(agree ? kWill : kWont, option);
      if (option == 31) {
        askedSize = true;
        Raw(std::string{static_cast<char>(kIac), static_cast<char>(kSb), 31, 0, static_cast<char>(columns_),
                        0, static_cast<char>(rows_), static_cast<char>(kIac), static_cast<char>(kSe)});
      }
    } else if (verb == kWill) {
      if (!offered_.insert(option).second) return;
      Reply(option == 1 || option == 3 || option == 0 ? kDo : kDont, option);
    }
  }
  void AnswerQuestions() {
    for (;;) {
      const size_t osc = data.find("\x1b]4;", answered_);
      const size_t dcs = data.find("\x1bP$q q\x1b\\", answered_);
      const size_t da = data.find("\x1b[c", answered_);
      const size_t first = std::min({osc, dcs, da});
      if (first == std::string::npos) return;
      if (first == osc) {
        const size_t end = data.find("\x1b\\", osc);
        if (end == std::string::npos) return;                          // the rest of it is still on its way
        const std::string body = data.substr(osc + 4, end - osc - 4);  // "N;?"
        const size_t semi = body.find(';');
        const int n = semi == std::string::npos ? -1 : std::atoi(body.substr(0, semi).c_str());
        if (semi != std::string::npos && body.substr(semi + 1) == "?" && n >= 0 && n < 16) {
          ++colourQuestions;
          Raw("\x1b]4;" + std::to_string(n) + ";" + palette[static_cast<size_t>(n)] + "\x1b\\");
        }
        answered_ = end + 2;
      } else if (first == dcs) {
        Raw("\x1bP1$r2 q\x1b\\");
        answered_ = dcs + 8;
      } else {
        if (attributesAnswers > 0) Raw("\x1b[?64;1;2;6;9;15;18;21;22c");
        --attributesAnswers;
        answered_ = da + 3;
      }
    }
  }

  void Byte(uint8_t b) {
    switch (state_) {
      case 0:
        if (b == kIac) {
          state_ = 1;
        } else {
          fresh_ += static_cast<char>(b);
        }
        break;
      case 1:
        if (b == kIac) {
          fresh_ += static_cast<char>(b);
          state_ = 0;
        } else if (b >= kWill) {
          verb_ = b;
          state_ = 2;
        } else if (b == kSb) {
          sb_.clear();
          state_ = 3;
        } else {
          state_ = 0;
        }
        break;
      case 2:
        Command(verb_, b);
        state_ = 0;
        break;
      case 3:
        if (b == kIac) {
          state_ = 4;
        } else {
          sb_ += static_cast<char>(b);
        }
        break;
      case 4:
        if (b == kSe) {
          if (sb_ == std::string("\x18\x01", 2) && !type_.empty()) {
            askedType = true;
            Raw(std::string{static_cast<char>(kIac), static_cast<char>(kSb), 24, 0} + type_ +
                std::string{static_cast<char>(kIac), static_cast<char>(kSe)});
          }
          state_ = 0;
        } else {
          sb_ += static_cast<char>(b);
          state_ = 3;
        }
        break;
    }
  }

  int fd_;
  std::string type_;
  int columns_, rows_;
  int state_ = 0;
  uint8_t verb_ = 0;
  std::string sb_, fresh_;
  size_t answered_ = 0;
  std::set<uint8_t> agreed_, offered_;
};

}  // namespace kolt
