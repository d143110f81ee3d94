// The DOS services the program uses: files in one directory under the 8.3
// naming rule, find-first, the command line, the clock, the end of the
// program, the memory left to the program and its stack, which the start-up
// scrub clears. A service that fails says so to its caller, as int 21h does
// with the carry flag and an error code; the run-time decides what follows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolt {

class Machine;

// DOS error codes, as a failed service returns one in AX.
enum DosError : int {
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyFiles = 4,
  kDosAccessDenied = 5,
  kDosInvalidHandle = 6,
  kDosNoMoreFiles = 18,
  kDosWriteFault = 29,
  kDosReadFault = 30,
  kDosDiskFull = 39,
  kDosFileExists = 80,
};

// The carry flag and AX of a service: error 0 is success. On failure
// `detail` names the step and the host's reason, which the run-time's
// report shows.
struct DosStatus {
  int error = 0;
  std::string detail;
  // Closing a save: its temporary was gone before it took its name (someone
  // removed it). Nothing was saved; the data can simply be written again.
  bool temporaryLost = false;
  bool Failed() const { return error != 0; }
};

// A service that hands back a value on success (a handle, a directory entry).
template <class T>
struct DosResult : DosStatus {
  T value{};
};

// What a start does with temporaries that saves left behind.
struct SweepSettings {
  bool enabled = true;
  // Another node's temporary is removed only when it is older than this:
  // its process cannot be looked up from here.
  uint32_t otherNodeAge_s = 3600;
  // The node's name; empty: from the machine id and the process-id
  // namespace, so nodes whose process ids mean different things differ.
  std::string node;
};

class Dos {
 public:
  static constexpr uint16_t kStackBytes = 16384;
  // A temporary is `.kolt-NAME.EXT.~save~NODE.PID.XXXXXX`: the file it
  // becomes, the program's marker, the node (16 hex digits) and process that
  // write it, six random letters or digits.
  static constexpr const char* kTempPrefix = ".kolt-";
  static constexpr const char* kTempMarker = ".~save~";
  static constexpr size_t kTempSuffix = 6;
  static constexpr size_t kNodeDigits = 16;
  // Handles 0-4 are DOS's standard devices; files opened by the program come after.
  static constexpr int kFirstFileHandle = 5;
  // Fresh names a save tries for its temporary before it gives up.
  static constexpr int kTempAttempts = 8;

  Dos(Machine& m, const std::vector<std::string>& args, std::string directory, uint64_t clockSeed,
      uint32_t heapBytes, SweepSettings sweep = SweepSettings());

  // Command line: words 1..ArgCount(), as the program's run-time splits the
  // command tail (blank-joined arguments) at every character up to 20h.
  int ArgCount() const { return static_cast<int>(args_.size()); }
  const std::string& Arg(int i) const { return args_.at(static_cast<size_t>(i - 1)); }

  // Time of day in 1/100 s, the DOS clock (int 21h AH=2Ch), following the model clock.
  uint32_t ClockHundredths() const;

  // Files. A created
  // file is written unnamed (or, where the file system cannot, under a locked
  // temporary name) and only takes its name when it is closed, so a failure or
  // a kill never leaves half a file in place of a whole one, and copies of the
  // program saving into one directory never disturb each other. The name is
  // the file as DOS sees it: an existing read-only file of that name refuses
  // the save, and names differing only in case are one file.
  DosResult<int> CreateFile(std::string_view name);  // the handle
  // As DOS's "create new file": error 80 when the name exists, at the create
  // or, because the file takes its name only at the close, then; two copies
  // racing for one free name never both get it.
  DosResult<int> CreateNewFile(std::string_view name);
  DosStatus WriteFile(int handle, const void* data, size_t size);
  DosStatus CloseFile(int handle);
  // Reading an existing file (exactly that name first, else a case twin);
  // links are not followed. ReadFile gives 0 bytes at the end.
  DosResult<int> OpenFile(std::string_view name);
  DosResult<size_t> ReadFile(int handle, void* data, size_t size);

  struct DirEntry {
    std::string name;  // 8.3 form, upper case
    uint8_t attr = 0;  // 01h read-only, 10h directory, 20h archive
  };
  // First entry of the directory whose name equals the 8.3 form of `pattern`,
  // without regard to case; error 18 when none does.
  DosResult<DirEntry> FindFirst(std::string_view pattern, uint8_t attrMask);

  // The host name of a DOS name: the 8.3 rule (upper case, base cut to 8 with
  // trailing blanks dropped, extension cut to 3), characters DOS refuses and
  // anything that could leave the directory mapped to '_', never empty.
  static std::string HostName83(std::string_view dosName);
  // The DOS error code for a host failure of a step that writes or only reads.
  static int ErrorFromErrno(int err, bool writing);

  // DOS standard output (the player's banner). Hosts print it when the program
  // ends, before the final page, because the screen belongs to the program
  // while it runs.
  void WriteStandardOutput(std::string_view text) { stdout_.append(text); }
  const std::string& StandardOutput() const { return stdout_; }

  [[noreturn]] void Terminate(int exitCode);

  // Removes temporaries that killed saves left: only names of the exact form
  // this program gives them, for files of the given extensions ("PPC"), and
  // only when their writer is gone: on this node, its process is no longer
  // running; on another node, the file is older than any save takes and its
  // lock (where locks reach across nodes) is free.
  void RemoveStaleTemporaries(const std::vector<std::string>& extensions);
  struct TemporaryOwner {
    std::string node;
    int64_t pid = 0;
  };
  // The writer a temporary's name gives, if it is one of this form.
  static std::optional<TemporaryOwner> ParseTemporaryName(std::string_view name,
                                                          const std::vector<std::string>& extensions);
  static std::string NodeOf(const std::string& setting);
  const std::string& Node() const { return node_; }
  // For file systems without unnamed files; tests use it to cover that path.
  void SetNamedTemporaries(bool named) { namedTemporaries_ = named; }

  // Memory left to the program once it is loaded: its run-time's heap.
  uint32_t ProgramMemory() const { return programMemory_; }

  // Stack segment of the program: bytes below StackPointer() are free down to
  // StackLimit().
  uint8_t* StackBytes() { return stack_.data(); }
  uint16_t StackLimit() const { return stackLimit_; }
  uint16_t StackPointer() const { return sp_; }
  void SetStackPointer(uint16_t sp) { sp_ = sp; }

 private:
  struct HostFile {
    std::string finalName;  // in the directory
    std::string tempName;   // empty while the file is unnamed
    std::string dosName;
    int fd = -1;
    int dirFd = -1;
    bool exclusive = false;  // CreateNewFile: never over an existing name
    bool reading = false;
  };
  std::string HostPath(const std::string& name) const;
  DosResult<int> Create(std::string_view name, bool exclusive);
  DosStatus CheckTarget(int dirFd, const HostFile& f);
  DosStatus OpenNamedTemporary(HostFile& f);
  DosStatus LinkTemporary(HostFile& f);
  DosStatus TakeName(HostFile& f);
  std::string TemporaryName(const std::string& finalName) const;
  void RemoveCaseTwins(const HostFile& f);
  int AddFile(HostFile f);
  // Gives up the file: closed, its temporary removed, the handle free again.
  // A failure in a directory that has been removed is DOS's "path not found".
  static DosStatus FailFile(HostFile& f, int code, std::string detail);
  static DosStatus FailFileErrno(HostFile& f, int err, const std::string& step);

  Machine& m_;
  std::vector<std::string> args_;
  std::string dir_;
  uint64_t clockSeed_;
  std::vector<HostFile> files_;
  uint32_t programMemory_;
  std::vector<uint8_t> stack_;
  uint16_t stackLimit_ = 0x0100;
  uint16_t sp_;
  std::string stdout_;
  bool namedTemporaries_ = false;
  SweepSettings sweep_;
  std::string node_;
};

}  // namespace kolt
