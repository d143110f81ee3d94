// The terminal host: the program in a real terminal, locally or over SSH.
// MakeTerminalHost() in host.h uses standard input and output and the
// environment; tests give it a pseudo-terminal and settings of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/core/host.h"
#include "host/core/session_clock.h"
#include "host/terminal/terminal_probe.h"

namespace kolt {

struct TerminalSettings {
  int inFd = 0, outFd = 1;
  std::string colour;  // KOLT_COLOR: "", "auto", "truecolor", "palette", "256" or "16"
  std::string term;    // TERM
  std::string tmux;    // TMUX: set inside tmux, which keeps a palette per pane but answers no query for it
  // TERM_PROGRAM, KONSOLE_VERSION, STY, COLORTERM: what confirms the terminal's answers.
  std::string termProgram, konsoleVersion, sty, colorTerm;
  // How long the start-up question to the terminal waits for its answer.
  uint64_t probeTimeout_us = TerminalProbe::kTimeout_us;
  // A board's local caller: the session's time and the time without a key.
  SessionLimits limits;
};

std::unique_ptr<Host> MakeTerminalHost(const TerminalSettings& settings);
// Standard input and output, KOLT_COLOR, TERM, TMUX and the variables above.
TerminalSettings TerminalSettingsFromEnv();

}  // namespace kolt
