/*
 * Turns a setting into a log destination and writes single lines there, with helpers that quote
 * outside text and list what was saved. ParseLogTarget picks the LogTarget that SessionLog takes
 * over; for syslog the constructor connects a datagram socket once, and Line sends through it
 * until the destructor closes it. A failed connection raises no error, and lines are then dropped.
 * Line adds no escaping of its own: text from outside must go through LogQuoted first, as
 * SavedAccount does with file names.
 */
#include "host/core/session_log.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace kolt {

namespace {

// syslog's facility for system daemons, and its priorities.
constexpr int kFacilityDaemon = 3 << 3;
constexpr int kPriorityInfo = 6, kPriorityError = 3;

}  // namespace

LogTarget ParseLogTarget(const std::string& setting, bool callerOnAConnection) {
  LogTarget t;
  if (setting.empty()) {
    t.kind = callerOnAConnection ? LogTarget::Kind::kSyslog : LogTarget::Kind::kOff;
  } else if (setting == "off") {
    t.kind = LogTarget::Kind::kOff;
  } else if (setting == "stderr") {
    t.kind = LogTarget::Kind::kStderr;
  } else if (setting == "syslog") {
    t.kind = LogTarget::Kind::kSyslog;
  } else if (setting.rfind("syslog:", 0) == 0 && setting.size() > 7 && setting[7] == '/' &&
             setting.size() - 7 < sizeof(sockaddr_un::sun_path)) {
    t.kind = LogTarget::Kind::kSyslog;
    // The path must start with a slash and be shorter than sun_path, so a zero byte is left to end
    // it when the constructor copies it.
    t.socket = setting.substr(7);
  } else {
    throw std::runtime_error("KOLT_LOG must be syslog, syslog:/PATH/OF/SOCKET, stderr or off");
  }
  return t;
}

std::string LogQuoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Unsigned, because a plain char may be negative: byte 0xE9 would then print as FFFFFFE9 and
    // be cut off by the buffer.
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x20 || b >= 0x7F || c == '"' || c == '\\') {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

SessionLog::SessionLog(LogTarget target) : target_(std::move(target)) {
  if (target_.kind != LogTarget::Kind::kSyslog) return;
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, target_.socket.data(), target_.socket.size());
  // A busy log waits a little for room; the caller's session never waits long.
  timeval timeout{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

SessionLog::~SessionLog() {
  if (fd_ >= 0) close(fd_);
}

void SessionLog::Line(const std::string& text, bool error) {
  switch (target_.kind) {
    case LogTarget::Kind::kOff: return;
    case LogTarget::Kind::kStderr:
      std::fprintf(stderr, "kolt-apply: %s\n", text.c_str());
      std::fflush(stderr);
      return;
    case LogTarget::Kind::kSyslog: break;
  }
  if (fd_ < 0) return;  // no syslog on this machine: nothing to tell
  // The local form of a syslog line: <priority>timestamp tag[pid]: message
  char stamp[32] = "";
  const time_t now = time(nullptr);
  tm local{};
  if (localtime_r(&now, &local) != nullptr) strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
  // Facility and severity share one number: 24 | 6 gives 30 for information, 24 | 3 gives 27 for
  // an error.
  const int priority = kFacilityDaemon | (error ? kPriorityError : kPriorityInfo);
  const std::string line =
      "<" + std::to_string(priority) + ">" + stamp + " kolt-apply[" + std::to_string(getpid()) + "]: " + text;
  // Only an interrupted send is repeated. A log still full after the one-second timeout loses this
  // line.
  while (send(fd_, line.data(), line.size(), MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

std::string SavedAccount(const SessionFacts& facts, bool saveFailed) {
  std::string out;
  for (const SessionFacts::Saved& s : facts.saved) {
    if (!out.empty()) out += ' ';
    out += "saved=" + LogQuoted(s.name) + " size=" + std::to_string(s.size);
  }
  // Files saved before the failure stay listed, and the failure follows them.
  if (saveFailed) return out + (out.empty() ? "" : " ") + "saved=none why=\"the save failed\"";
  if (!out.empty()) return out;
  if (facts.roles.empty()) return "saved=none why=\"no role chosen\"";
  return "saved=none why=\"not confirmed\"";
}

}  // namespace kolt
