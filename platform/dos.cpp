#include "platform/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/machine.h"

namespace {

bool SafeNameChar(uint8_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c == ' ' || (c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr);
}

std::string MapPart(std::string_view part, size_t width) {
  std::string out;
  for (const char ch : part.substr(0, width)) {
    auto c = static_cast<uint8_t>(ch);
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 0x20);
    out.push_back(SafeNameChar(c) ? static_cast<char>(c) : '_');
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string Upper(std::string s) {
  for (auto& ch : s)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 0x20);
  return s;
}

mode_t CurrentUmask() {
  const mode_t u = umask(0);
  umask(u);
  return u;
}

}  // namespace

Dos::Dos(Machine& m, std::vector<std::string> args, std::string directory, uint64_t clockSeed,
         uint32_t heapBytes)
    : m_(m),
      args_(std::move(args)),
      dir_(directory.empty() ? "." : std::move(directory)),
      clockSeed_(clockSeed),
      heap_(heapBytes),
      stack_(kStackBytes),
      sp_(kStackBytes - 0x40) {
  if (heapBytes) free_.push_back({0, heapBytes - heapBytes % kHeapGranule});
}

uint32_t Dos::ClockHundredths() const {
  return static_cast<uint32_t>((clockSeed_ + m_.Now_us() / 10000) % 8640000);
}

std::string Dos::HostName83(std::string_view dosName) {
  const size_t dot = dosName.rfind('.');
  const std::string_view base = dot == std::string_view::npos ? dosName : dosName.substr(0, dot);
  std::string name = MapPart(base, 8);
  if (name.empty()) name = "_";  // never a dot file, never empty
  if (dot != std::string_view::npos) {
    const std::string ext = MapPart(dosName.substr(dot + 1), 3);
    if (!ext.empty()) name += "." + ext;
  }
  return name;
}

std::string Dos::HostPath(const std::string& name) const { return dir_ + "/" + name; }

int Dos::ErrorFromErrno(int err, bool writing) {
  switch (err) {
    case ENOENT: return kErrFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG: return kErrPathNotFound;
    case EMFILE:
    case ENFILE: return kErrTooManyFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EEXIST:
    case EISDIR: return kErrAccessDenied;
    case EBADF: return kErrInvalidHandle;
    default: return writing ? kErrDiskWrite : kErrDiskRead;
  }
}

const char* Dos::ErrorText(int code) {
  switch (code) {
    case kErrFileNotFound: return "File not found";
    case kErrPathNotFound: return "Path not found";
    case kErrTooManyFiles: return "Too many open files";
    case kErrAccessDenied: return "File access denied";
    case kErrInvalidHandle: return "Invalid file handle";
    case kErrDiskRead: return "Disk read error";
    case kErrDiskWrite: return "Disk write error";
    default: return "I/O error";
  }
}

uint16_t Dos::Random(uint16_t range) {
  randSeed_ = randSeed_ * 134775813u + 1;
  return static_cast<uint16_t>((uint64_t{randSeed_} * range) >> 32);
}

void Dos::Terminate(int exitCode) { throw ProgramEnd{exitCode, ""}; }

void Dos::RunError(int code, const std::string& reason) {
  std::string line = "Runtime error " + std::to_string(code) + ": " + ErrorText(code);
  if (!reason.empty()) line += " (" + reason + ")";
  throw ProgramEnd{code, line};
}

void Dos::RemoveStaleTemporaries() {
  DIR* d = opendir(dir_.c_str());
  if (!d) return;
  const size_t prefix = std::strlen(kTempPrefix);
  while (dirent* e = readdir(d)) {
    if (std::strncmp(e->d_name, kTempPrefix, prefix) == 0) unlink(HostPath(e->d_name).c_str());
  }
  closedir(d);
}

int Dos::CreateFile(std::string_view name) {
  m_.Spend_us(Machine::kBiosCost_us);
  OpenFile f;
  f.dosName = HostName83(name);
  f.finalPath = HostPath(f.dosName);
  std::string templ = HostPath(kTempPrefix + f.dosName + ".XXXXXX");
  const int fd = mkstemp(templ.data());
  if (fd < 0) {
    const int err = errno;
    RunError(ErrorFromErrno(err, false), "creating " + f.dosName + ": " + std::strerror(err));
  }
  static const mode_t mask = CurrentUmask();
  fchmod(fd, 0666 & ~mask);
  f.fd = fd;
  f.tempPath = templ;
  for (size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].fd < 0) {
      files_[i] = std::move(f);
      return static_cast<int>(i) + 5;
    }
  }
  files_.push_back(std::move(f));
  return static_cast<int>(files_.size()) + 4;
}

void Dos::WriteFile(int handle, const void* data, size_t size) {
  m_.Spend_us(Machine::kBiosCost_us);
  const size_t i = static_cast<size_t>(handle - 5);
  if (handle < 5 || i >= files_.size() || files_[i].fd < 0) RunError(kErrInvalidHandle, "write");
  OpenFile& f = files_[i];
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = write(f.fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : ENOSPC;
      close(f.fd);
      unlink(f.tempPath.c_str());
      f.fd = -1;
      RunError(kErrDiskWrite, "writing " + f.dosName + ": " + std::strerror(err));
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
}

void Dos::CloseFile(int handle) {
  m_.Spend_us(Machine::kBiosCost_us);
  const size_t i = static_cast<size_t>(handle - 5);
  if (handle < 5 || i >= files_.size() || files_[i].fd < 0) RunError(kErrInvalidHandle, "close");
  OpenFile& f = files_[i];
  const int fd = f.fd;
  f.fd = -1;
  int err = 0;
  if (fsync(fd) != 0 && errno != EINVAL) err = errno;
  if (close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err == 0 && rename(f.tempPath.c_str(), f.finalPath.c_str()) != 0) err = errno;
  if (err != 0) {
    unlink(f.tempPath.c_str());
    RunError(ErrorFromErrno(err, true), "saving " + f.dosName + ": " + std::strerror(err));
  }
  m_.host().OnFileSaved(m_, f.finalPath);
}

std::optional<Dos::DirEntry> Dos::FindFirst(std::string_view pattern, uint8_t attrMask) {
  m_.Spend_us(Machine::kBiosCost_us);
  // A pattern without a base names nothing (an alias never given).
  const size_t dot = pattern.rfind('.');
  if ((dot == std::string_view::npos ? pattern.size() : dot) == 0) return std::nullopt;
  const std::string wanted = HostName83(pattern);
  DIR* d = opendir(dir_.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> hits;
  while (dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, wanted.c_str()) == 0) hits.emplace_back(e->d_name);
  }
  closedir(d);
  // The exact spelling first, then the others in a fixed order.
  std::sort(hits.begin(), hits.end(), [&](const std::string& a, const std::string& b) {
    if ((a == wanted) != (b == wanted)) return a == wanted;
    return a < b;
  });
  for (const auto& hit : hits) {
    struct stat st {};
    if (stat(HostPath(hit).c_str(), &st) != 0) continue;
    uint8_t attr = S_ISDIR(st.st_mode) ? 0x10 : 0x20;
    if (!(st.st_mode & S_IWUSR)) attr |= 0x01;
    if ((attr & 0x10) && !(attrMask & 0x10)) continue;
    return DirEntry{Upper(hit), attr};
  }
  return std::nullopt;
}

int32_t Dos::MaxAvail() const {
  uint32_t best = 0;
  for (const auto& b : free_) best = std::max(best, b.size);
  return static_cast<int32_t>(best);
}

uint32_t Dos::FreeBytes() const {
  uint32_t sum = 0;
  for (const auto& b : free_) sum += b.size;
  return sum;
}

uint32_t Dos::GetMem(uint32_t size) {
  const uint32_t need = (size + kHeapGranule - 1) / kHeapGranule * kHeapGranule;
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    if (it->size >= need) {
      const uint32_t addr = it->address;
      it->address += need;
      it->size -= need;
      if (it->size == 0) free_.erase(it);
      return addr;
    }
  }
  RunError(203, "heap overflow");
}

void Dos::FreeMem(uint32_t address, uint32_t size) {
  const uint32_t len = (size + kHeapGranule - 1) / kHeapGranule * kHeapGranule;
  auto it = std::lower_bound(free_.begin(), free_.end(), address,
                             [](const FreeBlock& b, uint32_t a) { return b.address < a; });
  it = free_.insert(it, FreeBlock{address, len});
  if (auto next = it + 1; next != free_.end() && it->address + it->size == next->address) {
    it->size += next->size;
    free_.erase(next);
  }
  if (it != free_.begin()) {
    auto prev = it - 1;
    if (prev->address + prev->size == it->address) {
      prev->size += it->size;
      free_.erase(it);
    }
  }
}

uint32_t Dos::FarPointer(uint32_t address) {
  const uint32_t seg = 0x2000 + address / 16;
  return seg << 16 | (address % 16);
}

uint32_t Dos::LinearAddress(uint32_t farPointer) {
  return ((farPointer >> 16) - 0x2000) * 16 + (farPointer & 0xFFFF);
}
