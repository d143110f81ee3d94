// A fresh directory under the system's temporary folder, removed with
// everything in it when the test is done.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace kolt {

// Each object owns one uniquely named directory from construction to destruction, which is why
// copying is disabled: two owners would delete the same tree. The helpers resolve names inside
// that directory.
struct TempDir {
  std::filesystem::path path;

  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "kolt-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs t's writable buffer.
    path = mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    // A directory left read-only would keep its entries from being deleted. Errors go to ec
    // because a destructor must not throw.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string operator/(const std::string& name) const { return (path / name).string(); }

  // Entry names, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string Read(const std::string& name) const { return ReadText(path / name); }

  static std::string ReadText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

}  // namespace kolt
