// Picks a host from the environment, builds the PC and runs the program on it.
// Every command-line word belongs to the program (file masks), so hosts are
// chosen by KOLT_DISPLAY and KOLT_AUDIO only.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "app/kolt_apply.h"
#include "host/core/host.h"
#include "host/door/stream_host.h"
#include "platform/machine.h"
#if KOLT_WINDOW
#include "host/window/audio_sdl.h"
#endif

using namespace kolt;

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool OnATerminal() { return isatty(STDOUT_FILENO) && isatty(STDIN_FILENO); }

// The window, or the terminal when the window cannot open (no display, no font).
std::unique_ptr<Host> WindowOrTerminal() {
#if !KOLT_WINDOW
  if (!OnATerminal()) throw std::runtime_error("this build has no window (KOLT_WINDOW=OFF)");
  return MakeTerminalHost();
#else
  try {
    return MakeWindowHost();
  } catch (const std::runtime_error& e) {
    if (!OnATerminal()) throw;
    std::fprintf(stderr, "kolt-apply: %s; using the terminal\n", e.what());
    return MakeTerminalHost();
  }
#endif
}

std::unique_ptr<Host> SelectDisplay() {
  const std::string display = Env("KOLT_DISPLAY");
  if (display == "headless") return MakeHeadlessHostFromEnv();
  if (display == "terminal") return MakeTerminalHost();
  if (display == "window") return WindowOrTerminal();
  if (display == "door") return MakeDoorHostFromEnv();
  if (display == "telnet") return MakeTelnetHostFromEnv();
  if (!display.empty())
    throw std::runtime_error("KOLT_DISPLAY must be terminal, window, headless, door or telnet");
  if (OnATerminal()) return MakeTerminalHost();
  if (!Env("DISPLAY").empty() || !Env("WAYLAND_DISPLAY").empty()) return WindowOrTerminal();
  throw std::runtime_error("no terminal and no display to show the program on (see KOLT_DISPLAY)");
}

// What a start tidies in the directory it saves into, and this node's name
// in the temporaries' names.
SweepSettings SweepFromEnv() {
  SweepSettings s;
  const std::string sweep = Env("KOLT_SWEEP");
  if (sweep == "off") {
    s.enabled = false;
  } else if (!sweep.empty() && sweep != "on") {
    throw std::runtime_error("KOLT_SWEEP must be on or off");
  }
  const std::string minutes = Env("KOLT_SWEEP_MINUTES");
  if (!minutes.empty()) {
    constexpr unsigned long kMaxMinutes = 525600;  // a year
    const bool digits = minutes.size() <= 6 && minutes.find_first_not_of("0123456789") == std::string::npos;
    const unsigned long n = digits ? std::stoul(minutes) : 0;
    if (n < 1 || n > kMaxMinutes)
      throw std::runtime_error("KOLT_SWEEP_MINUTES must be whole minutes from 1 to 525600");
    s.otherNodeAge_s = static_cast<uint32_t>(n * 60);
  }
  s.node = Env("KOLT_NODE");
  if (std::getenv("KOLT_NODE") &&
      (s.node.empty() || s.node.size() > 64 ||
       s.node.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") !=
           std::string::npos)) {
    throw std::runtime_error("KOLT_NODE must be 1 to 64 letters, digits, '.', '_' or '-'");
  }
  return s;
}

uint64_t ClockHundredthsNow() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto cs = std::chrono::duration_cast<std::chrono::milliseconds>(now).count() / 10;
  return static_cast<uint64_t>(cs % 8640000);
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit (ulimit -f) then fails the write with EFBIG, which the
  // save reports as a disk write error, instead of killing the process with
  // the terminal still raw and a save half done.
  signal(SIGXFSZ, SIG_IGN);
  std::unique_ptr<Host> host;
  std::unique_ptr<AudioOutput> audio;
  SweepSettings sweep;
  try {
    sweep = SweepFromEnv();
    host = SelectDisplay();
    // Nothing of the music travels to a caller.
    const std::string audioSetting = host->Silent() ? "none" : Env("KOLT_AUDIO");
#if KOLT_WINDOW
    audio = MakeAudioOutput(audioSetting, host->VirtualClock(), MakeSdlAudioOutput);
#else
    audio = MakeAudioOutput(audioSetting, host->VirtualClock());
#endif
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kolt-apply: %s\n", e.what());
    return 2;
  }

  Machine::Options options;
  for (int i = 1; i < argc; ++i) options.args.emplace_back(argv[i]);
  // A scripted run must be reproducible, so the virtual clock starts at midnight.
  options.clockSeed = host->VirtualClock() ? 0 : ClockHundredthsNow();
  options.sweep = std::move(sweep);
  Machine machine(std::move(options));
  machine.SetHost(host.get());
  host->SetAudio(audio.get());

  ProgramEnd end;
  try {
    host->Start(machine);
    audio->Start(machine);
    KoltApply(machine);
  } catch (const ProgramEnd& e) {
    end = e;
  } catch (const std::exception& e) {
    end = ProgramEnd{2, std::string("kolt-apply: ") + e.what()};
  }
  audio->Stop();
  host->Finish(machine, end);
  if (!end.report.empty()) std::fprintf(stderr, "%s\n", end.report.c_str());
  return end.code;
}
