// The real binary in real terminals on a private X server, used as a user
// would: a colour theme and a steady cursor set first, the title watched
// while it fades in, Enter, the menu walked with the arrows and F1 and F2, a
// form typed and edited with Home, End, Ins, Del and the arrows and saved,
// F10, the exit screen, a key. Screenshots (xwd) are compared cell by cell
// with the page the headless host shows, the saved file with the one a
// headless run of the same keys saves; the terminal's colours, cursor style
// and modes after the program must be what they were before it.
//
// xterm, rxvt-unicode, tmux and GNU screen (both in xterm), st and mlterm
// run with the tests. alacritty, kitty and zutty need OpenGL (software
// rendering under Xvfb works, slowly), konsole and xfce4-terminal a session
// bus: they run with `make compat`, which sets KOLT_COMPAT_ALL=1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "compat/xwd_image.h"
#include "support/temp_dir.h"

namespace kolt {
namespace {

namespace fs = std::filesystem;
using Rgb = std::array<int, 3>;

const std::string kBinary = std::string(KOLT_BINARY_DIR) + "/kolt-apply";
const std::string kDriver = std::string(KOLT_BINARY_DIR) + "/tests/compat_driver";

bool OnPath(const std::string& program) {
  std::stringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

long Now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

void Sleep_ms(int ms) { poll(nullptr, 0, ms); }

// Runs argv with DISPLAY set; standard output and error to `log`.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log) {
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setpgid(0, 0);
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

int RunTool(const std::vector<std::string>& argv) {
  const pid_t pid = Spawn(argv, "/dev/null");
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// A private X server for the whole suite.
class Xvfb {
 public:
  std::string Start() {
    if (!OnPath("Xvfb")) return "Xvfb is not installed (Debian xvfb)";
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return "Xvfb did not start";
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return "";
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

// One screen of the program as the headless host shows it.
struct Page {
  std::vector<std::vector<bool>> blank;  // [row][col]
  std::vector<std::vector<int>> attr;
  std::string text;
};

Page HeadlessPage(const std::string& keys, const TempDir& dir) {
  const std::string script = dir / "keys.txt";
  std::ofstream(script) << keys;
  const std::string out =
      Output("cd '" + dir.path.string() + "' && KOLT_DISPLAY=headless KOLT_PAGE=attr KOLT_KEYS='" + script +
             "' '" + kBinary + "' 2>/dev/null");
  Page p;
  std::stringstream lines(out);
  std::string line;
  std::vector<std::string> rows;
  while (std::getline(lines, line)) rows.push_back(line);
  if (rows.size() < 50) return p;
  rows.erase(rows.begin(), rows.end() - 50);
  for (int r = 0; r < 25; ++r) {
    std::vector<bool> blank(80, true);
    std::vector<int> attr(80, 7);
    // UTF-8: one code point a cell.
    const std::string& t = rows[static_cast<size_t>(r)];
    p.text += t + "\n";
    int col = 0;
    for (size_t i = 0; i < t.size() && col < 80;) {
      const auto b = static_cast<unsigned char>(t[i]);
      const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      const std::string cp = t.substr(i, len);
      blank[static_cast<size_t>(col)] = cp == " " || cp == "\xc2\xa0";
      i += len;
      ++col;
    }
    const std::string& a = rows[25 + static_cast<size_t>(r)];
    for (int c = 0; c < 80 && static_cast<size_t>(c) * 2 + 1 < a.size(); ++c)
      attr[static_cast<size_t>(c)] = std::stoi(a.substr(static_cast<size_t>(c) * 2, 2), nullptr, 16);
    p.blank.push_back(blank);
    p.attr.push_back(attr);
  }
  return p;
}

// The VGA's standard colours as 6-bit DAC levels, shown at fade step k of 64.
Rgb Shown(int colour, int k) {
  static const int kDac[16][3] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                  {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                  {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                  {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
  Rgb rgb{};
  for (int i = 0; i < 3; ++i) rgb[static_cast<size_t>(i)] = (kDac[colour][i] * k / 64 * 255 + 31) / 63;
  return rgb;
}

// Where the page's cells are in a screenshot.
struct Grid {
  int x = 0, y = 0, cw = 0, ch = 0;
};

// How far pixel p is from every blend of fg and bg (anti-aliased glyph edges).
double OffBlend(const Rgb& p, const Rgb& fg, const Rgb& bg) {
  double d2 = 0, t = 0, len2 = 0;
  for (size_t i = 0; i < 3; ++i) {
    t += (p[i] - bg[i]) * (fg[i] - bg[i]);
    len2 += (fg[i] - bg[i]) * (fg[i] - bg[i]);
  }
  t = len2 > 0 ? std::clamp(t / len2, 0.0, 1.0) : 0.0;
  for (size_t i = 0; i < 3; ++i) {
    const double q = bg[i] + t * (fg[i] - bg[i]);
    d2 += (p[i] - q) * (p[i] - q);
  }
  return std::sqrt(d2);
}

struct Match {
  int right = 0, cells = 0;
  std::string faults;
  [[nodiscard]] double Share() const { return cells == 0 ? 0 : static_cast<double>(right) / cells; }
};

using Colours = std::array<Rgb, 16>;

Colours StepColours(int k) {
  Colours c;
  for (int i = 0; i < 16; ++i) c[static_cast<size_t>(i)] = Shown(i, k);
  return c;
}

// At step k, the nearest of the standard 16 to what the DAC shows (brown as
// the VGA has it), as a terminal with the VGA's 16 colours shows it.
Colours NearestColours(int k) {
  Colours c;
  for (int i = 0; i < 16; ++i) {
    const Rgb want = Shown(i, k);
    int best = 0, bestDistance = 1 << 30;
    for (int n = 0; n < 16; ++n) {
      const Rgb s = Shown(n, 64);
      const int d = (want[0] - s[0]) * (want[0] - s[0]) + (want[1] - s[1]) * (want[1] - s[1]) +
                    (want[2] - s[2]) * (want[2] - s[2]);
      if (d < bestDistance) {
        best = n;
        bestDistance = d;
      }
    }
    c[static_cast<size_t>(i)] = Shown(best, 64);
  }
  return c;
}

// Cells whose every pixel (a one-pixel margin left out) is a blend of the
// cell's colours, and only its background where it is blank; the count
// stops after `giveUp` wrong cells.
Match Compare(const XwdImage& shot, const Grid& g, const Page& page, int rows, const Colours& colours,
              double tolerance, int giveUp = 1 << 30) {
  Match m;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < 80; ++c) {
      const int attr = page.attr[static_cast<size_t>(r)][static_cast<size_t>(c)];
      const Rgb fg = colours[static_cast<size_t>(attr & 15)],
                bg = colours[static_cast<size_t>((attr >> 4) & 7)];
      const bool blank = page.blank[static_cast<size_t>(r)][static_cast<size_t>(c)];
      bool ok = true;
      for (int y = 1; y < g.ch - 1 && ok; ++y) {
        for (int x = 1; x < g.cw - 1 && ok; ++x) {
          const Rgb p = shot.At(g.x + c * g.cw + x, g.y + r * g.ch + y);
          ok = blank ? OffBlend(p, bg, bg) <= tolerance : OffBlend(p, fg, bg) <= tolerance;
        }
      }
      ++m.cells;
      if (ok) {
        ++m.right;
      } else {
        if (m.faults.size() < 200) m.faults += " " + std::to_string(r) + "," + std::to_string(c);
        if (m.cells - m.right > giveUp) return m;
      }
    }
  }
  return m;
}

struct Terminal {
  const char* name;
  const char* program;
  bool ci;           // runs with the tests, not only with make compat
  size_t reported;   // colours it reports (tmux 3.3: 0-7 only)
  double tolerance;  // anti-aliased glyph edges blend in other colour spaces
  std::vector<std::string> (*command)(const std::string& dir, const std::string& driver);
  bool nearest = false;  // shows the nearest of its 16 colours (GNU screen): fades step through them
  bool twins = false;    // keeps F1 and F10 for itself: the program's twins for them are typed
};

std::vector<std::string> XtermCommand(const std::string& dir, const std::string& run) {
  return {"xterm",
          "-geometry",
          "80x25+0+0",
          "-b",
          "0",
          "-w",
          "0",
          "-fa",
          "DejaVu Sans Mono:antialias=false",
          "-fs",
          "10",
          "-xrm",
          "XTerm*cursorBlink: false",
          "-e",
          run,
          dir,
          kBinary};
}
std::vector<std::string> UrxvtCommand(const std::string& dir, const std::string& run) {
  return {"urxvt", "-geometry", "80x25+0+0", "+sb",  "-b",
          "0",     "-w",        "0",         "-fn",  "xft:DejaVu Sans Mono:pixelsize=13:antialias=false",
          "-e",    run,         dir,         kBinary};
}
std::vector<std::string> TmuxCommand(const std::string& dir, const std::string& run) {
  std::ofstream(dir + "/tmux.conf") << "set -g status off\n"
                                       "set -g default-terminal tmux-256color\n"
                                       "set -as terminal-features ',xterm*:RGB'\n"
                                       "set -g escape-time 10\n";
  return {"xterm",
          "-geometry",
          "80x25+0+0",
          "-b",
          "0",
          "-w",
          "0",
          "-fa",
          "DejaVu Sans Mono:antialias=false",
          "-fs",
          "10",
          "-e",
          "tmux",
          "-L",
          fs::path(dir).filename().string(),
          "-f",
          dir + "/tmux.conf",
          "new-session",
          run + " " + dir + " " + kBinary};
}
std::vector<std::string> AlacrittyCommand(const std::string& dir, const std::string& run) {
  return {"alacritty",
          "-o",
          "window.dimensions.columns=80",
          "-o",
          "window.dimensions.lines=25",
          "-o",
          "font.normal.family=DejaVu Sans Mono",
          "-o",
          "font.size=10",
          "-o",
          "window.padding.x=0",
          "-o",
          "window.padding.y=0",
          "-e",
          run,
          dir,
          kBinary};
}
std::vector<std::string> KittyCommand(const std::string& dir, const std::string& run) {
  return {"kitty",
          "-o",
          "initial_window_width=80c",
          "-o",
          "initial_window_height=25c",
          "-o",
          "font_family=DejaVu Sans Mono",
          "-o",
          "font_size=10",
          "-o",
          "remember_window_size=no",
          "-o",
          "window_padding_width=0",
          "-o",
          "placement_strategy=top-left",
          "-o",
          "cursor_blink_interval=0",
          run,
          dir,
          kBinary};
}

// GNU screen in an xterm whose 16 colours are the VGA's, as a user who
// wants the PC's colours in screen sets them; screen's own defaults
// (alternate screen off).
std::vector<std::string> ScreenCommand(const std::string& dir, const std::string& run) {
  std::ofstream(dir + "/screenrc") << "startup_message off\n";
  static const char* kVga[16] = {"#000000", "#aa0000", "#00aa00", "#aa5500", "#0000aa", "#aa00aa",
                                 "#00aaaa", "#aaaaaa", "#555555", "#ff5555", "#55ff55", "#ffff55",
                                 "#5555ff", "#ff55ff", "#55ffff", "#ffffff"};
  std::vector<std::string> argv = {
      "xterm", "-geometry", "80x25+0+0", "-b", "0", "-w", "0", "-fa", "DejaVu Sans Mono:antialias=false",
      "-fs",   "10"};
  for (int i = 0; i < 16; ++i) {
    argv.push_back("-xrm");
    argv.push_back("XTerm*color" + std::to_string(i) + ": " + kVga[i]);
  }
  for (const std::string& a : {std::string("-e"), std::string("screen"), std::string("-c"), dir + "/screenrc",
                               std::string("-S"), fs::path(dir).filename().string(), run, dir, kBinary}) {
    argv.push_back(a);
  }
  return argv;
}
std::vector<std::string> StCommand(const std::string& dir, const std::string& run) {
  return {"st", "-g", "80x25+0+0", "-f",   "DejaVu Sans Mono:pixelsize=13:antialias=false",
          "-e", run,  dir,         kBinary};
}
std::vector<std::string> MltermCommand(const std::string& dir, const std::string& run) {
  return {"mlterm", "-g", "80x25+0+0", "-w", "13", "-A", "false", "--sb", "false", "-e", run, dir, kBinary};
}
std::vector<std::string> KonsoleCommand(const std::string& dir, const std::string& run) {
  return {"konsole",
          "--nofork",
          "--separate",
          "--hide-menubar",
          "--hide-tabbar",
          "-p",
          "TerminalColumns=80",
          "-p",
          "TerminalRows=25",
          "-p",
          "Font=DejaVu Sans Mono,10,-1,5,50,0,0,0,0,0",
          "-p",
          "AntiAliasFonts=false",
          "-p",
          "ScrollBarPosition=2",
          "-e",
          run,
          dir,
          kBinary};
}
std::vector<std::string> ZuttyCommand(const std::string& dir, const std::string& run) {
  return {"zutty",
          "-geometry",
          "80x25+0+0",
          "-fontpath",
          "/usr/share/fonts/truetype",
          "-font",
          "DejaVuSansMono",
          "-fontsize",
          "13",
          "-e",
          run,
          dir,
          kBinary};
}
std::vector<std::string> Xfce4Command(const std::string& dir, const std::string& run) {
  return {"dbus-run-session",
          "--",
          "xfce4-terminal",
          "--disable-server",
          "--geometry",
          "80x25+0+0",
          "--hide-menubar",
          "--hide-toolbar",
          "--hide-scrollbar",
          "--font",
          "DejaVu Sans Mono 10",
          "-x",
          run,
          dir,
          kBinary};
}

const Terminal kTerminals[] = {
    {"xterm", "xterm", true, 16, 6, XtermCommand},
    {"urxvt", "urxvt", true, 16, 6, UrxvtCommand},
    {"tmux", "tmux", true, 8, 6, TmuxCommand},
    {"screen", "screen", true, 0, 6, ScreenCommand, true},
    {"st", "st", true, 16, 6, StCommand},
    {"mlterm", "mlterm", true, 16, 6, MltermCommand},
    {"alacritty", "alacritty", false, 16, 60, AlacrittyCommand},
    {"kitty", "kitty", false, 16, 60, KittyCommand},
    {"zutty", "zutty", false, 16, 60, ZuttyCommand},
    {"konsole", "konsole", false, 16, 60, KonsoleCommand},
    {"xfce4", "xfce4-terminal", false, 16, 60, Xfce4Command, false, true},
};
void PrintTo(const Terminal& t, std::ostream* os) { *os << t.name; }

// The terminal's cells: the page is all colour 1 while the driver waits, so
// the cells are the rectangle of that colour around the middle of the
// biggest window (whatever margins, bars or borders the terminal draws).
std::optional<Grid> FindGrid(std::string& why) {
  const std::string tree = Output("xwininfo -root -children 2>/dev/null");
  std::stringstream lines(tree);
  std::string line;
  int bestArea = 0, wx = 0, wy = 0, ww = 0, wh = 0;
  while (std::getline(lines, line)) {
    int w = 0, h = 0, x = 0, y = 0;
    const size_t paren = line.rfind(')');
    if (paren == std::string::npos) continue;
    if (std::sscanf(line.c_str() + paren + 1, " %dx%d+%d+%d", &w, &h, &x, &y) != 4) continue;
    if (w * h > bestArea && w >= 80 * 4 && h >= 25 * 8) {
      bestArea = w * h;
      wx = x, wy = y, ww = w, wh = h;
    }
  }
  if (bestArea == 0) {
    why = "no terminal window:\n" + tree;
    return std::nullopt;
  }
  XwdImage shot;
  if (!shot.Read(Output("xwd -root -silent"))) {
    why = "no screenshot";
    return std::nullopt;
  }
  const int cx = wx + ww / 2, cy = wy + wh / 2;
  const Rgb colour = shot.At(cx, cy);
  int left = cx, right = cx, top = cy, bottom = cy;
  while (left > wx && shot.At(left - 1, cy) == colour) --left;
  while (right + 1 < wx + ww && shot.At(right + 1, cy) == colour) ++right;
  while (top > wy && shot.At(cx, top - 1) == colour) --top;
  while (bottom + 1 < wy + wh && shot.At(cx, bottom + 1) == colour) ++bottom;
  const int w = right - left + 1, h = bottom - top + 1;
  if (w % 80 != 0 || h % 25 != 0) {
    why = "the page is " + std::to_string(w) + "x" + std::to_string(h) + " pixels at " +
          std::to_string(left) + "," + std::to_string(top) + ", not 80x25 cells";
    return std::nullopt;
  }
  return Grid{left, top, w / 80, h / 25};
}

void Key(const std::string& key) { RunTool({"xdotool", "mousemove", "40", "40", "key", key}); }

bool WaitForFile(const std::string& path, int guard_ms) {
  const long end = Now_ms() + guard_ms;
  while (Now_ms() < end) {
    if (fs::exists(path)) return true;
    Sleep_ms(50);
  }
  return false;
}

void SaveShot(const XwdImage& shot, const std::string& name) {
  if (const char* dir = std::getenv("KOLT_SCREENSHOT_DIR"))
    shot.SavePpm(std::string(dir) + "/" + name + ".ppm");
}

class Compat : public ::testing::TestWithParam<Terminal> {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new Xvfb;
    xvfbError_ = xvfb_->Start();
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  static Xvfb* xvfb_;
  static std::string xvfbError_;
};
Xvfb* Compat::xvfb_ = nullptr;
std::string Compat::xvfbError_;

TEST_P(Compat, ColoursFadesAndTheTerminalGivenBack) {
  const Terminal& t = GetParam();
  const bool ci = std::getenv("CI") != nullptr;
  const bool all = std::getenv("KOLT_COMPAT_ALL") != nullptr;
  if (!t.ci && !all) GTEST_SKIP() << t.name << " runs with make compat (it needs OpenGL or a session bus)";
  std::string why = xvfbError_;
  for (const std::string tool : {t.program, "xterm", "xwd", "xdotool", "xwininfo"}) {
    if (why.empty() && !OnPath(tool)) why = tool + " is not installed (tools/install-deps.sh installs it)";
  }
  if (!why.empty()) {
    // In CI every terminal of the tests must be there: tools/install-deps.sh installs them.
    if (ci && t.ci) FAIL() << why;
    GTEST_SKIP() << why;
  }
  struct stat st {};
  ASSERT_EQ(stat(kBinary.c_str(), &st), 0) << "kolt-apply is not built";
  ASSERT_EQ(stat(kDriver.c_str(), &st), 0) << "compat_driver is not built";

  TempDir dir;
  // The keys a user types, as a headless key script: the menu walked with the
  // arrows, F1 and F2, the second role's form, the alias typed and edited
  // with Home, Ins, End, Left, Del and Right ("Zxe"), the form saved, F10.
  const std::string toMenu = "+3000 Enter\n";
  const std::string toForm = "+3500 Down\n+200 Down\n+200 Up\n+200 F1\n+200 F2\n+300 Enter\n";
  const std::string typed = "+2000 \"Neo\"\n";
  const std::string edits =
      "+300 Home\n+150 Ins\n+150 \"Z\"\n+150 End\n+150 Left\n+150 Del\n+150 Ins\n+150 Home\n+150 Right\n"
      "+150 \"x\"\n";
  std::string saved = toMenu + toForm + typed + edits;
  for (int field = 0; field < 10; ++field) saved += "+150 Enter\n";
  saved += "+150 \"y\"\n+6000 F10\n+2500 Enter\n";
  const Page title = HeadlessPage("", dir);
  const Page menu = HeadlessPage(toMenu, dir);
  const Page form = HeadlessPage(toMenu + toForm + typed, dir);
  ASSERT_EQ(title.attr.size(), 25u) << title.text;
  ASSERT_EQ(menu.attr.size(), 25u) << menu.text;
  ASSERT_EQ(form.attr.size(), 25u) << form.text;
  ASSERT_NE(form.text.find("Neo"), std::string::npos) << form.text;
  // The file the same keys save headless.
  const fs::path headless = dir / "headless";
  fs::create_directory(headless);
  std::ofstream(headless / "keys.txt") << saved;
  Output("cd '" + headless.string() + "' && KOLT_DISPLAY=headless KOLT_KEYS=keys.txt '" + kBinary +
         "' >/dev/null 2>&1");
  std::string savedName;
  for (const auto& e : fs::directory_iterator(headless)) {
    if (e.path().filename() != "keys.txt") savedName = e.path().filename().string();
  }
  ASSERT_FALSE(savedName.empty()) << "the headless run saved no file";
  ASSERT_EQ(savedName.substr(0, 4), "ZXE.") << savedName;

  const std::string log = dir / "terminal.log";
  const pid_t term = Spawn(t.command(dir.path.string(), kDriver), log);
  auto stop = [&] {
    kill(-term, SIGTERM);
    // Some terminals take their time over SIGTERM; their window must go before the next one.
    const long end = Now_ms() + 3000;
    while (waitpid(term, nullptr, WNOHANG) == 0) {
      if (Now_ms() > end) {
        kill(-term, SIGKILL);
        waitpid(term, nullptr, 0);
        break;
      }
      Sleep_ms(20);
    }
    const std::string session = dir.path.filename().string();
    if (std::string(t.name) == "tmux") RunTool({"tmux", "-L", session, "kill-server"});
    if (std::string(t.name) == "screen") RunTool({"screen", "-S", session, "-X", "quit"});
  };
  if (!WaitForFile(dir / "calibrate", 30000)) {
    stop();
    const std::string failed = std::string(t.name) + " did not run the driver: " + dir.Read("terminal.log");
    if (!t.ci) GTEST_SKIP() << failed;  // no usable OpenGL or session bus here
    FAIL() << failed;
  }
  std::optional<Grid> grid;
  std::string gridFault;
  for (int attempt = 0; attempt < 20 && !grid; ++attempt) {
    Sleep_ms(250);  // the terminal paints the page in its own time
    grid = FindGrid(gridFault);
  }
  std::ofstream(dir / "go").close();
  if (!grid) stop();
  ASSERT_TRUE(grid.has_value()) << gridFault;
  if (!WaitForFile(dir / "started", 30000)) {
    stop();
    FAIL() << t.name << " did not run the program: " << dir.Read("terminal.log");
  }
  auto screenshot = [&](XwdImage& shot) {
    return shot.Read(Output("xwd -root -silent"), grid->x, grid->y, 80 * grid->cw, 25 * grid->ch);
  };
  // The title fades in over about a second: screenshots as fast as they come.
  std::vector<XwdImage> shots;
  const long fadeEnd = Now_ms() + 2200;
  while (Now_ms() < fadeEnd) {
    XwdImage shot;
    if (screenshot(shot)) shots.push_back(std::move(shot));
  }
  ASSERT_GE(shots.size(), 8u) << "too few screenshots of the cells at " << grid->x << "," << grid->y << ", "
                              << grid->cw << "x" << grid->ch << " each:\n"
                              << Output("xwininfo -root -children 2>&1");
  // Each step a picture: the 16 colours as shown at step k, or where the
  // terminal shows the nearest of its 16, those; a fade is seen when several
  // pictures between black and full came.
  auto picture = [&](int k) { return t.nearest ? NearestColours(k) : StepColours(k); };
  std::vector<Colours> pictures;
  for (int k = 0; k <= 64; ++k) {
    if (std::find(pictures.begin(), pictures.end(), picture(k)) == pictures.end())
      pictures.push_back(picture(k));
  }
  auto indexOf = [&](int k) {
    return static_cast<size_t>(std::find(pictures.begin(), pictures.end(), picture(k)) - pictures.begin());
  };
  std::set<size_t> steps;
  for (size_t i = 0; i < shots.size(); ++i) {
    // The brightest pixel tells roughly which step; the nearest pictures are few enough to try all.
    std::vector<size_t> tries;
    if (t.nearest) {
      for (size_t p = 0; p < pictures.size(); ++p) tries.push_back(p);
    } else {
      int brightest = 0;
      for (int y = grid->y; y < grid->y + 24 * grid->ch; ++y) {
        for (int x = grid->x; x < grid->x + 80 * grid->cw; x += 2) {
          const Rgb p = shots[i].At(x, y);
          brightest = std::max({brightest, p[0], p[1], p[2]});
        }
      }
      int k = 0;
      while (k < 64 && Shown(15, k)[0] < brightest) ++k;
      for (int c = std::max(0, k - 1); c <= std::min(64, k + 1); ++c) tries.push_back(indexOf(c));
    }
    Match best;
    size_t bestPicture = 0;
    for (const size_t p : tries) {
      // Only a picture with at most 3% wrong cells counts: past that, the next one.
      const Match m = Compare(shots[i], *grid, title, 24, pictures[p], t.tolerance, 24 * 80 * 3 / 100);
      if (m.right > best.right) {
        best = m;
        bestPicture = p;
      }
    }
    // Steps next to black or full are too close to them to tell apart.
    if (best.Share() >= 0.97 && bestPicture > indexOf(2) && bestPicture < indexOf(62)) {
      steps.insert(bestPicture);
      SaveShot(shots[i], std::string(t.name) + "-title-step" + std::to_string(bestPicture));
    }
  }
  const Colours full = picture(64);
  // The title in full, once the fade is surely over.
  XwdImage titleShot;
  ASSERT_TRUE(screenshot(titleShot));
  SaveShot(titleShot, std::string(t.name) + "-title");
  const Match whole = Compare(titleShot, *grid, title, 24, full, t.tolerance);
  std::printf("%s: %zu screenshots, fade steps seen %s, title cells right %d of %d\n", t.name, shots.size(),
              ::testing::PrintToString(steps).c_str(), whole.right, whole.cells);
  EXPECT_GE(steps.size(), 3u) << "fade steps seen: " << ::testing::PrintToString(steps);
  EXPECT_GE(whole.Share(), 0.99) << "title cells right " << whole.right << " of " << whole.cells << ":"
                                 << whole.faults;

  // A screen that has settled: screenshots until the cells match or the guard
  // runs out (a loaded machine runs the terminal late, never the program wrong).
  auto settled = [&](XwdImage& shot, const Page& page, int guard_ms) {
    Match m;
    const long end = Now_ms() + guard_ms;
    do {
      if (!screenshot(shot)) continue;
      m = Compare(shot, *grid, page, 25, full, t.tolerance);
      if (m.Share() >= 0.99) break;
      Sleep_ms(100);
    } while (Now_ms() < end);
    return m;
  };

  Key("Return");
  Sleep_ms(3500);  // the title fades out, the menu fades in
  XwdImage menuShot;
  const Match m = settled(menuShot, menu, 10000);
  SaveShot(menuShot, std::string(t.name) + "-menu");
  std::printf("%s: menu cells right %d of %d\n", t.name, m.right, m.cells);
  EXPECT_GE(m.Share(), 0.99) << "menu cells right " << m.right << " of " << m.cells << ":" << m.faults;

  // Down, Down, Up: the second role; F1 and F2 (or the twins ";" and "<"
  // where the terminal keeps them) switch the tune and stop it.
  for (const char* k : {"Down", "Down", "Up", t.twins ? "semicolon" : "F1", t.twins ? "less" : "F2"}) {
    Key(k);
    Sleep_ms(200);
  }
  Key("Return");
  Sleep_ms(2000);
  RunTool({"xdotool", "type", "--delay", "30", "Neo"});
  Sleep_ms(300);
  XwdImage formShot;
  const Match f = settled(formShot, form, 10000);
  SaveShot(formShot, std::string(t.name) + "-form");
  std::printf("%s: form cells right %d of %d\n", t.name, f.right, f.cells);
  EXPECT_GE(f.Share(), 0.99) << "form cells right " << f.right << " of " << f.cells << ":" << f.faults;
  for (const char* k : {"Home", "Insert", "Z", "End", "Left", "Delete", "Insert", "Home", "Right", "x"}) {
    Key(k);
    Sleep_ms(150);
  }
  for (int field = 0; field < 10; ++field) {
    Key("Return");
    Sleep_ms(150);
  }
  Key("y");
  Sleep_ms(6000);  // saved; a closing transition, the menu fades in
  Key(t.twins ? "D" : "F10");
  Sleep_ms(2500);  // the exit screen drops in and bounces
  Key("Return");
  const bool done = WaitForFile(dir / "done", 15000);
  stop();
  ASSERT_TRUE(done) << "the program did not end: " << dir.Read("terminal.log");
  const int status = std::stoi(dir.Read("exit"));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status;
  // The keys did in the terminal what they do headless.
  ASSERT_TRUE(fs::exists(dir / savedName)) << savedName << " was not saved";
  EXPECT_EQ(dir.Read(savedName), TempDir::ReadText(headless / savedName));

  // What the terminal reports after the program is what it reported before.
  const std::string before = dir.Read("before"), after = dir.Read("after");
  size_t colours = 0;
  for (size_t p = before.find("]4;"); p != std::string::npos; p = before.find("]4;", p + 1)) ++colours;
  EXPECT_EQ(colours, t.reported) << "the theme is not readable: " << before;
  EXPECT_EQ(after, before);
  EXPECT_EQ(dir.Read("stty-after"), dir.Read("stty-before"));
  // kitty logs every sequence it cannot parse (a stray ST after CAN was one).
  const std::string terminalLog = dir.Read("terminal.log");
  EXPECT_EQ(terminalLog.find("PARSE ERROR"), std::string::npos) << terminalLog;
  if (before.find("$r") == std::string::npos) {
    std::printf("%s reports no cursor style: the program leaves it alone\n", t.name);
  }
}

INSTANTIATE_TEST_SUITE_P(Terminals, Compat, ::testing::ValuesIn(kTerminals),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace

}  // namespace kolt
