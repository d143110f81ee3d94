// How the build tools write what they make: beside the target, then renamed
// over it, so an interrupted build never leaves half a file that looks up to date.
#pragma once

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace kolt {

inline bool WriteBuildOutput(const char* tool, const std::string& path, const std::string& bytes) {
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
      std::cerr << tool << ": cannot write " << temp << "\n";
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::cerr << tool << ": cannot rename " << temp << " to " << path << ": " << ec.message() << "\n";
    std::filesystem::remove(temp, ec);
    return false;
  }
  return true;
}

}  // namespace kolt
