#include "platform/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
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
#include <limits>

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
         uint32_t heapBytes, SweepSettings sweep)
    : m_(m),
      args_(CommandTailWords(args)),
      dir_(directory.empty() ? "." : std::move(directory)),
      clockSeed_(clockSeed),
      programMemory_(heapBytes),
      stack_(kStackBytes),
      sp_(kStackBytes - 0x40),
      sweep_(std::move(sweep)),
      node_(NodeOf(sweep_.node)) {}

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

namespace {

// An interrupted call is tried again: a signal during a save is no failure of it.
template <class F>
auto Retry(F call) {
  for (;;) {
    const auto r = call();
    if (r >= 0 || errno != EINTR) return r;
  }
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The directory was removed while the program ran (it may still be the
// current one): every name in it is gone.
bool DirectoryGone(int dirFd) {
  struct stat st {};
  return dirFd >= 0 && fstat(dirFd, &st) == 0 && st.st_nlink == 0;
}

uint64_t Fnv1a(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : text) {
    h ^= static_cast<uint8_t>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string FirstLineOf(const char* path) {
  std::string line;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return line;
  char buf[128];
  const ssize_t n = Retry([&] { return read(fd, buf, sizeof buf); });
  close(fd);
  if (n > 0) line.assign(buf, static_cast<size_t>(n));
  line = line.substr(0, line.find('\n'));
  return line;
}

bool IsDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A process of this node's process table that still runs. A zombie writes
// nothing more; it only waits for its parent to notice.
bool ProcessRunning(int64_t pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  const std::string stat = FirstLineOf(("/proc/" + std::to_string(pid) + "/stat").c_str());
  const size_t end = stat.rfind(") ");
  return end == std::string::npos || end + 2 >= stat.size() || (stat[end + 2] != 'Z' && stat[end + 2] != 'X');
}

}  // namespace

std::string Dos::NodeOf(const std::string& setting) {
  std::string identity;
  if (!setting.empty()) {
    identity = "named " + setting;
  } else {
    identity = FirstLineOf("/etc/machine-id");
    if (identity.empty()) identity = FirstLineOf("/var/lib/dbus/machine-id");
    if (identity.empty()) {
      char host[256] = {};
      gethostname(host, sizeof host - 1);
      identity = host;
    }
    // Containers on one machine each number their processes anew.
    char ns[64] = {};
    if (readlink("/proc/self/ns/pid", ns, sizeof ns - 1) > 0) identity += std::string(" ") + ns;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  const uint64_t h = Fnv1a(identity);
  std::string out;
  for (size_t i = 0; i < kNodeDigits; ++i) out.push_back(kHex[(h >> (60 - 4 * i)) & 0xF]);
  return out;
}

std::optional<Dos::TemporaryOwner> Dos::ParseTemporaryName(std::string_view name,
                                                           const std::vector<std::string>& extensions) {
  const std::string_view prefix = kTempPrefix, marker = kTempMarker;
  if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view rest = name.substr(prefix.size());
  // The random part.
  if (rest.size() < kTempSuffix + 1) return std::nullopt;
  for (const char c : rest.substr(rest.size() - kTempSuffix))
    if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
  rest.remove_suffix(kTempSuffix);
  if (rest.back() != '.') return std::nullopt;
  rest.remove_suffix(1);
  // The process: decimal, as the kernel writes it.
  const size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view pid = rest.substr(dot + 1);
  if (!IsDigits(pid) || pid.size() > 10 || pid[0] == '0') return std::nullopt;
  rest = rest.substr(0, dot);
  // The node, after the marker.
  if (rest.size() < marker.size() + kNodeDigits) return std::nullopt;
  const std::string_view node = rest.substr(rest.size() - kNodeDigits);
  for (const char c : node)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  rest.remove_suffix(kNodeDigits);
  if (rest.substr(rest.size() - marker.size()) != marker) return std::nullopt;
  rest.remove_suffix(marker.size());
  // The file it was to become, exactly as HostName83 makes it, of one of the extensions.
  const size_t extDot = rest.rfind('.');
  if (extDot == std::string_view::npos || extDot == 0 || HostName83(rest) != rest) return std::nullopt;
  const std::string_view ext = rest.substr(extDot + 1);
  if (std::find(extensions.begin(), extensions.end(), ext) == extensions.end()) return std::nullopt;
  return TemporaryOwner{std::string(node), std::stoll(std::string(pid))};
}

void Dos::RemoveStaleTemporaries(const std::vector<std::string>& extensions) {
  if (!sweep_.enabled) return;
  const int dirFd = Retry([&] { return open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (dirFd < 0) return;  // nothing to tidy where nothing can be read
  std::vector<std::pair<std::string, TemporaryOwner>> found;
  if (DIR* d = fdopendir(dup(dirFd))) {
    while (dirent* e = readdir(d)) {
      if (auto owner = ParseTemporaryName(e->d_name, extensions)) found.emplace_back(e->d_name, *owner);
    }
    closedir(d);
  }
  const time_t now = time(nullptr);
  for (const auto& temporary : found) {
    const std::string& name = temporary.first;
    const TemporaryOwner& owner = temporary.second;
    const bool ownNode = owner.node == node_;
    // This node's process table says whether the writer runs; another node's
    // cannot be looked up.
    if (ownNode && ProcessRunning(owner.pid)) continue;
    const int fd =
        Retry([&] { return openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) continue;
    struct stat held {
    }, named{};
    bool stale = fstat(fd, &held) == 0 && S_ISREG(held.st_mode);
    // Another node's: only when older than any save takes, and (where locks
    // reach across nodes) not locked. The lock is never waited for.
    if (stale && !ownNode) {
      stale = held.st_mtime <= now - static_cast<time_t>(sweep_.otherNodeAge_s) &&
              !(Retry([&] { return flock(fd, LOCK_EX | LOCK_NB); }) != 0 && errno == EWOULDBLOCK);
    }
    // The name must still be the file looked at.
    if (stale && fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(named, held))
      unlinkat(dirFd, name.c_str(), 0);
    close(fd);
  }
  close(dirFd);
}

DosStatus Dos::FailFile(HostFile& f, int code, std::string detail) {
  if (f.fd >= 0) close(f.fd);
  if (!f.tempName.empty()) unlinkat(f.dirFd, f.tempName.c_str(), 0);
  if (f.dirFd >= 0) close(f.dirFd);
  f = HostFile{};
  return DosStatus{code, std::move(detail)};
}

DosStatus Dos::FailFileErrno(HostFile& f, int err, const std::string& step) {
  const std::string what = step + " " + f.dosName + ": ";
  if (DirectoryGone(f.dirFd)) return FailFile(f, kDosPathNotFound, what + "the directory has been removed");
  return FailFile(f, ErrorFromErrno(err, true), what + std::strerror(err));
}

namespace {

// Every name in the directory that DOS would take for `name`, the exact one
// first, the others in a fixed order.
std::vector<std::string> NamesAlike(int dirFd, const std::string& name) {
  std::vector<std::string> out;
  const int fd = Retry([&] { return openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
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
  std::sort(out.begin(), out.end(), [&](const std::string& a, const std::string& b) {
    if ((a == name) != (b == name)) return a == name;
    return a < b;
  });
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

}  // namespace

std::string Dos::TemporaryName(const std::string& finalName) const {
  return kTempPrefix + finalName + kTempMarker + node_ + "." + std::to_string(getpid()) + "." +
         RandomSuffix();
}

DosStatus Dos::CheckTarget(int dirFd, const HostFile& f) {
  for (const std::string& name : NamesAlike(dirFd, f.finalName)) {
    struct stat st {};
    if (f.exclusive) {
      if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      return DosStatus{kDosFileExists, "creating " + f.dosName + ": the file exists"};
    }
    if (fstatat(dirFd, name.c_str(), &st, 0) != 0) continue;
    const char* why = S_ISDIR(st.st_mode)       ? "a directory has that name"
                      : !(st.st_mode & S_IWUSR) ? "the file is read-only"
                                                : nullptr;
    if (why) return DosStatus{kDosAccessDenied, "creating " + f.dosName + ": " + why};
  }
  return {};
}

DosStatus Dos::OpenNamedTemporary(HostFile& f) {
  int busy = 0;
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string name = TemporaryName(f.finalName);
    const int fd =
        Retry([&] { return openat(f.dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); });
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return FailFileErrno(f, errno, "creating");
    }
    // Never waits: a lock held by someone else is a starting copy looking at
    // the name, so this one is given up at once and a fresh one taken. Where
    // the file system has no locks the name alone, saying whose it is, keeps it.
    if (Retry([&] { return flock(fd, LOCK_EX | LOCK_NB); }) != 0 && errno == EWOULDBLOCK) {
      unlinkat(f.dirFd, name.c_str(), 0);
      close(fd);
      ++busy;
      continue;
    }
    // Someone may have removed it already: then the name is not this file.
    struct stat held {
    }, named{};
    if (fstat(fd, &held) == 0 && fstatat(f.dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(held, named)) {
      f.fd = fd;
      f.tempName = std::move(name);
      return {};
    }
    close(fd);
  }
  return FailFile(f, kDosWriteFault,
                  "creating " + f.dosName + ": no temporary file could be kept (" +
                      std::to_string(kTempAttempts) + " names tried, " + std::to_string(busy) +
                      " locked by others, the rest removed)");
}

int Dos::AddFile(HostFile f) {
  for (size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].fd < 0) {
      files_[i] = std::move(f);
      return static_cast<int>(i) + kFirstFileHandle;
    }
  }
  files_.push_back(std::move(f));
  return static_cast<int>(files_.size()) - 1 + kFirstFileHandle;
}

DosResult<int> Dos::CreateFile(std::string_view name) { return Create(name, false); }
DosResult<int> Dos::CreateNewFile(std::string_view name) { return Create(name, true); }

DosResult<int> Dos::Create(std::string_view name, bool exclusive) {
  m_.Spend_us(Machine::kBiosCost_us);
  DosResult<int> result;
  auto fail = [&](DosStatus s) {
    static_cast<DosStatus&>(result) = std::move(s);
    return result;
  };
  HostFile f;
  f.dosName = HostName83(name);
  f.finalName = f.dosName;
  f.exclusive = exclusive;
  f.dirFd = Retry([&] { return open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
  if (f.dirFd < 0) {
    const int err = errno;
    return fail({ErrorFromErrno(err, true), "creating " + f.dosName + ": " + std::strerror(err)});
  }
  if (DirectoryGone(f.dirFd)) return fail(FailFileErrno(f, ENOENT, "creating"));
  if (DosStatus s = CheckTarget(f.dirFd, f); s.Failed()) {
    FailFile(f, 0, "");
    return fail(std::move(s));
  }
  // An unnamed file needs nothing tidied after a kill; it takes a name only
  // through /proc/self/fd, so without that the named form is used.
  bool named = namedTemporaries_ || access("/proc/self/fd", X_OK) != 0;
  if (!named) {
    const int fd = Retry([&] { return openat(f.dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666); });
    if (fd >= 0) {
      // Nobody can see it yet; held, the lock tells a starting copy on a
      // node that shares locks that the name it takes later is live.
      Retry([&] { return flock(fd, LOCK_EX | LOCK_NB); });
      f.fd = fd;
    } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
      named = true;  // the file system (or kernel) has no unnamed files
    } else {
      return fail(FailFileErrno(f, errno, "creating"));
    }
  }
  if (named) {
    if (DosStatus s = OpenNamedTemporary(f); s.Failed()) return fail(std::move(s));
  }
  result.value = AddFile(std::move(f));
  return result;
}

DosResult<int> Dos::OpenFile(std::string_view name) {
  m_.Spend_us(Machine::kBiosCost_us);
  DosResult<int> result;
  HostFile f;
  f.dosName = HostName83(name);
  f.finalName = f.dosName;
  f.reading = true;
  auto fail = [&](int err) {
    static_cast<DosStatus&>(result) =
        FailFile(f, ErrorFromErrno(err, false), "opening " + f.dosName + ": " + std::strerror(err));
    return result;
  };
  f.dirFd = Retry([&] { return open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
  if (f.dirFd < 0) return fail(errno);
  int err = ENOENT;
  for (const std::string& hit : NamesAlike(f.dirFd, f.finalName)) {
    const int fd =
        Retry([&] { return openat(f.dirFd, hit.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) {
      err = errno;
      if (err == ENOENT) continue;  // gone since the listing
      break;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      err = EISDIR;
      break;
    }
    f.fd = fd;
    close(f.dirFd);
    f.dirFd = -1;
    result.value = AddFile(std::move(f));
    return result;
  }
  return fail(err);
}

DosResult<size_t> Dos::ReadFile(int handle, void* data, size_t size) {
  m_.Spend_us(Machine::kBiosCost_us);
  DosResult<size_t> result;
  const size_t i = static_cast<size_t>(handle - kFirstFileHandle);
  if (handle < kFirstFileHandle || i >= files_.size() || files_[i].fd < 0 || !files_[i].reading) {
    result.error = kDosInvalidHandle;
    result.detail = "read";
    return result;
  }
  const ssize_t n = Retry([&] { return read(files_[i].fd, data, size); });
  if (n < 0) {
    const int err = errno;
    result.error = ErrorFromErrno(err, false);
    result.detail = "reading " + files_[i].dosName + ": " + std::strerror(err);
    return result;
  }
  result.value = static_cast<size_t>(n);
  return result;
}

DosStatus Dos::WriteFile(int handle, const void* data, size_t size) {
  m_.Spend_us(Machine::kBiosCost_us);
  const size_t i = static_cast<size_t>(handle - kFirstFileHandle);
  if (handle < kFirstFileHandle || i >= files_.size() || files_[i].fd < 0)
    return {kDosInvalidHandle, "write"};
  HostFile& f = files_[i];
  if (f.reading) return {kDosAccessDenied, "writing " + f.dosName + ": opened for reading"};
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = write(f.fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return FailFileErrno(f, n < 0 ? errno : ENOSPC, "writing");
    p += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

DosStatus Dos::LinkTemporary(HostFile& f) {
  const std::string self = "/proc/self/fd/" + std::to_string(f.fd);
  for (int attempt = 0;; ++attempt) {
    std::string name = TemporaryName(f.finalName);
    if (Retry([&] { return linkat(AT_FDCWD, self.c_str(), f.dirFd, name.c_str(), AT_SYMLINK_FOLLOW); }) ==
        0) {
      f.tempName = std::move(name);
      return {};
    }
    const int err = errno;
    if (err == EEXIST && attempt < kTempAttempts) continue;
    return FailFileErrno(f, err, "saving");
  }
}

namespace {

// The temporary takes the final name only if that is still free.
int RenameNoReplace(int dirFd, const char* from, const char* to) {
#if defined(RENAME_NOREPLACE) && !defined(__EMSCRIPTEN__)
  if (Retry([&] { return renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE); }) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
#endif
  // A hard link fails on an existing name just as well.
  if (Retry([&] { return linkat(dirFd, from, dirFd, to, 0); }) == 0) {
    unlinkat(dirFd, from, 0);
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return -1;
  // No hard links either: the best this file system allows.
  struct stat st {};
  if (fstatat(dirFd, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  return Retry([&] { return renameat(dirFd, from, dirFd, to); });
}

}  // namespace

DosStatus Dos::TakeName(HostFile& f) {
  auto lost = [&](int err) {
    if (err != ENOENT || DirectoryGone(f.dirFd)) return FailFileErrno(f, err, "saving");
    f.tempName.clear();  // nothing of it is left to remove
    DosStatus s = FailFile(f, kDosPathNotFound, "saving " + f.dosName + ": its temporary file was removed");
    s.temporaryLost = true;
    return s;
  };
  auto taken = [&] { return FailFile(f, kDosFileExists, "saving " + f.dosName + ": the file exists"); };
  if (f.exclusive && f.tempName.empty()) {
    const std::string self = "/proc/self/fd/" + std::to_string(f.fd);
    if (Retry([&] {
          return linkat(AT_FDCWD, self.c_str(), f.dirFd, f.finalName.c_str(), AT_SYMLINK_FOLLOW);
        }) == 0)
      return {};
    return errno == EEXIST ? taken() : FailFileErrno(f, errno, "saving");
  }
  if (f.tempName.empty()) {
    if (DosStatus s = LinkTemporary(f); s.Failed()) return s;
  }
  if (f.exclusive) {
    if (RenameNoReplace(f.dirFd, f.tempName.c_str(), f.finalName.c_str()) != 0)
      return errno == EEXIST ? taken() : lost(errno);
  } else if (Retry([&] { return renameat(f.dirFd, f.tempName.c_str(), f.dirFd, f.finalName.c_str()); }) !=
             0) {
    // Two saves of one name: the last rename wins.
    return lost(errno);
  }
  f.tempName.clear();
  return {};
}

void Dos::RemoveCaseTwins(const HostFile& f) {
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
  HostFile& f = files_[i];
  if (f.reading) {
    close(f.fd);
    f = HostFile{};
    return {};
  }
  if (Retry([&] { return fsync(f.fd); }) != 0 && errno != EINVAL) return FailFileErrno(f, errno, "saving");
  if (DosStatus s = TakeName(f); s.Failed()) return s;
  // A new name replaced nothing, so a twin that appeared meanwhile is someone else's.
  if (!f.exclusive) RemoveCaseTwins(f);
  if (const int d = Retry([&] { return openat(f.dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }); d >= 0) {
    Retry([&] { return fsync(d); });  // the new name on the disk as well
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
