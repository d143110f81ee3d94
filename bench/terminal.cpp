// Terminal host figures: bytes per frame for typical changes in both colour
// modes, and the CPU the host costs while the program waits for a key.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "host/terminal/terminal_host.h"
#include "host/terminal/terminal_renderer.h"
#include "platform/machine.h"
#include "pty_spawn.h"

using namespace kolt;

namespace {

VgaView StandardView() {
  Machine m;
  VgaView v;
  m.FillView(v);
  return v;
}

// A page like the group's pictures: shade and block glyphs in runs of one
// colour, some text between.
VgaView ArtPage() {
  VgaView v = StandardView();
  // The fixed seed gives the same page on each call, so both colour modes are measured on
  // identical content and the figures can be compared between runs.
  std::mt19937 rng(1);
  const uint8_t glyphs[] = {0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDF, 0xC4, 0xCD, 'K', 'O', 'L', 'T', ' '};
  uint8_t attr = 0x07;
  int run = 0;
  for (int i = 0; i < 2000; ++i) {
    // The test comes before the decrement, so a drawn value of n colours n + 1 cells: 0 gives one
    // cell, 11 gives twelve.
    if (run-- <= 0) {
      // Staying below 128 leaves bit 7 of the attribute, blink or bright background, clear.
      attr = static_cast<uint8_t>(rng() % 128);
      run = static_cast<int>(rng() % 12);
    }
    v.vram[static_cast<size_t>(i) * 2] = glyphs[rng() % sizeof glyphs];
    v.vram[static_cast<size_t>(i) * 2 + 1] = attr;
  }
  return v;
}

// The string is new on each call, so its size is the output of this frame alone, while the
// caller's renderer carries what it remembers into the next call.
size_t Bytes(TerminalRenderer& r, const VgaView& v) {
  std::string out;
  r.Render(v, out);
  return out.size();
}

void Row(const char* what, const char* mode, double bytes) {
  std::printf("  %-34s %-11s %9.1f\n", what, mode, bytes);
  std::printf("FIGURE terminal bytes per frame, %s, %s|%.1f|bytes\n", what, mode, bytes);
}

void BytesPerFrame() {
  std::printf("bytes per frame\n");
  for (ColourMode mode : {ColourMode::kTrueColour, ColourMode::kPalette}) {
    const char* name = mode == ColourMode::kTrueColour ? "true colour" : "palette";
    const VgaView art = ArtPage();
    {
      TerminalRenderer r(mode);
      VgaView v = art;
      // This first render is left out of the figures, since it has no earlier frame to build on.
      Bytes(r, v);
      Row("unchanged frame", name, static_cast<double>(Bytes(r, v)));
      // Row 12, column 40 is byte 2000. Only the character changes, and 'X' is not among the art
      // glyphs, so the cell really differs.
      v.vram[2 * (12 * 80 + 40)] = 'X';
      Row("one changed cell", name, static_cast<double>(Bytes(r, v)));
    }
    {
      // A 30-cell prompt on a blank row 25, one column a frame (the intro's).
      TerminalRenderer r(mode);
      VgaView v = art;
      const std::string prompt = "  Press any key to continue  ";
      size_t total = 0;
      const int frames = 100;
      Bytes(r, v);
      for (int f = 0; f < frames; ++f) {
        // Columns run from 0 to 49 twice in the 100 frames. At 49 the prompt ends in column 78,
        // still inside the row.
        const int col = f % 50;
        // The whole row is blanked first, or the prompt's colour would stay behind in the column
        // it just left.
        for (int c = 0; c < 80; ++c) {
          v.vram[static_cast<size_t>(24 * 80 + c) * 2] = ' ';
          v.vram[static_cast<size_t>(24 * 80 + c) * 2 + 1] = 0x07;
        }
        for (size_t i = 0; i < 30; ++i) {
          // The text is 29 characters long, so the thirtieth cell is filled with a blank.
          v.vram[static_cast<size_t>(24 * 80 + col) * 2 + i * 2] = i < prompt.size() ? prompt[i] : ' ';
          v.vram[static_cast<size_t>(24 * 80 + col) * 2 + i * 2 + 1] = 0x1F;
        }
        total += Bytes(r, v);
      }
      Row("moving 30-cell prompt", name, static_cast<double>(total) / frames);
    }
    {
      // Fade out in 64 steps, each step all 256 DAC entries scaled.
      TerminalRenderer r(mode);
      VgaView v = art;
      Bytes(r, v);
      size_t total = 0;
      for (int step = 62; step >= 0; --step) {
        // Scaling starts from the untouched art palette, so rounding does not add up over the
        // steps: an entry of 42 at step 31 becomes 1302 / 63 = 20. The render before the loop
        // stands for step 63, leaving 63 steps to average.
        for (size_t i = 0; i < v.dac.size(); ++i) v.dac[i] = static_cast<uint8_t>(art.dac[i] * step / 63);
        total += Bytes(r, v);
      }
      Row("palette fade step", name, static_cast<double>(total) / 63);
    }
    {
      TerminalRenderer r(mode);
      Row("full repaint", name, static_cast<double>(Bytes(r, art)));
    }
  }
}

// Time on a CPU in seconds, from the scheduler's own count (nanoseconds).
double CpuSeconds(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/schedstat";
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return -1;
  // Only the first field is read, the time spent running. A result of -1 tells IdleCpu that there
  // is no figure.
  unsigned long long ns = 0;
  const int got = std::fscanf(f, "%llu", &ns);
  std::fclose(f);
  return got == 1 ? static_cast<double>(ns) * 1e-9 : -1;
}

double NowSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Plays the terminal for `seconds`: takes all output, answers the device
// attributes requests, sends `keys` at their times.
void Drain(int master, double seconds, size_t* bytes) {
  const double end = NowSeconds() + seconds;
  std::string seen;
  char buf[65536];
  for (;;) {
    const double left = end - NowSeconds();
    if (left <= 0) return;
    pollfd p{master, POLLIN, 0};
    // Adding 1 rounds the wait up: with 0.4 ms left the cast gives 0, and poll would spin until
    // the deadline. A timeout or an interrupted poll goes back to the deadline check.
    if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) return;
    if (bytes) *bytes += static_cast<size_t>(n);
    if (AnswerDeviceAttributes(master, seen, buf, static_cast<size_t>(n)) < 0) return;
  }
}

[[noreturn]] void WaitingProgram() {
  TerminalSettings s;
  s.colour = "truecolor";
  s.term = "xterm-256color";
  auto host = MakeTerminalHost(s);
  Machine m;
  m.SetHost(host.get());
  ProgramEnd end;
  try {
    host->Start(m);
    // Only the attribute bytes are written; the cast wraps at 256, so the page cycles through all
    // attribute values.
    for (int i = 0; i < 2000; ++i) m.ColourBuffer()[i * 2 + 1] = static_cast<uint8_t>(i);
    // ReadKey is called without end, so a thrown ProgramEnd is the way from here to Finish.
    for (;;) m.bios().ReadKey();
  } catch (const ProgramEnd& e) {
    end = e;
  }
  host->Finish(m, end);
  // Unlike exit, _exit does not flush the stdio buffer copied by fork, which may still hold the
  // benchmark's own printed lines.
  _exit(end.code);
}

// CPU of a program on a pseudo-terminal over 10 s while it waits for a key.
void IdleCpu(const char* label, const std::string& binary, double settle_s, const char* keysAfterSettle) {
  const PtyChild child = SpawnOnPty([&] {
    if (binary.empty()) WaitingProgram();
    ExecInTerminal(binary);
  });
  if (child.pid < 0) return;
  const int master = child.master;
  const pid_t pid = child.pid;
  // Start-up and the first page fall in this period and stay out of the measurement. Output must
  // be taken meanwhile, or the program could block on a full terminal.
  Drain(master, settle_s, nullptr);
  if (*keysAfterSettle) {
    const ssize_t w = write(master, keysAfterSettle, std::strlen(keysAfterSettle));
    (void)w;
    Drain(master, 3.0, nullptr);
  }
  const double before = CpuSeconds(pid);
  const double t0 = NowSeconds();
  size_t bytes = 0;
  Drain(master, 10.0, &bytes);
  // Read before the child is reaped, because its /proc entry disappears then.
  const double after = CpuSeconds(pid);
  // The share is taken over the time that really passed, since Drain can return early when the
  // terminal closes: 0.05 s of CPU in 10 s is 0.5 %.
  const double seconds = NowSeconds() - t0;
  kill(pid, SIGTERM);
  int st = 0;
  waitpid(pid, &st, 0);
  close(master);
  if (before < 0 || after < 0) {
    std::printf("  %-34s (no /proc figures)\n", label);
    return;
  }
  const double cpu = after - before;
  std::printf("  %-34s %5.2f %% of one core, %.0f bytes/s to the terminal\n", label, 100.0 * cpu / seconds,
              static_cast<double>(bytes) / seconds);
  std::printf("FIGURE CPU waiting for a key (terminal): %s|%.2f|%% of one core\n", label,
              100.0 * cpu / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  // "idle": only the CPU figures (for a profiler).
  if (argc < 2 || std::string(argv[1]) != "idle") BytesPerFrame();
  std::printf("CPU while waiting for a key (10 s)\n");
  IdleCpu("terminal host, idle page", "", 1.0, "");
  std::string binary = argv[0];
  // From "out/bench/terminal" this makes "out/bench/../kolt-apply". Without a slash, npos + 1
  // wraps to 0 and the path becomes "../kolt-apply", relative to the current directory.
  binary = binary.substr(0, binary.rfind('/') + 1) + "../kolt-apply";
  struct stat st {};
  if (stat(binary.c_str(), &st) == 0) {
    IdleCpu("kolt-apply, title prompt", binary, 2.0, "");
    IdleCpu("kolt-apply, role menu", binary, 3.0, "\r");
  } else {
    std::printf("  kolt-apply is not built: no program figures\n");
  }
  return 0;
}
