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

std::optional<int> Files::CreateNew(std::string_view name) {
  const DosResult<int> r = m_.dos().CreateNewFile(name);
  if (r.error == kDosFileExists) return std::nullopt;
  Check(r, true);
  return r.value;
}

DosStatus Files::TryClose(int handle) {
  DosStatus s = m_.dos().CloseFile(handle);
  if (s.Failed() && s.error != kDosFileExists && !s.temporaryLost) Check(s, true);
  return s;
}

void Files::Fail(const DosStatus& s) { RunError(RunErrorFromDos(s.error), s.detail, true); }

std::optional<int> Files::Open(std::string_view name) {
  const DosResult<int> r = m_.dos().OpenFile(name);
  if (r.Failed()) return std::nullopt;
  return r.value;
}

std::optional<size_t> Files::Read(int handle, void* data, size_t size) {
  const DosResult<size_t> r = m_.dos().ReadFile(handle, data, size);
  if (r.Failed()) return std::nullopt;
  return r.value;
}

std::optional<Dos::DirEntry> Files::FindFirst(std::string_view pattern, uint8_t attrMask) {
  DosResult<Dos::DirEntry> r = m_.dos().FindFirst(pattern, attrMask);
  if (r.error == kDosFileNotFound || r.error == kDosNoMoreFiles) return std::nullopt;
  Check(r);
  return std::move(r.value);
}

}  // namespace kolt
