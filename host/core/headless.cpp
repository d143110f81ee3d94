#include "host/core/headless.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "host/core/bios_keys.h"

namespace kolt {

std::string HeadlessHost::ParseScript(std::string_view text, std::vector<ScriptedKey>& out) {
  uint64_t t = 0, extra = 0;
  bool first = true;
  auto push = [&](KeyPair k, bool brk) {
    t = first ? extra : t + kKeyGap_us + extra;
    first = false;
    extra = 0;
    out.push_back({t, k, brk});
  };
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
      ++i;
      bool closed = false;
      while (i < text.size()) {
        char ch = text[i++];
        if (ch == '"') {
          closed = true;
          break;
        }
        if (ch == '\\' && i < text.size()) ch = text[i++];
        const auto b = static_cast<uint8_t>(ch);
        push(BiosKeyForChar(b), false);
      }
      if (!closed) return "unterminated quoted text";
      continue;
    }
    size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != '\n' && text[j] != '\r') ++j;
    const std::string_view word = text.substr(i, j - i);
    i = j;
    if (word[0] == '+') {
      char* end = nullptr;
      const std::string digits(word.substr(1));
      const unsigned long long ms = std::strtoull(digits.c_str(), &end, 10);
      if (digits.empty() || *end != '\0') return "bad delay '" + std::string(word) + "'";
      extra += ms * 1000;
      continue;
    }
    bool isBreak = false;
    const auto key = BiosKeyForName(word, &isBreak);
    if (isBreak) {
      push({}, true);
    } else if (key) {
      push(*key, false);
    } else {
      return "unknown key '" + std::string(word) + "'";
    }
  }
  return "";
}

void HeadlessHost::OnFrame(Machine& m, uint64_t frame) {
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
  // The start address changes during a frame and row scan and panning in the
  // following retrace (as SetScrollOrigin does), so a frame shows the start
  // latched at its own beginning with the other two as they are at its end.
  const uint16_t start = m.crtc().StartAddress();
  const OriginRecord shown{frame - 1, originPrimed_ ? latchedStart_ : start, m.crtc().PresetRowScan(),
                           m.attr().PelPanning()};
  latchedStart_ = start;
  originPrimed_ = true;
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
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

std::unique_ptr<Host> MakeHeadlessHostFromEnv() {
  auto host = std::make_unique<HeadlessHost>();
  if (const char* path = std::getenv("KOLT_KEYS"); path && *path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read KOLT_KEYS file ") + path);
    std::stringstream ss;
    ss << in.rdbuf();
    std::vector<HeadlessHost::ScriptedKey> keys;
    const std::string err = HeadlessHost::ParseScript(ss.str(), keys);
    if (!err.empty()) throw std::runtime_error(std::string(path) + ": " + err);
    host->SetKeys(std::move(keys));
  }
  const char* page = std::getenv("KOLT_PAGE");
  host->SetPrintPage(true, page && std::string(page) == "attr");
  return host;
}

}  // namespace kolt
