#include "host/core/headless.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "host/core/bios_keys.h"
#include "host/core/end_signal.h"

namespace kolt {

namespace {

// A token as an error message shows it: no raw control bytes, a readable length.
std::string Shown(std::string_view token) {
  constexpr size_t kShown = 32;
  std::string out;
  for (const char ch : token.substr(0, kShown)) {
    const auto c = static_cast<uint8_t>(ch);
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '\'') {
      out.push_back(ch);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  if (token.size() > kShown) out += "...";
  return "'" + out + "'";
}

}  // namespace

std::string HeadlessHost::ParseScript(std::string_view text, std::vector<ScriptedKey>& out) {
  uint64_t t = 0, extra = 0;
  bool first = true;
  std::string_view token;
  // A script cannot make a run go on for ever: every key comes within kMaxScriptTime_us.
  auto push = [&](KeyPair k, bool brk) {
    t = first ? extra : t + kKeyGap_us + extra;
    first = false;
    extra = 0;
    if (t > kMaxScriptTime_us) return false;
    out.push_back({t, k, brk});
    return true;
  };
  const std::string tooLong = " would come after more than an hour";
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '#') {  // a comment runs to the end of the line
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (c == '"') {
      const size_t begin = i++;
      bool closed = false, late = false;
      while (i < text.size()) {
        char ch = text[i++];
        if (ch == '"') {
          closed = true;
          break;
        }
        if (ch == '\\' && i < text.size()) ch = text[i++];
        const auto b = static_cast<uint8_t>(ch);
        if (!late && !push(BiosKeyForChar(b), false)) late = true;
      }
      if (!closed) return "unterminated quoted text";
      if (late) return "the keys of " + Shown(text.substr(begin, i - begin)) + tooLong;
      continue;
    }
    size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != '\n' && text[j] != '\r') ++j;
    token = text.substr(i, j - i);
    i = j;
    if (token[0] == '+') {
      // Digits only (no sign), at most an hour.
      const std::string_view digits = token.substr(1);
      uint64_t ms = 0;
      bool ok = !digits.empty();
      for (const char d : digits) {
        if (d < '0' || d > '9' || ms > kMaxScriptTime_us / 1000) {
          ok = false;
          break;
        }
        ms = ms * 10 + static_cast<uint64_t>(d - '0');
      }
      if (!ok || ms * 1000 > kMaxScriptTime_us) {
        return "bad delay " + Shown(token) + " (whole milliseconds from 0 to 3600000)";
      }
      extra += ms * 1000;
      if (extra > kMaxScriptTime_us) return "the key after " + Shown(token) + tooLong;
      continue;
    }
    bool isBreak = false;
    const auto key = BiosKeyForName(token, &isBreak);
    if (!isBreak && !key) return "unknown key " + Shown(token);
    if (!push(key.value_or(KeyPair{}), isBreak)) return "the key " + Shown(token) + tooLong;
  }
  return "";
}

std::string HeadlessHost::ReadScript(const std::string& path, std::string& text) {
  // Non-blocking, so a FIFO with nobody writing cannot hold the run up.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::strerror(errno);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const bool dir = S_ISDIR(st.st_mode);
    close(fd);
    return dir ? std::strerror(EISDIR) : "not a regular file";
  }
  text.clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close(fd);
      return std::strerror(err);
    }
    if (n == 0) break;
    if (text.size() + static_cast<size_t>(n) > kMaxScriptBytes) {
      close(fd);
      return "larger than " + std::to_string(kMaxScriptBytes >> 20) + " MiB";
    }
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return "";
}

void HeadlessHost::OnFrame(Machine& m, uint64_t frame) {
  end_signal::EndIfAsked();
  now_us_ = m.Now_us();
  ++framesSeen_;
  while (next_ < keys_.size() && keys_[next_].at_us <= now_us_) {
    const ScriptedKey& k = keys_[next_++];
    if (k.isBreak) {
      m.PressBreak();
    } else {
      m.PressKey(k.key);
    }
  }
  // What the frame that has just ended showed, as any display would.
  m.FillView(view_);
  const VgaView& v = latch_.Push(view_);
  const OriginRecord shown{frame - 1, v.startAddress, v.presetRowScan, v.pelPanning};
  if (origins_.empty() || origins_.back().startAddress != shown.startAddress ||
      origins_.back().presetRowScan != shown.presetRowScan ||
      origins_.back().pelPanning != shown.pelPanning) {
    origins_.push_back(shown);
  }
}

bool HeadlessHost::InputClosed() const {
  if (next_ < keys_.size()) return false;
  const uint64_t last = keys_.empty() ? 0 : keys_.back().at_us;
  return now_us_ >= last + tail_us_;
}

void HeadlessHost::Finish(Machine& m, const ProgramEnd&) {
  if (!printPage_) return;
  std::string out = m.dos().StandardOutput() + PageText(m);
  if (printAttributes_) out += PageAttributes(m);
  // The page is the run's result: one lost to a full disk or an I/O error is a failed write.
  errno = 0;
  const bool written = std::fwrite(out.data(), 1, out.size(), stdout) == out.size();
  if (std::fflush(stdout) != 0 || !written || std::ferror(stdout)) {
    const int err = errno;
    FailFinish(std::string("cannot write the page to standard output: ") +
               (err != 0 ? std::strerror(err) : "write error"));
  }
}

bool HeadlessHost::PageWithAttributes(const std::string& setting) {
  if (setting.empty() || setting == "text") return false;
  if (setting == "attr") return true;
  throw std::runtime_error("KOLT_PAGE must be text or attr");
}

std::unique_ptr<Host> MakeHeadlessHostFromEnv() {
  auto host = std::make_unique<HeadlessHost>();
  if (const char* path = std::getenv("KOLT_KEYS"); path && *path) {
    std::string text;
    if (const std::string why = HeadlessHost::ReadScript(path, text); !why.empty()) {
      throw std::runtime_error(std::string("cannot read KOLT_KEYS file ") + path + ": " + why);
    }
    std::vector<HeadlessHost::ScriptedKey> keys;
    const std::string err = HeadlessHost::ParseScript(text, keys);
    if (!err.empty()) throw std::runtime_error(std::string(path) + ": " + err);
    host->SetKeys(std::move(keys));
  }
  const char* page = std::getenv("KOLT_PAGE");
  host->SetPrintPage(true, HeadlessHost::PageWithAttributes(page ? page : ""));
  return host;
}

}  // namespace kolt
