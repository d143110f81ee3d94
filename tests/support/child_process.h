// Facts about the test's own build and about a child it started.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

namespace kolt {

// Under ASan, memory figures mean nothing (shadow memory) and injected write
// errors meet the sanitizer's own writes.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// The child's peak resident memory so far (VmHWM), -1 when it is gone.
inline long PeakMemory_kB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace kolt
