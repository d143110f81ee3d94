// Random score text: the compiler either makes a module of the size its
// pattern count gives, or reports errors with file and line; never both.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/scorec/score_compiler.h"

using namespace kolt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const scorec::Compiled c = scorec::CompileScore(text, "fuzz.score");
  if (c.errors.empty()) {
    if (c.module.size() != scorec::ModuleSize(static_cast<size_t>(c.patterns))) std::abort();
  } else {
    if (!c.module.empty()) std::abort();
    for (const auto& e : c.errors)
      if (e.rfind("fuzz.score:", 0) != 0) std::abort();
  }
  return 0;
}
