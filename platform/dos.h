// The DOS services the program uses: files in one directory under the 8.3
// naming rule, find-first, the command line, the clock, the end of the
// program, the memory left to the program and its stack, which the start-up
// scrub clears. A service that fails says so to its caller, as int 21h does
// with the carry flag and an error code; the run-time decides what follows.
#pragma once

#include <cstdint>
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
};

// The carry flag and AX of a service: error 0 is success. On failure
// `detail` names the step and the host's reason, which the run-time's
// report shows.
struct DosStatus {
  int error = 0;
  std::string detail;
  bool Failed() const { return error != 0; }
};

// A service that hands back a value on success (a handle, a directory entry).
template <class T>
struct DosResult : DosStatus {
  T value{};
};

class Dos {
 public:
  static constexpr uint16_t kStackBytes = 16384;
  static constexpr const char* kTempPrefix = ".kolt-";
  // Handles 0-4 are DOS's standard devices; files opened by the program come after.
  static constexpr int kFirstFileHandle = 5;
  static constexpr size_t kTempSuffix = 6;

  Dos(Machine& m, const std::vector<std::string>& args, std::string directory, uint64_t clockSeed,
      uint32_t heapBytes);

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
  DosStatus WriteFile(int handle, const void* data, size_t size);
  DosStatus CloseFile(int handle);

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
  // this program gives them, and only when no live save holds their lock.
  void RemoveStaleTemporaries();
  static bool IsTemporaryName(std::string_view name);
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
  struct OpenFile {
    std::string finalName;  // in the directory
    std::string tempName;   // empty while the file is unnamed
    std::string dosName;
    int fd = -1;
    int dirFd = -1;
  };
  std::string HostPath(const std::string& name) const;
  DosStatus CheckTarget(int dirFd, const OpenFile& f);
  DosStatus OpenNamedTemporary(OpenFile& f);
  DosStatus LinkTemporary(OpenFile& f);
  void RemoveCaseTwins(const OpenFile& f);
  // Gives up the file: closed, its temporary removed, the handle free again.
  static DosStatus FailFile(OpenFile& f, int code, std::string detail);

  Machine& m_;
  std::vector<std::string> args_;
  std::string dir_;
  uint64_t clockSeed_;
  std::vector<OpenFile> files_;
  uint32_t programMemory_;
  std::vector<uint8_t> stack_;
  uint16_t stackLimit_ = 0x0100;
  uint16_t sp_;
  std::string stdout_;
  bool namedTemporaries_ = false;
};

}  // namespace kolt
