// Picks a host from the environment, builds the PC and runs the program on it.
// Every command-line word belongs to the program (file masks), so hosts are
// chosen by KOLT_DISPLAY and KOLT_AUDIO (and KOLT_AUDIO_FILTER) only; --help
// and --version count only as the one word given.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "app/kolt_apply.h"
#include "host/cgi/cgi_receiver.h"
#include "host/core/end_signal.h"
#include "host/core/headless.h"
#include "host/core/host.h"
#include "host/core/session_log.h"
#include "host/door/stream_host.h"
#include "host/terminal/terminal_probe.h"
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

constexpr const char* kHelp =
    "usage: kolt-apply [MASK]... [/#]\n"
    "\n"
    "The KOLT group's application program: the title, the role menu, the form,\n"
    "saved as ALIAS.EXT in the current directory, and the Upload listing of the\n"
    "files matching the masks (* ? [A-M] {A-Z} (TEXT), ~ negates).\n"
    "\n"
    "The host comes from the environment: KOLT_DISPLAY=terminal|window|headless|\n"
    "door|telnet (door: KOLT_DOOR32=DOOR32.SYS, KOLT_DOOR_IO, KOLT_DOOR_CONNECT),\n"
    "KOLT_AUDIO, KOLT_AUDIO_FILTER, KOLT_COLOR, KOLT_ASPECT, KOLT_KEYS, KOLT_PAGE,\n"
    "KOLT_LOG=syslog|stderr|off, KOLT_SWEEP, KOLT_SWEEP_MINUTES, KOLT_NODE.\n"
    "\n"
    "Exit codes: 1 the program ended, 2 it could not start, 3 5 101 a save or\n"
    "listing failed, 100 input closed (a caller hung up), 130 the break key.\n"
    "Everything else: man kolt-apply.\n";

// Every setting with a fixed set of values is checked whichever host runs:
// a mistyped one is reported, not silently ignored. (KOLT_DISPLAY, KOLT_LOG,
// KOLT_AUDIO_FILTER and the sweep's settings are read on every run anyway.)
void CheckSettings() {
  ParseColourChoice(Env("KOLT_COLOR"));
  // The window's shape; checked here too so a typo shows outside the window.
  if (const std::string aspect = Env("KOLT_ASPECT"); !aspect.empty() && aspect != "4:3" && aspect != "square")
    throw std::runtime_error("KOLT_ASPECT must be 4:3 or square");
  CheckAudioSetting(Env("KOLT_AUDIO"));
  HeadlessHost::PageWithAttributes(Env("KOLT_PAGE"));
  CheckDoorSettings();
}

// The end line's words for the log.
std::string EndLine(const Host& host, const ProgramEnd& end) {
  std::string line = "end host=" + host.KindName();
  if (!host.CallerName().empty()) line += " " + host.CallerName();
  for (const std::string& role : host.Facts().roles) line += " role=" + LogQuoted(role);
  line += " " + SavedAccount(host.Facts(), end.saveFailed);
  const std::string ending = host.Ending(end);
  line += " ended=" + LogQuoted(ending) + " code=" + std::to_string(end.code);
  // A caller who hung up is no read error.
  if (ending == "error" && !end.report.empty()) line += " report=" + LogQuoted(end.report);
  return line;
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
  // Under a web server: the receiver of the web page's applications (its
  // command-line words, a query string, are not the candidate's).
  if (CgiRequested()) return RunCgiReceiver([](Machine& m) { KoltApply(m); });
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("kolt-apply %s\n", KOLT_VERSION);
    return 0;
  }
  std::unique_ptr<Host> host;
  std::unique_ptr<AudioOutput> audio;
  std::unique_ptr<SessionLog> log;
  bool cardOutput = true;
  SweepSettings sweep;
  try {
    cardOutput = CardOutputFromSetting(Env("KOLT_AUDIO_FILTER"));
    sweep = SweepFromEnv();
    const std::string display = Env("KOLT_DISPLAY");
    // Bad settings are refused before anything else happens.
    const LogTarget logTarget = ParseLogTarget(Env("KOLT_LOG"), display == "door" || display == "telnet");
    try {
      CheckSettings();
      host = SelectDisplay();
    } catch (const std::exception& e) {
      // A door that cannot start is the sysop's to mend.
      SessionLog(logTarget).Line("cannot start: " + LogQuoted(e.what()), true);
      throw;
    }
    log = std::make_unique<SessionLog>(logTarget);
    if (host->KindName().empty()) {
      const char* ssh = std::getenv("SSH_CLIENT");
      host->Describe(display.empty() ? "terminal" : display,
                     ssh ? "ssh=" + LogQuoted(std::string(ssh).substr(0, 100)) : "");
    }
    std::string start = "start host=" + host->KindName();
    if (!host->CallerName().empty()) start += " " + host->CallerName();
    log->Line(start);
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
  // SIGTERM, SIGHUP, SIGINT: the program ends at the next frame with its final
  // page, then the process by the signal.
  end_signal::Install();
  options.sweep = std::move(sweep);
  Machine machine(std::move(options));
  machine.sound().SetCardOutput(cardOutput);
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
  if (const std::string& why = host->FinishError(); !why.empty()) {
    // A failure of the program's own keeps its code; the lost page is told beside it.
    const std::string line = "kolt-apply: " + why;
    if (end.report.empty()) {
      end.code = 101;
      end.report = line;
    } else {
      end.report += "\n" + line;
    }
  }
  log->Line(EndLine(*host, end), host->Ending(end) == "error");
  // A caller who hung up or was shown out is no error, and the log says so.
  const bool callerGone = end.code == 100 && host->Ending(end) != "error";
  const bool logged = log->Target() != LogTarget::Kind::kOff;
  if (!end.report.empty() && !(callerGone && logged)) std::fprintf(stderr, "%s\n", end.report.c_str());
  if (const int sig = end_signal::Pending()) end_signal::Reraise(sig);
  return end.code;
}
