// HSC-tracker modules as files: reading one with the checks a musician needs
// to hear about, and what one pass through it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kolt::play {

struct Module {
  std::string name;  // for messages: the file, or the embedded tune's name
  std::vector<uint8_t> bytes;
};

struct LoadResult {
  bool ok = false;
  Module module;
  std::string error;    // one line: why the file is no module
  std::string warning;  // one line, or empty: it is cut short
};

// A file of at least the instruments and order list and at most 50 patterns.
LoadResult LoadModuleFile(const std::string& path);
LoadResult CheckModule(Module module);
// "intro", "menu", "alternate": the program's own tunes.
bool EmbeddedTune(const std::string& name, Module& out);

struct ModuleInfo {
  size_t wholePatterns = 0;     // patterns the file holds completely
  std::vector<uint8_t> orders;  // the order list entries, up to its end
  int passOrders = 0;           // orders played before play goes back
  uint64_t passRows = 0;
  uint64_t passTicks = 0;
  int loopOrder = -1;  // where play goes back to, -1 when it stops instead
  bool truncated = false;
  std::string truncation;             // where it is cut short
  std::vector<int> instrumentsInUse;  // 0-127, in order
};

// One pass through the tune by the player itself, silently.
ModuleInfo InspectModule(const std::vector<uint8_t>& bytes);

}  // namespace kolt::play
