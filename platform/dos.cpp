#include "platform/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/machine.h"

namespace kolt {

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

// What the program's DOS sees of the command line: the words joined with
// blanks into one command tail, which the run-time library splits again at
// every control character and blank.
std::vector<std::string> CommandTailWords(const std::vector<std::string>& args) {
  std::string tail;
  for (const std::string& a : args) {
    if (!tail.empty()) tail += ' ';
    tail += a;
  }
  std::vector<std::string> words;
  std::string word;
  for (const char ch : tail) {
    if (static_cast<uint8_t>(ch) <= 0x20) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += ch;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace

Dos::Dos(Machine& m, const std::vector<std::string>& args, std::string directory, uint64_t clockSeed,
         uint32_t heapBytes)
    : m_(m),
      args_(CommandTailWords(args)),
      dir_(directory.empty() ? "." : std::move(directory)),
      clockSeed_(clockSeed),
      programMemory_(heapBytes),
      stack_(kStackBytes),
      sp_(kStackBytes - 0x40) {}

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
    // Every file operation here works in the one directory: a missing
    // name along the way is the directory's, DOS's "path not found".
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG: return kDosPathNotFound;
    case EMFILE:
    case ENFILE: return kDosTooManyFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EEXIST:
    case ETXTBSY:
    case EISDIR: return kDosAccessDenied;
    case EBADF: return kDosInvalidHandle;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kDosDiskFull;
    default: return writing ? kDosWriteFault : kDosReadFault;
  }
}

void Dos::Terminate(int exitCode) { throw ProgramEnd{exitCode, ""}; }

bool Dos::IsTemporaryName(std::string_view name) {
  // .kolt-NAME.EXT.XXXXXX, NAME.EXT exactly as HostName83 makes it.
  const size_t prefix = std::strlen(kTempPrefix);
  if (name.size() < prefix + 1 + 1 + kTempSuffix || name.substr(0, prefix) != kTempPrefix) return false;
  const std::string_view suffix = name.substr(name.size() - kTempSuffix);
  if (name[name.size() - kTempSuffix - 1] != '.') return false;
  for (const char c : suffix)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  const std::string_view stored = name.substr(prefix, name.size() - kTempSuffix - 1 - prefix);
  return HostName83(stored) == stored;
}

void Dos::RemoveStaleTemporaries() {
  const int dirFd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;  // nothing to tidy where nothing can be read
  DIR* d = fdopendir(dup(dirFd));
  if (!d) {
    close(dirFd);
    return;
  }
  while (dirent* e = readdir(d)) {
    if (!IsTemporaryName(e->d_name)) continue;
    const int fd = openat(dirFd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {
    }, named{};
    // A live save holds its lock until its temporary has taken the final
    // name; the lock free means its writer is gone. The name must still be
    // the file that was locked: it may have been tidied and reused meanwhile.
    if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(dirFd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      unlinkat(dirFd, e->d_name, 0);
    }
    close(fd);
  }
  closedir(d);
  close(dirFd);
}

DosStatus Dos::FailFile(OpenFile& f, int code, std::string detail) {
  if (f.fd >= 0) close(f.fd);
  if (!f.tempName.empty()) unlinkat(f.dirFd, f.tempName.c_str(), 0);
  if (f.dirFd >= 0) close(f.dirFd);
  f = OpenFile{};
  return DosStatus{code, std::move(detail)};
}

namespace {

// Every name in the directory that DOS would take for `name`, the exact one included.
std::vector<std::string> NamesAlike(int dirFd, const std::string& name) {
  std::vector<std::string> out;
  const int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    out.push_back(name);  // an unreadable directory: at least the exact name
    return out;
  }
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    out.push_back(name);
    return out;
  }
  while (dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, name.c_str()) == 0) out.emplace_back(e->d_name);
  }
  closedir(d);
  return out;
}

std::string RandomSuffix() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint8_t bytes[Dos::kTempSuffix];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    static uint64_t counter = 0;
    uint64_t x = static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull ^ ++counter * 0xBF58476D1CE4E5B9ull ^
                 static_cast<uint64_t>(clock());
    for (auto& b : bytes) {
      b = static_cast<uint8_t>(x);
      x = x >> 8 | x << 56;
    }
  }
  std::string out;
  for (const uint8_t b : bytes) out.push_back(kChars[b % (sizeof kChars - 1)]);
  return out;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

DosStatus Dos::CheckTarget(int dirFd, const OpenFile& f) {
  for (const std::string& name : NamesAlike(dirFd, f.finalName)) {
    struct stat st {};
    if (fstatat(dirFd, name.c_str(), &st, 0) != 0) continue;
    const char* why = S_ISDIR(st.st_mode)       ? "a directory has that name"
                      : !(st.st_mode & S_IWUSR) ? "the file is read-only"
                                                : nullptr;
    if (why) return DosStatus{kDosAccessDenied, "creating " + f.dosName + ": " + why};
  }
  return {};
}

DosStatus Dos::OpenNamedTemporary(OpenFile& f) {
  for (int attempt = 0;; ++attempt) {
    std::string name = kTempPrefix + f.finalName + "." + RandomSuffix();
    const int fd = openat(f.dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      const int err = errno;
      if (err == EEXIST && attempt < 100) continue;
      return FailFile(f, ErrorFromErrno(err, true), "creating " + f.dosName + ": " + std::strerror(err));
    }
    // Between the create and the lock a starting copy may have taken the
    // file for abandoned and removed it: then the name is no longer this file.
    struct stat held {
    }, named{};
    if (flock(fd, LOCK_EX) == 0 && fstat(fd, &held) == 0 &&
        fstatat(f.dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(held, named)) {
      f.fd = fd;
      f.tempName = std::move(name);
      return {};
    }
    close(fd);
    if (attempt >= 100) {
      return FailFile(f, kDosWriteFault, "creating " + f.dosName + ": the temporary file vanished");
    }
  }
}

DosResult<int> Dos::CreateFile(std::string_view name) {
  m_.Spend_us(Machine::kBiosCost_us);
  DosResult<int> result;
  OpenFile f;
  f.dosName = HostName83(name);
  f.finalName = f.dosName;
  f.dirFd = open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (f.dirFd < 0) {
    const int err = errno;
    result.error = ErrorFromErrno(err, true);
    result.detail = "creating " + f.dosName + ": " + std::strerror(err);
    return result;
  }
  if (DosStatus s = CheckTarget(f.dirFd, f); s.Failed()) {
    close(f.dirFd);
    static_cast<DosStatus&>(result) = std::move(s);
    return result;
  }
  // An unnamed file needs nothing tidied after a kill; it takes a name only
  // through /proc/self/fd, so without that the locked named form is used.
  bool named = namedTemporaries_ || access("/proc/self/fd", X_OK) != 0;
  if (!named) {
    const int fd = openat(f.dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      flock(fd, LOCK_EX);  // the name it takes before the rename is held too
      f.fd = fd;
    } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
      named = true;  // the file system (or kernel) has no unnamed files
    } else {
      const int err = errno;
      static_cast<DosStatus&>(result) =
          FailFile(f, ErrorFromErrno(err, true), "creating " + f.dosName + ": " + std::strerror(err));
      return result;
    }
  }
  if (named) {
    if (DosStatus s = OpenNamedTemporary(f); s.Failed()) {
      static_cast<DosStatus&>(result) = std::move(s);
      return result;
    }
  }
  for (size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].fd < 0) {
      files_[i] = std::move(f);
      result.value = static_cast<int>(i) + kFirstFileHandle;
      return result;
    }
  }
  files_.push_back(std::move(f));
  result.value = static_cast<int>(files_.size()) + 4;
  return result;
}

DosStatus Dos::WriteFile(int handle, const void* data, size_t size) {
  m_.Spend_us(Machine::kBiosCost_us);
  const size_t i = static_cast<size_t>(handle - kFirstFileHandle);
  if (handle < kFirstFileHandle || i >= files_.size() || files_[i].fd < 0)
    return {kDosInvalidHandle, "write"};
  OpenFile& f = files_[i];
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = write(f.fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : ENOSPC;
      return FailFile(f, ErrorFromErrno(err, true), "writing " + f.dosName + ": " + std::strerror(err));
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

DosStatus Dos::LinkTemporary(OpenFile& f) {
  const std::string self = "/proc/self/fd/" + std::to_string(f.fd);
  for (int attempt = 0;; ++attempt) {
    std::string name = kTempPrefix + f.finalName + "." + RandomSuffix();
    if (linkat(AT_FDCWD, self.c_str(), f.dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      f.tempName = std::move(name);
      return {};
    }
    const int err = errno;
    if (err == EEXIST && attempt < 100) continue;
    return FailFile(f, ErrorFromErrno(err, true), "saving " + f.dosName + ": " + std::strerror(err));
  }
}

void Dos::RemoveCaseTwins(const OpenFile& f) {
  struct stat mine {};
  if (fstat(f.fd, &mine) != 0) return;
  for (const std::string& name : NamesAlike(f.dirFd, f.finalName)) {
    if (name == f.finalName) continue;
    struct stat st {};
    // On a file system that ignores case the twin is the new file itself.
    if (fstatat(f.dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode) ||
        SameFile(st, mine)) {
      continue;
    }
    unlinkat(f.dirFd, name.c_str(), 0);
  }
}

DosStatus Dos::CloseFile(int handle) {
  m_.Spend_us(Machine::kBiosCost_us);
  const size_t i = static_cast<size_t>(handle - kFirstFileHandle);
  if (handle < kFirstFileHandle || i >= files_.size() || files_[i].fd < 0)
    return {kDosInvalidHandle, "close"};
  OpenFile& f = files_[i];
  if (fsync(f.fd) != 0 && errno != EINVAL) {
    const int err = errno;
    return FailFile(f, ErrorFromErrno(err, true), "saving " + f.dosName + ": " + std::strerror(err));
  }
  if (f.tempName.empty()) {
    if (DosStatus s = LinkTemporary(f); s.Failed()) return s;
  }
  // The lock stays on until the rename is done, so no starting copy takes
  // the temporary for abandoned. Two saves of one name: the last rename wins.
  if (renameat(f.dirFd, f.tempName.c_str(), f.dirFd, f.finalName.c_str()) != 0) {
    const int err = errno;
    return FailFile(f, ErrorFromErrno(err, true), "saving " + f.dosName + ": " + std::strerror(err));
  }
  f.tempName.clear();
  RemoveCaseTwins(f);
  if (const int d = openat(f.dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    fsync(d);  // the new name on the disk as well
    close(d);
  }
  int err = close(f.fd) != 0 && errno != EINTR ? errno : 0;
  f.fd = -1;
  close(f.dirFd);
  f.dirFd = -1;
  if (err != 0) return {ErrorFromErrno(err, true), "saving " + f.dosName + ": " + std::strerror(err)};
  m_.host().OnFileSaved(m_, HostPath(f.finalName));
  return {};
}

DosResult<Dos::DirEntry> Dos::FindFirst(std::string_view pattern, uint8_t attrMask) {
  m_.Spend_us(Machine::kBiosCost_us);
  DosResult<DirEntry> result;
  result.error = kDosNoMoreFiles;
  // A pattern without a base names nothing (an alias never given).
  const size_t dot = pattern.rfind('.');
  if ((dot == std::string_view::npos ? pattern.size() : dot) == 0) return result;
  const std::string wanted = HostName83(pattern);
  // A directory that cannot be read is an error, not an empty one.
  auto fail = [&](int err) {
    result.error = ErrorFromErrno(err, false);
    result.detail = "looking for " + wanted + ": " + std::strerror(err);
    return result;
  };
  DIR* d = opendir(dir_.c_str());
  if (!d) return fail(errno);
  std::vector<std::string> hits;
  for (;;) {
    errno = 0;
    dirent* e = readdir(d);
    if (!e) break;
    if (strcasecmp(e->d_name, wanted.c_str()) == 0) hits.emplace_back(e->d_name);
  }
  const int readErr = errno;
  closedir(d);
  if (readErr != 0) return fail(readErr);
  // The exact spelling first, then the others in a fixed order.
  std::sort(hits.begin(), hits.end(), [&](const std::string& a, const std::string& b) {
    if ((a == wanted) != (b == wanted)) return a == wanted;
    return a < b;
  });
  for (const auto& hit : hits) {
    struct stat st {};
    if (stat(HostPath(hit).c_str(), &st) != 0) {
      if (errno == ENOENT) continue;  // gone since the listing, or a dangling link
      return fail(errno);
    }
    uint8_t attr = S_ISDIR(st.st_mode) ? 0x10 : 0x20;
    if (!(st.st_mode & S_IWUSR)) attr |= 0x01;
    if ((attr & 0x10) && !(attrMask & 0x10)) continue;
    result.error = 0;
    result.value = DirEntry{Upper(hit), attr};
    return result;
  }
  return result;
}

}  // namespace kolt
