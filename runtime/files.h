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
  // A file that must be new: nullopt when the name exists.
  std::optional<int> CreateNew(std::string_view name);
  void Write(int handle, const void* data, size_t size);
  void Close(int handle);
  // Closing a save, for a caller that can save again: the name taken
  // meanwhile (DOS error 80) or the temporary removed come back; any other
  // failure ends the program.
  DosStatus TryClose(int handle);
  // Ends the program with the report of a save's failure handed back.
  [[noreturn]] void Fail(const DosStatus& s);
  // Reading a file that may not be there or readable: nullopt for either.
  std::optional<int> Open(std::string_view name);
  std::optional<size_t> Read(int handle, void* data, size_t size);
  // nullopt when nothing matches (DOS error 2 or 18); any other failure,
  // such as a directory that cannot be read, ends the program.
  std::optional<Dos::DirEntry> FindFirst(std::string_view pattern, uint8_t attrMask);

 private:
  Machine& m_;
};

}  // namespace kolt
