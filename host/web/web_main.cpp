// The program on a web page: the DOS directory in the page's memory, the
// web host and its sound, and entry points for the page's event handlers.
#include <emscripten.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/kolt_apply.h"
#include "host/web/web_host.h"
#include "platform/machine.h"

using namespace kolt;

namespace {

WebHost* g_host = nullptr;

// The DOS clock at power-on: the page's time of day.
uint64_t ClockHundredthsNow() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto cs = std::chrono::duration_cast<std::chrono::milliseconds>(now).count() / 10;
  return static_cast<uint64_t>(cs % 8640000);
}

}  // namespace

extern "C" {

// This C library declares getrandom but has none; the browser's random
// source is behind getentropy (256 bytes at a time).
ssize_t getrandom(void* buffer, size_t length, unsigned /*flags*/) {
  auto* p = static_cast<unsigned char*>(buffer);
  for (size_t done = 0; done < length;) {
    const size_t n = std::min<size_t>(length - done, 256);
    if (getentropy(p + done, n) != 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
    done += n;
  }
  return static_cast<ssize_t>(length);
}

// mods: 1 Ctrl, 2 Alt, 4 Shift, 8 Meta. True when the program took the key
// (the page then keeps the browser from acting on it).
EMSCRIPTEN_KEEPALIVE int kolt_key_down(const char* key, int mods) {
  if (!g_host) return 0;
  WebKeyEvent e;
  e.key = key;
  e.ctrl = (mods & 1) != 0;
  e.alt = (mods & 2) != 0;
  e.shift = (mods & 4) != 0;
  e.meta = (mods & 8) != 0;
  return g_host->KeyDown(e) ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE void kolt_paste(const char* text) {
  if (g_host) g_host->Paste(text);
}

// The page as UTF-8 text rows, for the page's own checks.
EMSCRIPTEN_KEEPALIVE const char* kolt_page_text() { return g_host ? g_host->ShownPageText().c_str() : ""; }

// The model clock in milliseconds, so checks can pace keys as a script does.
EMSCRIPTEN_KEEPALIVE double kolt_model_ms() { return g_host ? g_host->ModelMs() : 0.0; }

// True while the program waits for any key: the page turns a tap into one.
EMSCRIPTEN_KEEPALIVE int kolt_waiting_for_any_key() { return g_host && g_host->WaitingForAnyKey() ? 1 : 0; }

}  // extern "C"

int main() {
  // The program's directory lives in the page's memory and goes when the page does.
  // This C library starts with a umask of 777, which would save files that
  // nobody may read (the page could not offer them); 022 as on any shell.
  umask(022);
  mkdir("/dos", 0755);
  if (chdir("/dos") != 0) std::perror("/dos");

  static WebHost host;
  static WebAudioOutput audio;
  g_host = &host;
  Machine::Options options;
  options.clockSeed = ClockHundredthsNow();
  host.SetClockSeed(options.clockSeed);
  static Machine machine(std::move(options));
  machine.SetHost(&host);
  host.SetAudio(&audio);
  host.SetWebAudio(&audio);

  ProgramEnd end;
  try {
    host.Start(machine);
    audio.Start(machine);
    KoltApply(machine);
  } catch (const ProgramEnd& e) {
    end = e;
  } catch (const std::exception& e) {
    end = ProgramEnd{2, std::string("kolt-apply: ") + e.what()};
  }
  audio.Stop();
  host.Finish(machine, end);
  if (!end.report.empty()) std::fprintf(stderr, "%s\n", end.report.c_str());
  return end.code;
}
