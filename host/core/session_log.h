// The sysop's record of each session: one line when it starts and one when it
// ends, to syslog (the journal under systemd), to standard error, or nowhere.
// Everything a caller or a board typed is escaped before it reaches the log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kolt {

struct LogTarget {
  enum class Kind : uint8_t { kOff, kSyslog, kStderr };
  Kind kind = Kind::kOff;
  std::string socket = "/dev/log";  // syslog's socket
};

// KOLT_LOG: syslog, syslog:SOCKET (a Unix datagram socket that takes syslog
// lines), stderr or off; empty: syslog for hosts with a caller on a
// connection, off elsewhere. Throws std::runtime_error for other values.
LogTarget ParseLogTarget(const std::string& setting, bool callerOnAConnection);

// `text` as one printable ASCII word in double quotes: quotes, backslashes,
// control and non-ASCII bytes as \xHH, so a log line stays one line and says
// exactly what came.
std::string LogQuoted(std::string_view text);

// What a session did, as the host and the program tell it.
struct SessionFacts {
  std::vector<std::string> roles;  // as the form titles them, in the order chosen
  struct Saved {
    std::string name;
    int64_t size = -1;
  };
  std::vector<Saved> saved;
};

class SessionLog {
 public:
  explicit SessionLog(LogTarget target);
  ~SessionLog();
  SessionLog(const SessionLog&) = delete;
  SessionLog& operator=(const SessionLog&) = delete;

  // One line; `error` gives it syslog's error priority.
  void Line(const std::string& text, bool error = false);
  LogTarget::Kind Target() const { return target_.kind; }

 private:
  LogTarget target_;
  int fd_ = -1;
};

// The end line's account of the files: saved="NAME" size=N for each, or
// saved=none and why none was.
std::string SavedAccount(const SessionFacts& facts, bool saveFailed);

}  // namespace kolt
