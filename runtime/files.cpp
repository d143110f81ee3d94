#include "runtime/files.h"

#include "platform/machine.h"
#include "runtime/run_error.h"

namespace kolt {

namespace {

void Check(const DosStatus& s, bool saving = false) {
  if (s.Failed()) RunError(RunErrorFromDos(s.error), s.detail, saving);
}

}  // namespace

int Files::Create(std::string_view name) {
  const DosResult<int> r = m_.dos().CreateFile(name);
  Check(r, true);
  return r.value;
}

void Files::Write(int handle, const void* data, size_t size) {
  Check(m_.dos().WriteFile(handle, data, size), true);
}

void Files::Close(int handle) { Check(m_.dos().CloseFile(handle), true); }

std::optional<Dos::DirEntry> Files::FindFirst(std::string_view pattern, uint8_t attrMask) {
  DosResult<Dos::DirEntry> r = m_.dos().FindFirst(pattern, attrMask);
  if (r.error == kDosFileNotFound || r.error == kDosNoMoreFiles) return std::nullopt;
  Check(r);
  return std::move(r.value);
}

}  // namespace kolt
