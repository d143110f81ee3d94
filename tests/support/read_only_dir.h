// Makes a directory read-only for this process, root included: permission
// bits stop others, the immutable flag stops root where the file system has
// one. Undone when it goes out of scope, so the directory can be removed.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kolt {

class ReadOnlyDir {
 public:
  explicit ReadOnlyDir(const std::filesystem::path& path) : path_(path) {
    if (geteuid() == 0) {
      immutable_ = std::system(("chattr +i '" + path_.string() + "' 2>/dev/null").c_str()) == 0;
      ok_ = immutable_;
    } else {
      std::filesystem::permissions(path_,
                                   std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
      ok_ = true;
    }
  }
  ~ReadOnlyDir() {
    if (immutable_) std::system(("chattr -i '" + path_.string() + "' 2>/dev/null").c_str());
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
  }
  ReadOnlyDir(const ReadOnlyDir&) = delete;
  ReadOnlyDir& operator=(const ReadOnlyDir&) = delete;

  // False where root has no way to make it read-only.
  bool Ok() const { return ok_; }

 private:
  std::filesystem::path path_;
  bool immutable_ = false;
  bool ok_ = false;
};

}  // namespace kolt
