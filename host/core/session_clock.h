// A door's session: the time the board gives the caller, and how long the
// door waits without a key. When either runs out the host shows the caller one
// line and then ends as if the caller had hung up. Every door host asks this.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kolt {

struct SessionLimits {
  // The minutes the board left the caller; none: as long as the caller likes.
  std::optional<uint64_t> session_us;
  // Without a key for this long the door closes; none: never.
  std::optional<uint64_t> idle_us;

  // What a board's caller gets: the minutes it left, and ten without a key.
  static constexpr uint64_t kDoorIdle_us = 10ull * 60 * 1000000;
  static SessionLimits Door(uint64_t minutesLeft) { return {minutesLeft * 60 * 1000000, kDoorIdle_us}; }
};

class SessionClock {
 public:
  explicit SessionClock(SessionLimits limits = {}) : limits_(limits) {}

  void Start(int64_t now_us) { start_us_ = lastKey_us_ = now_us; }
  void KeyTyped(int64_t now_us) { lastKey_us_ = now_us; }

  // Empty while the session goes on; once it is over, the line for the
  // caller, and then empty again.
  std::string Check(int64_t now_us) {
    if (over_) return {};
    if (limits_.session_us && now_us - start_us_ >= static_cast<int64_t>(*limits_.session_us)) {
      over_ = true;
      why_ = "time up";
      return "Your time on the board is up: the door closes.";
    }
    if (limits_.idle_us && now_us - lastKey_us_ >= static_cast<int64_t>(*limits_.idle_us)) {
      over_ = true;
      why_ = "idle";
      const uint64_t idle_s = *limits_.idle_us / 1000000;
      return "No key for " +
             (idle_s >= 60 ? std::to_string(idle_s / 60) + " minutes" : std::to_string(idle_s) + " seconds") +
             ": the door closes.";
    }
    return {};
  }
  [[nodiscard]] bool Over() const { return over_; }
  // Once over: "time up" or "idle", for the log.
  [[nodiscard]] const char* Why() const { return why_; }

 private:
  SessionLimits limits_;
  int64_t start_us_ = 0, lastKey_us_ = 0;
  bool over_ = false;
  const char* why_ = "";
};

}  // namespace kolt
