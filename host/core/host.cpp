#include "host/core/host.h"

#include <signal.h>
#include <sys/stat.h>

#include "host/core/end_signal.h"

namespace kolt {

void Host::OnFileSaved(Machine& /*m*/, const std::string& path) {
  struct stat st {};
  const size_t slash = path.rfind('/');
  facts_.saved.push_back({slash == std::string::npos ? path : path.substr(slash + 1),
                          stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1});
}

std::string Host::Ending(const ProgramEnd& end) const {
  if (!ending_.empty()) return ending_;
  // SIGHUP is the session's end: over SSH or a closed terminal, the caller hung up.
  if (const int sig = end_signal::Pending(); sig != 0) return sig == SIGHUP ? "hung up" : "signal";
  if (end.code == 0 || end.code == 1) return "finished";
  if (end.code == ProgramEnd::kBreakCode && end.report.empty()) return "break key";
  // The program reads a closed input as a disk read error: the caller has gone.
  if (end.code == 100 && InputClosed()) return "hung up";
  return "error";
}

}  // namespace kolt
