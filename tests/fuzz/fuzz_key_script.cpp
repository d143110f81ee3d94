// Random key scripts: the parser either gives keys in time order within the
// script's time bound or names the token it refuses; it never hangs or crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "host/core/headless.h"

using namespace kolt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<HeadlessHost::ScriptedKey> keys;
  const std::string error = HeadlessHost::ParseScript(text, keys);
  if (error.empty()) {
    uint64_t last = 0;
    for (const auto& k : keys) {
      if (k.at_us < last || k.at_us > HeadlessHost::kMaxScriptTime_us) std::abort();
      last = k.at_us;
    }
  }
  return 0;
}
