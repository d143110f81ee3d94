// The run-time's file calls, the ones the program's I/O statements make:
// DOS's services, with a failure turned into the run-time error report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/dos.h"

namespace kolt {

class Machine;

class Files {
 public:
  explicit Files(Machine& m) : m_(m) {}

  // A failure of these three is a failed save: the program's only files are
  // the applications it writes.
  int Create(std::string_view name);  // the handle
  void Write(int handle, const void* data, size_t size);
  void Close(int handle);
  // nullopt when nothing matches (DOS error 2 or 18); any other failure,
  // such as a directory that cannot be read, ends the program.
  std::optional<Dos::DirEntry> FindFirst(std::string_view pattern, uint8_t attrMask);

 private:
  Machine& m_;
};

}  // namespace kolt
