// The run-time error report: a failed file or console operation, or a heap
// that cannot give a block, ends the program with one line that gives the
// error number, and that number as the exit code.
#pragma once

#include <string>

namespace kolt {

// Run-time error numbers: DOS's own code where DOS refused, the run-time's
// where it found the fault itself.
enum RunErrorCode : int {
  kErrFileNotFound = 2,
  kErrPathNotFound = 3,
  kErrTooManyFiles = 4,
  kErrAccessDenied = 5,
  kErrInvalidHandle = 6,
  kErrDiskRead = 100,
  kErrDiskWrite = 101,
  kErrHeapOverflow = 203,
};

// The run-time error for a failed DOS service's error code.
int RunErrorFromDos(int dosError);
const char* RunErrorText(int code);

// "Runtime error N: text (reason)"; ends the program with exit code N.
// `saving`: the error came from writing the application.
[[noreturn]] void RunError(int code, const std::string& reason, bool saving = false);

}  // namespace kolt
