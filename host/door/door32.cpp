#include "host/door/door32.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

namespace kolt {

namespace {

const char* const kFieldNames[] = {
    "comm type",  "comm handle", "baud rate",    "BBS name",  "user record", "real name",
    "user alias", "security",    "minutes left", "emulation", "node",
};

std::string Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// A decimal number without sign, at most `max`.
bool Number(std::string_view line, uint64_t max, uint64_t& out) {
  const std::string s = Trimmed(line);
  if (s.empty() || s.size() > 10) return false;
  uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > max) return false;
  out = v;
  return true;
}

// Names may hold CP437 letters but no control bytes.
bool Text(std::string_view line, std::string& out) {
  const std::string s = Trimmed(line);
  if (s.size() > Door32::kMaxText) return false;
  for (const char c : s) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x20 || b == 0x7F) return false;
  }
  out = s;
  return true;
}

}  // namespace

std::string ParseDoor32(std::string_view text, Door32& out) {
  if (text.size() > Door32::kMaxBytes) return "too large for a drop file";
  std::vector<std::string_view> lines;
  while (!text.empty() && lines.size() < 11) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  if (lines.size() < 11) return "has " + std::to_string(lines.size()) + " lines, not 11";
  Door32 d;
  constexpr uint64_t kU32 = std::numeric_limits<uint32_t>::max();
  constexpr uint64_t kInt = std::numeric_limits<int>::max();
  constexpr uint64_t kNoHandle = kInt + 1;
  uint64_t v[11] = {};
  const uint64_t limits[11] = {2, kInt, kU32, 0, kU32, 0, 0, kU32, kU32, 4, kU32};
  for (size_t i = 0; i < 11; ++i) {
    const std::string where = "line " + std::to_string(i + 1) + " (" + kFieldNames[i] + ")";
    const bool isText = i == 3 || i == 5 || i == 6;
    bool ok;
    if (isText) {
      ok = Text(lines[i], i == 3 ? d.bbs : i == 5 ? d.realName : d.alias);
    } else if (i == 1 && Trimmed(lines[i]) == "-1") {
      ok = true;  // no handle: the board's connection is standard input and output
      v[i] = kNoHandle;
    } else {
      ok = Number(lines[i], limits[i], v[i]);
    }
    if (!ok) {
      if (isText)
        return where + " is longer than " + std::to_string(Door32::kMaxText) + " or holds control bytes";
      return where + " is not a number from " + (i == 1 ? "-1" : "0") + " to " + std::to_string(limits[i]);
    }
  }
  d.comm = static_cast<Door32::Comm>(v[0]);
  d.handle = v[1] == kNoHandle ? Door32::kStandardIo : static_cast<int>(v[1]);
  d.baud = static_cast<uint32_t>(v[2]);
  d.userRecord = static_cast<uint32_t>(v[4]);
  d.security = static_cast<uint32_t>(v[7]);
  d.minutesLeft = static_cast<uint32_t>(v[8]);
  d.emulation = static_cast<Door32::Emulation>(v[9]);
  d.node = static_cast<uint32_t>(v[10]);
  out = d;
  return "";
}

std::string ReadDoor32(const std::string& path, Door32& out) {
  // Non-blocking, so a FIFO in its place cannot hold the door up.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::string("cannot open it: ") + std::strerror(errno);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return "is not a regular file";
  }
  std::string text;
  char buf[1024];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close(fd);
      return std::string("cannot read it: ") + std::strerror(err);
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > Door32::kMaxBytes) break;
  }
  close(fd);
  return ParseDoor32(text, out);
}

std::string CheckCommHandle(const Door32& d) {
  if (d.comm == Door32::Comm::kLocal || d.handle == Door32::kStandardIo) return "";
  const std::string what = "the comm handle " + std::to_string(d.handle);
  const int flags = fcntl(d.handle, F_GETFL);
  if (flags < 0) return what + " is not an open file descriptor";
  struct stat st {};
  if (fstat(d.handle, &st) != 0) return what + " cannot be examined: " + std::strerror(errno);
  if (S_ISSOCK(st.st_mode)) {
    int type = 0;
    socklen_t len = sizeof type;
    if (getsockopt(d.handle, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
      return what + " is not a stream socket";
    return "";
  }
  if (d.comm == Door32::Comm::kTelnet) return what + " is not a socket, as a telnet connection is";
  if (!S_ISCHR(st.st_mode) || !isatty(d.handle)) return what + " is neither a socket nor a terminal line";
  if ((flags & O_ACCMODE) != O_RDWR) return what + " is not open for reading and writing";
  return "";
}

}  // namespace kolt
