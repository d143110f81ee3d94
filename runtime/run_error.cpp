#include "runtime/run_error.h"

#include "platform/dos.h"
#include "platform/machine.h"

namespace kolt {

int RunErrorFromDos(int dosError) {
  switch (dosError) {
    // A full disk and a failing device are the run-time's disk errors.
    case kDosDiskFull:
    case kDosWriteFault: return kErrDiskWrite;
    case kDosReadFault: return kErrDiskRead;
    // "File exists" is DOS's refusal to create over a name.
    case kDosFileExists: return kErrAccessDenied;
    default: return dosError;
  }
}

const char* RunErrorText(int code) {
  switch (code) {
    case kErrFileNotFound: return "File not found";
    case kErrPathNotFound: return "Path not found";
    case kErrTooManyFiles: return "Too many open files";
    case kErrAccessDenied: return "File access denied";
    case kErrInvalidHandle: return "Invalid file handle";
    case kErrDiskRead: return "Disk read error";
    case kErrDiskWrite: return "Disk write error";
    case kErrHeapOverflow: return "Heap overflow error";
    default: return "I/O error";
  }
}

void RunError(int code, const std::string& reason, bool saving) {
  std::string line = "Runtime error " + std::to_string(code) + ": " + RunErrorText(code);
  if (!reason.empty()) line += " (" + reason + ")";
  throw ProgramEnd{code, line, saving};
}

}  // namespace kolt
