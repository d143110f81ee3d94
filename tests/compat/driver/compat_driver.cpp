// Runs inside a real terminal for the compatibility test, as a user's shell
// would: sets a colour theme and a steady block cursor first, records what
// the terminal then reports (its 16 colours, the cursor style) and `stty -a`,
// fills the page with colour 1 until the test has found the cells on the
// screen, runs the program in DIR, and records the same again after it.
//
//   compat_driver DIR PROGRAM
//
// Writes DIR/before and DIR/after (the answers, one per line), DIR/stty-before,
// DIR/stty-after, DIR/calibrate while the page is filled (and waits for
// DIR/go), DIR/started when the program is started, DIR/exit with its wait
// status, and DIR/done last.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

long Now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

void WriteAll(const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = write(1, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void Save(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary);
    f << text;
  }
  std::rename(tmp.c_str(), path.c_str());
}

// The theme a user's script would have set: every colour moved off the
// terminal's defaults (1 is #123456, 4 #abcdef), one colour a sequence in the
// form every terminal takes (st and konsole take one pair a sequence,
// konsole only "#rrggbb").
std::string Theme() {
  std::string s;
  for (int i = 0; i < 16; ++i) {
    char set[48];
    if (i == 1 || i == 4) {
      std::snprintf(set, sizeof set, "\x1b]4;%d;#%s\x1b\\", i, i == 1 ? "123456" : "abcdef");
    } else {
      std::snprintf(set, sizeof set, "\x1b]4;%d;#%02x%02x%02x\x1b\\", i, 0x10 + i * 9, 0x2e + i * 5,
                    0xfe - i * 11);
    }
    s += set;
  }
  return s + "\x1b[2 q";
}

// Every cell in colour 1, no cursor, until DIR/go appears (or 20 s pass).
void Calibrate(const std::string& dir) {
  std::string page = "\x1b[?25l\x1b[?7l\x1b[0;41m";
  for (int row = 1; row <= 25; ++row) page += "\x1b[" + std::to_string(row) + "H" + std::string(80, ' ');
  WriteAll(page);
  Save(dir + "/calibrate", "");
  // Painted again now and then: GNU screen's messages blank what they covered.
  const long end = Now_ms() + 20000;
  for (int n = 1; Now_ms() < end && access((dir + "/go").c_str(), F_OK) != 0; ++n) {
    poll(nullptr, 0, 50);
    if (n % 4 == 0) WriteAll(page);
  }
  WriteAll("\x1b[0m\x1b[H\x1b[2J\x1b[?7h\x1b[?25h");
}

// The terminal's answers to the colour and cursor style questions, each
// answer on its own line with its control bytes spelled out; ends at the
// device attributes, which every terminal answers.
std::string Ask() {
  termios saved{};
  tcgetattr(0, &saved);
  termios raw = saved;
  cfmakeraw(&raw);
  tcsetattr(0, TCSANOW, &raw);
  std::string q;
  for (int i = 0; i < 16; ++i) q += "\x1b]4;" + std::to_string(i) + ";?\x1b\\";
  q += "\x1bP$q q\x1b\\\x1b[c";
  WriteAll(q);
  std::string got;
  const long end = Now_ms() + 3000;
  for (;;) {
    const long left = end - Now_ms();
    if (left <= 0) break;
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[1024];
    const ssize_t n = read(0, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    const size_t da = got.find("\x1b[?");
    if (da != std::string::npos && got.find('c', da) != std::string::npos) break;
  }
  tcsetattr(0, TCSANOW, &saved);
  std::string lines;
  for (const char c : got) {
    if (c == '\x1b') {
      lines += "\n<ESC>";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      lines += "<" + std::to_string(static_cast<int>(c)) + ">";
    } else {
      lines += c;
    }
  }
  return lines + "\n";
}

std::string Stty() {
  std::string out;
  if (FILE* p = popen("stty -a", "r")) {
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string dir = argv[1];
  WriteAll(Theme());
  Save(dir + "/before", Ask());
  Save(dir + "/stty-before", Stty());
  Calibrate(dir);
  const pid_t child = fork();
  if (child == 0) {
    // The program saves its files where it runs.
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("KOLT_DISPLAY", "terminal", 1);
    setenv("KOLT_AUDIO", "none", 1);
    execl(argv[2], argv[2], static_cast<char*>(nullptr));
    _exit(127);
  }
  Save(dir + "/started", "");
  int status = 0;
  waitpid(child, &status, 0);
  Save(dir + "/exit", std::to_string(status));
  // The shell would print its prompt now; the terminal settles first.
  poll(nullptr, 0, 200);
  Save(dir + "/after", Ask());
  Save(dir + "/stty-after", Stty());
  Save(dir + "/done", "");
  // Stays until the test has looked at the window.
  poll(nullptr, 0, 60000);
  return 0;
}
