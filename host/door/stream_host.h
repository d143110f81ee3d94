// The stream host: the program for a caller on the other end of a byte stream
// that is not our terminal (a board's telnet socket, a serial line, standard
// input and output of a telnet service). The terminal host's renderer and key
// decoder behind a telnet layer; the character set and dialect follow what the
// caller's client says it is; silent.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/core/host.h"
#include "host/core/session_clock.h"
#include "host/terminal/terminal_probe.h"

namespace kolt {

struct StreamSettings {
  int inFd = 0, outFd = 1;
  bool telnet = true;      // false: a raw stream (a serial line), no protocol
  bool asciiOnly = false;  // the board says the caller cannot show ANSI
  std::string colour;      // KOLT_COLOR, for terminals
  // Ends the session with one line to the caller, as a hang-up.
  SessionLimits limits{std::nullopt, SessionLimits::kDoorIdle_us};
  // How long the client may take to say what it is.
  uint64_t negotiation_us = 2000000;
  // How long a terminal may take to answer the question about its colours.
  uint64_t probeTimeout_us = TerminalProbe::kTimeout_us;
  // The connection is ours alone and ends with the program (a telnet service):
  // at the end it is shut down for writing and what the caller still sends is
  // read away, so the last page arrives whole instead of being cut by a reset.
  bool closeAtEnd = false;
  // Who the caller is, for the log: the host's kind and the caller's name.
  std::string kind = "telnet", caller;
};

// What a client's terminal type makes of it.
enum class ClientKind : uint8_t { kAnsiBbs, kTerminal, kAsciiOnly };
// TTYPE names, lower case; an empty list (no answer) is an ANSI-BBS client.
ClientKind ClientKindOf(const std::string& terminalType);

std::unique_ptr<Host> MakeStreamHost(const StreamSettings& settings);
// KOLT_DISPLAY=door: from the DOOR32.SYS file named by KOLT_DOOR32 (a local
// caller gets the terminal host). The connection is the drop file's comm
// handle; standard input and output, raw, where the handle is -1 or
// KOLT_DOOR_IO=stdio; or, with KOLT_DOOR_CONNECT, a raw stream the door opens
// to the board. KOLT_DISPLAY=telnet: standard input and output are the
// caller's telnet connection.
std::unique_ptr<Host> MakeDoorHostFromEnv();
// The door's settings with a fixed set of values (KOLT_DOOR_IO,
// KOLT_DOOR_CONNECT_ANY) take one of them; throws std::runtime_error if not.
void CheckDoorSettings();
std::unique_ptr<Host> MakeTelnetHostFromEnv();

}  // namespace kolt
