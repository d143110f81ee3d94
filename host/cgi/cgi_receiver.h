// The receiver of the web page's applications: the program run as a CGI
// program. It replays the candidate's session headless on the virtual clock,
// checks that the replay saves exactly the file the page saved, and saves it
// in the working directory with the DOS layer's save, as every host does.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/headless.h"
#include "platform/machine.h"

namespace kolt {

// What the page sends: its keys as the PC took them, everything else the run
// depends on, and the file it saved with that file's SHA-256.
struct WebSession {
  std::vector<HeadlessHost::ScriptedKey> keys;
  uint64_t clockSeed = 0;
  std::vector<std::string> args;
  std::string file;
  std::string sha256;  // 64 lower-case hex digits
};

// The body is JSON:
//   {"clock": 4523100, "args": [], "keys": [[at_us, key], ...],
//    "file": "NEO.PPC", "sha256": "..."}
// where key is the BIOS pair scan * 256 + ascii, or -1 for the break key.
// Returns why the body is refused, empty when `out` holds the session.
std::string ParseWebSession(std::string_view body, WebSession& out);
// The same session as the page sends it.
std::string WebSessionJson(const WebSession& s);

std::string Sha256Hex(std::string_view bytes);

struct CgiAnswer {
  int status = 200;
  std::string json;  // {"saved": NAME, "page": TEXT} or {"error": WHY}
};

struct ReceiverOptions {
  static constexpr size_t kMaxBody = 64 * 1024;
  std::string directory = ".";          // the board's applications
  uint64_t cpuBudget_us = 2 * 1000000;  // for each replay
  int bodyTimeout_ms = 10000;           // a body that does not come in time is refused
};

// Runs the program on a machine (main's part: hosts never call the program).
using ProgramCall = std::function<void(Machine&)>;

// One submission, from its method, its declared length and the body's file
// descriptor (standard input under CGI) to the answer. Nothing is saved in
// the board's directory unless the answer is 200, and the body itself is
// never written anywhere.
CgiAnswer ReceiveApplication(std::string_view method, const char* contentLength, int bodyFd,
                             const ReceiverOptions& options, const ProgramCall& program);

// A web server runs this program as CGI: GATEWAY_INTERFACE is set.
bool CgiRequested();
// The request from the environment and standard input, the answer on
// standard output; returns the exit code.
int RunCgiReceiver(const ProgramCall& program);

}  // namespace kolt
