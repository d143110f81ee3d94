// The headless host: no I/O, the virtual clock, keys from a script.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/display_latch.h"
#include "host/core/host.h"
#include "platform/keyboard.h"

namespace kolt {

class HeadlessHost : public Host {
 public:
  static constexpr uint64_t kKeyGap_us = 100000;
  static constexpr uint64_t kTailAfterLastKey_us = 5000000;

  struct ScriptedKey {
    uint64_t at_us;
    KeyPair key;
    bool isBreak = false;
  };

  // Bounds that keep a script from hanging a run or eating memory.
  static constexpr size_t kMaxScriptBytes = size_t{4} << 20;
  static constexpr uint64_t kMaxScriptTime_us = 3600ull * 1000000;  // every key within an hour

  // Script syntax: key names, "quoted text" (\" and \\ escape), +N (N more ms),
  // # comments to the end of the line.
  // Returns an error message naming the token, empty on success.
  static std::string ParseScript(std::string_view text, std::vector<ScriptedKey>& out);
  // The whole file, a regular one of at most kMaxScriptBytes; returns why
  // not, empty on success.
  static std::string ReadScript(const std::string& path, std::string& text);
  // KOLT_PAGE: true for "attr" (the attribute rows too), false for "text" or
  // nothing; anything else throws std::runtime_error naming the values.
  static bool PageWithAttributes(const std::string& setting);

  void AddKey(uint64_t at_us, KeyPair key) { keys_.push_back({at_us, key, false}); }
  void AddBreak(uint64_t at_us) { keys_.push_back({at_us, {}, true}); }
  void SetKeys(std::vector<ScriptedKey> keys) { keys_ = std::move(keys); }
  // Input ends this long after the last key was due (the same as a closed terminal).
  void SetTail_us(uint64_t tail) { tail_us_ = tail; }
  void SetPrintPage(bool print, bool withAttributes) {
    printPage_ = print;
    printAttributes_ = withAttributes;
  }

  void OnFrame(Machine& m, uint64_t frame) override;
  bool InputClosed() const override;
  void Finish(Machine& m, const ProgramEnd& end) override;
  bool VirtualClock() const override { return true; }

  // One record per displayed frame whose origin differs from the frame before.
  struct OriginRecord {
    uint64_t frame;
    uint16_t startAddress;
    uint8_t presetRowScan;
    uint8_t pelPanning;
  };
  const std::vector<OriginRecord>& Origins() const { return origins_; }
  uint64_t FramesSeen() const { return framesSeen_; }

 private:
  std::vector<ScriptedKey> keys_;
  size_t next_ = 0;
  uint64_t tail_us_ = kTailAfterLastKey_us;
  uint64_t now_us_ = 0;
  bool printPage_ = false, printAttributes_ = false;
  std::vector<OriginRecord> origins_;
  VgaView view_;
  DisplayLatch latch_;
  uint64_t framesSeen_ = 0;
};

}  // namespace kolt
