// The program under boards of today, each played by a stand-in that writes
// the drop file as that board writes it and bridges the caller as it does:
// a board that runs the door on a pseudo-terminal (standard input and output)
// and one that waits for the door to connect back, both doing the telnet
// themselves. The sysop's log is read from a syslog socket the test binds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "door/caller.h"
#include "support/read_only_dir.h"
#include "support/temp_dir.h"

namespace kolt {

namespace {

std::string BinaryPath() { return std::string(KOLT_BINARY_DIR) + "/kolt-apply"; }

// A drop file as ENiGMA writes it: telnet, no handle, CR LF lines.
const std::string kEnigmaDoor32 =
    "2\r\n-1\r\n115200\r\nKOLT HQ\r\n1\r\nJohn Doe\r\nNeo \"the one\"\r\n20\r\n546\r\n1\r\n3\r\n";

// The syslog socket: every line a door sends is kept.
class SyslogSocket {
 public:
  explicit SyslogSocket(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  }
  ~SyslogSocket() { close(fd_); }
  std::vector<std::string> Lines() {
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd_, buf, sizeof buf, 0)) > 0) lines_.emplace_back(buf, static_cast<size_t>(n));
    return lines_;
  }
  std::string Setting() const { return "syslog:" + path_; }

 private:
  std::string path_;
  int fd_ = -1;
  std::vector<std::string> lines_;
};

// The door as a board starts it: in `dir`, with `env`, standard input,
// output and error on the terminal line `ttyPath` (else /dev/null); the
// program itself, or `argv` (the wrapper a board runs).
class DoorProcess {
 public:
  DoorProcess(const TempDir& dir, const std::map<std::string, std::string>& env, const std::string& ttyPath,
              const std::vector<std::string>& argv = {}) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir.path.c_str()) != 0) _exit(99);
      setsid();
      // The first terminal a session leader opens becomes its controlling one.
      const int io = open(ttyPath.empty() ? "/dev/null" : ttyPath.c_str(), O_RDWR);
      for (int fd = 0; fd <= 2; ++fd) dup2(io, fd);
      for (const char* name :
           {"KOLT_AUDIO", "KOLT_COLOR", "KOLT_DOOR_IO", "KOLT_DOOR_CONNECT", "KOLT_LOG", "KOLT_DIR"})
        unsetenv(name);
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      if (!argv.empty()) execv(args[0], args.data());
      execl(BinaryPath().c_str(), "kolt-apply", static_cast<char*>(nullptr));
      _exit(98);
    }
  }
  ~DoorProcess() {
    if (!ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
    }
  }
  bool WaitForEnd(int ms) {
    const int64_t end = NowMs() + ms;
    while (!ended_) {
      if (waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
      if (!ended_ && NowMs() >= end) return false;
      if (!ended_) usleep(5000);
    }
    return true;
  }
  int ExitCode() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool ended_ = false;
};

// Copies bytes both ways until one side closes, then hangs up the other,
// as a board does between its caller and a door.
class Bridge {
 public:
  Bridge(int a, int b) : thread_([this, a, b] { Run(a, b); }) {}
  ~Bridge() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run(int a, int b) {
    char buf[16384];
    while (!stop_) {
      pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (poll(p, 2, 50) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (p[i].revents == 0) continue;
        const ssize_t n = read(p[i].fd, buf, sizeof buf);
        if (n <= 0) {
          close(a);
          close(b);
          return;
        }
        for (ssize_t off = 0; off < n;) {
          const ssize_t w = write(p[1 - i].fd, buf + off, static_cast<size_t>(n - off));
          if (w <= 0) {
            close(a);
            close(b);
            return;
          }
          off += w;
        }
      }
    }
  }
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

const std::string kMenuFirstRow = "[.....PPE.CODER.....]";

bool ReachMenu(Caller& caller) {
  if (!caller.WaitFor([&] { return !caller.data.empty(); }, 10000)) return false;
  caller.Wait(3000);
  caller.Enter();
  return caller.WaitFor([&] { return caller.screen.Text(10, 42, 21) == kMenuFirstRow; }, 15000);
}

// Fills in the first role's form as Neo and confirms with `confirm`.
void Apply(Caller& caller, const std::string& confirm) {
  caller.Wait(2500);
  caller.Enter();
  ASSERT_TRUE(caller.WaitFor([&] { return caller.screen.Text(2, 2, 5) == "Alias"; }, 10000))
      << caller.screen.All();
  caller.Wait(1500);
  caller.Type("Neo");
  caller.Enter();
  for (int field = 0; field < 9; ++field) {
    caller.Wait(100);
    caller.Enter();
  }
  caller.Wait(700);
  caller.Type(confirm);
}

// The door wrapper as installed, its paths leading to this build.
std::string Wrapper(const TempDir& dir) {
  std::ifstream in(std::string(KOLT_SOURCE_DIR) + "/tools/service/kolt-door.in");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string token = "@KOLT_BINDIR@";
  text.replace(text.find(token), token.size(), KOLT_BINARY_DIR);
  std::string path = dir / "kolt-door";
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), 0755);
  return path;
}

// A board that runs native doors on a pseudo-terminal: the drop file as it
// writes it, the command line its sysop gives (%N: the node's directory,
// relative to where the board runs; %F: the drop file's full path).
struct StdioBoard {
  const char* name;
  std::string door32;
  std::vector<std::string> args;
  bool applies;  // the caller fills in the form and leaves; else hangs up at the menu
};

std::ostream& operator<<(std::ostream& o, const StdioBoard& b) { return o << b.name; }

class StdioBoards : public ::testing::TestWithParam<StdioBoard> {};

TEST_P(StdioBoards, TheDoorOnAPseudoTerminalBridgedToTheCaller) {
  const StdioBoard& b = GetParam();
  struct stat st {};
  if (stat(BinaryPath().c_str(), &st) != 0) GTEST_SKIP() << "kolt-apply is not built";
  TempDir work, board;
  std::filesystem::create_directories(board.path / "node3");
  const std::string drop = board / "node3/DOOR32.SYS";
  std::ofstream(drop, std::ios::binary) << b.door32;
  SyslogSocket log(board / "log");
  // The board's side of the door's terminal line.
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);

  std::vector<std::string> argv{Wrapper(board)};
  for (const std::string& a : b.args) argv.push_back(a == "%F" ? drop : a == "%N" ? "node3/" : a);
  DoorProcess door(board, {{"KOLT_DIR", work.path.string()}, {"KOLT_LOG", log.Setting()}}, slave, argv);
  Bridge bridge(master, pair[1]);
  Caller caller(pair[0], "ANSI");
  ASSERT_TRUE(ReachMenu(caller)) << caller.screen.All();
  EXPECT_FALSE(caller.askedType) << "telnet sent over a raw stream";
  if (!b.applies) {
    close(pair[0]);  // the caller hangs up; the board closes the door's line
    ASSERT_TRUE(door.WaitForEnd(5000));
    EXPECT_EQ(door.ExitCode(), 100);
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("start host=door user=\"Neo\" real=\"John Doe\" node=3 via=\"standard input and "
                            "output\""),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("ended=\"hung up\" code=100"), std::string::npos) << lines[1];
    return;
  }
  Apply(caller, "y");
  ASSERT_TRUE(caller.WaitFor([&] { return caller.screen.Text(10, 42, 21) == kMenuFirstRow; }, 10000));
  caller.Wait(2500);
  caller.Raw("\x1b");  // leave
  caller.Wait(5000);
  caller.Enter();
  ASSERT_TRUE(door.WaitForEnd(10000));
  EXPECT_EQ(door.ExitCode(), 1);
  caller.Wait(300);
  EXPECT_EQ(caller.screen.Row(0), "Upload");
  EXPECT_EQ(caller.screen.Row(1), "NEO.PPC");
  // A line discipline left cooking would have echoed and turned the Enters
  // into line feeds: the form is saved as typed.
  std::ifstream saved(work / "NEO.PPC", std::ios::binary);
  ASSERT_TRUE(saved);
  const std::string bytes((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());

  const std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("start host=door user=\"Neo \\x22the one\\x22\" real=\"John Doe\" node=3"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("via=\"standard input and output\""), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].rfind("<30>", 0), 0u) << "daemon.info";
  EXPECT_NE(lines[1].find("role=\"PPE CODER\" saved=\"NEO.PPC\" size=" + std::to_string(bytes.size()) +
                          " ended=\"finished\" code=1"),
            std::string::npos)
      << lines[1];
}

INSTANTIATE_TEST_SUITE_P(
    Boards, StdioBoards,
    ::testing::Values(
        // ENiGMA's abracadabra, io: stdio, args ["{dropFilePath}"]: no handle.
        StdioBoard{"Enigma", kEnigmaDoor32, {"%F"}, true},
        // Synchronet, I/O method Standard, command line "kolt-door --stdio %f":
        // its own socket's number, lines ending in LF.
        StdioBoard{"Synchronet",
                   "2\n1023\n115200\nSynchronet 3.19c\n1\nJohn Doe\nNeo\n50\n60\n1\n3\n",
                   {"--stdio", "%F"},
                   false},
        // Mystic for Linux, menu command D3 with "kolt-door --stdio %P": the
        // node's directory, CR LF lines.
        StdioBoard{"Mystic",
                   "2\r\n7\r\n38400\r\nMystic 1.12 A48\r\n1\r\nJohn Doe\r\nNeo\r\n20\r\n60\r\n1\r\n3\r\n",
                   {"--stdio", "%N"},
                   false}),
    [](const ::testing::TestParamInfo<StdioBoard>& i) { return std::string(i.param.name); });

TEST(Boards, EnigmaConnectBackAndAHangUpLoggedAsOne) {
  struct stat st {};
  if (stat(BinaryPath().c_str(), &st) != 0) GTEST_SKIP() << "kolt-apply is not built";
  TempDir work, board;
  std::ofstream(board / "DOOR32.SYS", std::ios::binary) << kEnigmaDoor32;
  SyslogSocket log(board / "log");
  // The board's temporary server on 127.0.0.1.
  const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(server, 1), 0);
  ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string port = std::to_string(ntohs(addr.sin_port));

  DoorProcess door(work,
                   {{"KOLT_DISPLAY", "door"},
                    {"KOLT_DOOR32", board / "DOOR32.SYS"},
                    {"KOLT_DOOR_CONNECT", "127.0.0.1:" + port},
                    {"KOLT_LOG", log.Setting()}},
                   "");
  pollfd p{server, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1) << "the door did not connect back";
  const int doorEnd = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(doorEnd, 0);
  close(server);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  auto bridge = std::make_unique<Bridge>(doorEnd, pair[1]);
  Caller caller(pair[0], "ANSI");
  ASSERT_TRUE(ReachMenu(caller)) << caller.screen.All();
  close(pair[0]);  // the caller hangs up; the board closes the door's connection
  ASSERT_TRUE(door.WaitForEnd(5000));
  EXPECT_EQ(door.ExitCode(), 100);
  bridge.reset();

  const std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("via=\"connected to 127.0.0.1:" + port + "\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("saved=none why=\"no role chosen\" ended=\"hung up\" code=100"), std::string::npos)
      << lines[1];
  EXPECT_EQ(lines[1].find("Disk read error"), std::string::npos) << lines[1];
  EXPECT_TRUE(work.Names().empty());
}

TEST(Boards, TheBoardsMinutesRunningOutIsLoggedAsTimeUp) {
  struct stat st {};
  if (stat(BinaryPath().c_str(), &st) != 0) GTEST_SKIP() << "kolt-apply is not built";
  TempDir work, board;
  // No minutes left: the door closes on the caller at once, as a hang-up.
  std::ofstream(board / "DOOR32.SYS", std::ios::binary)
      << "2\r\n-1\r\n115200\r\nKOLT HQ\r\n1\r\nJohn Doe\r\nNeo\r\n20\r\n0\r\n1\r\n3\r\n";
  SyslogSocket log(board / "log");
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  DoorProcess door(
      work, {{"KOLT_DISPLAY", "door"}, {"KOLT_DOOR32", board / "DOOR32.SYS"}, {"KOLT_LOG", log.Setting()}},
      ptsname(master));
  std::string shown;
  const int64_t end = NowMs() + 10000;
  while (shown.find("Your time on the board is up") == std::string::npos && NowMs() < end) {
    pollfd p{master, POLLIN, 0};
    char buf[4096];
    if (poll(&p, 1, 50) == 1) {
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      shown.append(buf, static_cast<size_t>(n));
    }
  }
  EXPECT_NE(shown.find("Your time on the board is up"), std::string::npos) << shown;
  ASSERT_TRUE(door.WaitForEnd(5000));
  EXPECT_EQ(door.ExitCode(), 100);
  close(master);
  const std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("ended=\"time up\" code=100"), std::string::npos) << lines[1];
}

TEST(Boards, ConnectBackOnlyToThisMachine) {
  struct stat st {};
  if (stat(BinaryPath().c_str(), &st) != 0) GTEST_SKIP() << "kolt-apply is not built";
  TempDir work, board;
  std::ofstream(board / "DOOR32.SYS", std::ios::binary) << kEnigmaDoor32;
  struct Case {
    std::string where, any, error;
  } const kCases[] = {
      {"192.0.2.1:2323", "", "not this machine; a board elsewhere needs KOLT_DOOR_CONNECT_ANY=yes"},
      {"127.0.0.1:0", "", "the port must be a number from 1 to 65535"},
      {"127.0.0.1:http", "", "the port must be a number from 1 to 65535"},
      {"2323", "", "must be HOST:PORT or the path of a Unix socket"},
      {board / "no-socket", "", "cannot connect: No such file or directory"},
      {"127.0.0.1:2323", "maybe", "KOLT_DOOR_CONNECT_ANY must be yes or no"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.where);
    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(err[1], 2);
      setenv("KOLT_DISPLAY", "door", 1);
      setenv("KOLT_DOOR32", (board / "DOOR32.SYS").c_str(), 1);
      setenv("KOLT_DOOR_CONNECT", c.where.c_str(), 1);
      setenv("KOLT_DOOR_CONNECT_ANY", c.any.c_str(), 1);
      setenv("KOLT_LOG", "off", 1);
      execl(BinaryPath().c_str(), "kolt-apply", static_cast<char*>(nullptr));
      _exit(98);
    }
    close(err[1]);
    std::string text;
    char buf[1024];
    ssize_t n;
    while ((n = read(err[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(text.find(c.error), std::string::npos) << text;
  }
}

TEST(Boards, AFailedSaveIsToldToTheCallerAndLogged) {
  struct stat st {};
  if (stat(BinaryPath().c_str(), &st) != 0) GTEST_SKIP() << "kolt-apply is not built";
  TempDir work, board;
  ReadOnlyDir readOnly(work.path);
  if (!readOnly.Ok()) GTEST_SKIP() << "no way to make a directory read-only here";
  SyslogSocket log(board / "log");
  Connection conn;
  int err[2];
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(work.path.c_str()) != 0) _exit(99);
    dup2(conn.program, 0);
    dup2(conn.program, 1);
    dup2(err[1], 2);
    unsetenv("KOLT_AUDIO");
    unsetenv("KOLT_COLOR");
    setenv("KOLT_DISPLAY", "telnet", 1);
    setenv("KOLT_LOG", log.Setting().c_str(), 1);
    execl(BinaryPath().c_str(), "kolt-apply", static_cast<char*>(nullptr));
    _exit(98);
  }
  close(err[1]);
  close(conn.program);
  conn.program = -1;
  Caller caller(conn.caller, "ANSI");
  ASSERT_TRUE(ReachMenu(caller)) << caller.screen.All();
  Apply(caller, "y");
  ASSERT_TRUE(caller.WaitFor([&] { return caller.closed; }, 10000)) << caller.screen.All();
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 5);
  EXPECT_EQ(caller.screen.Row(24), "Your application could not be saved; the sysop has been told.");
  // The form stays as the caller filled it in.
  EXPECT_EQ(caller.screen.Text(2, 23, 4), "[Neo");
  const std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("start host=telnet peer=\"127.0.0.1:"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].rfind("<27>", 0), 0u) << "daemon.err: " << lines[1];
  EXPECT_NE(lines[1].find("role=\"PPE CODER\" saved=none why=\"the save failed\" ended=\"error\" code=5 "
                          "report=\"Runtime error 5: File access denied"),
            std::string::npos)
      << lines[1];
  std::string errors;
  char buf[1024];
  ssize_t n;
  while ((n = read(err[0], buf, sizeof buf)) > 0) errors.append(buf, static_cast<size_t>(n));
  close(err[0]);
  EXPECT_NE(errors.find("Runtime error 5"), std::string::npos) << errors;
}

}  // namespace

}  // namespace kolt
