// A caller who floods the program from the first byte on, while it is still
// asking the client what it is and after: plain bytes, telnet commands (read
// or never read), subnegotiations that go on and on. The program's peak
// memory (its VmHWM) stays small, and afterwards it still shows the caller
// the menu.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <string>

#include "door/caller.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kolt {

namespace {

constexpr long kMaxPeak_kB = 32 * 1024;
// Longer than the wait for the client's answers, so the flood reaches the program too.
constexpr int64_t kFlood_ms = 3000;

enum class Input : uint8_t { kPlain, kCommands, kCommandsRead, kSubnegotiations };

struct Row {
  const char* name;
  const char* display;  // KOLT_DISPLAY
  char comm;            // DOOR32.SYS comm type for the door
  Input input;
};

std::string FloodChunk(Input input) {
  constexpr char kIac = '\xff', kSb = '\xfa', kSe = '\xf0';
  std::string chunk;
  switch (input) {
    case Input::kPlain:
      while (chunk.size() < 65536) chunk += "abcxyz\xb0\xdb";
      break;
    case Input::kCommands:
    case Input::kCommandsRead:
      // Options we refuse are answered every time; NOP and GA are not.
      while (chunk.size() < 65536)
        chunk += std::string{kIac, '\xfd', 99,     kIac, '\xfb', 98,     kIac, '\xfe',
                             97,   kIac,   '\xfc', 96,   kIac,   '\xf1', kIac, '\xf9'};
      break;
    case Input::kSubnegotiations:
      // A terminal type a megabyte long, escaped IACs in it, then one that never ends.
      chunk = std::string{kIac, kSb, 24, 0};
      for (int i = 0; i < 16384; ++i) chunk += std::string("ansi") + kIac + kIac + "bbs" + kIac + kIac;
      chunk += std::string{kIac, kSe, kIac, kSb, 31};
      chunk += std::string(65536, 'x');
      break;
  }
  return chunk;
}

class Flood : public ::testing::TestWithParam<Row> {};

TEST_P(Flood, PeakMemoryStaysBoundedAndTheCallerIsStillServed) {
  const Row& row = GetParam();
  const TempDir work, drop;
  Connection conn;
  const std::string dropFile = drop / "DOOR32.SYS";
  std::ofstream(dropFile, std::ios::binary)
      << row.comm << "\r\n5\r\n115200\r\nKOLT HQ\r\n1\r\nJohn Doe\r\nNeo\r\n10\r\n60\r\n1\r\n1\r\n";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(work.path.c_str()) != 0) _exit(99);
    const int null = open("/dev/null", O_RDWR);
    if (std::string(row.display) == "door") {
      dup2(conn.program, 5);
      dup2(null, 0);
      dup2(null, 1);
      setenv("KOLT_DOOR32", dropFile.c_str(), 1);
    } else {
      dup2(conn.program, 0);
      dup2(conn.program, 1);
    }
    dup2(null, 2);
    setenv("KOLT_DISPLAY", row.display, 1);
    unsetenv("KOLT_AUDIO");
    unsetenv("KOLT_COLOR");
    const std::string binary = std::string(KOLT_BINARY_DIR) + "/kolt-apply";
    execl(binary.c_str(), "kolt-apply", static_cast<char*>(nullptr));
    _exit(98);
  }
  ASSERT_GT(pid, 0);
  close(conn.program);
  conn.program = -1;

  // The flood, as fast as the program takes it; a caller that reads reads everything.
  const std::string chunk = FloodChunk(row.input);
  const bool reads = row.input == Input::kCommandsRead;
  fcntl(conn.caller, F_SETFL, O_NONBLOCK);
  size_t sent = 0, at = 0;
  const int64_t end = NowMs() + kFlood_ms;
  while (NowMs() < end) {
    pollfd p{conn.caller, static_cast<short>(POLLOUT | (reads ? POLLIN : 0)), 0};
    if (poll(&p, 1, 20) <= 0) continue;
    if (p.revents & POLLIN) {
      char buf[65536];
      while (recv(conn.caller, buf, sizeof buf, 0) > 0) {
      }
    }
    if (p.revents & POLLOUT) {
      const ssize_t n = send(conn.caller, chunk.data() + at, chunk.size() - at, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        at = (at + static_cast<size_t>(n)) % chunk.size();
      }
    }
    ASSERT_FALSE(p.revents & (POLLERR | POLLHUP)) << "the program hung up after " << sent << " bytes";
  }
  fcntl(conn.caller, F_SETFL, 0);

  // What was owed to the caller comes after all, and the program goes on:
  // a key ends the intro (after the end of a subnegotiation cut short).
  Caller caller(conn.caller, "ansi");
  caller.Raw(std::string{'\xff', '\xf0'});
  bool menu = false;
  for (int tries = 0; tries < 60 && !menu; ++tries) {
    caller.Raw("a");
    menu = caller.WaitFor([&] { return caller.screen.Text(10, 42, 21) == "[.....PPE.CODER.....]"; }, 500);
  }
  const long peak = PeakMemory_kB(pid);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_TRUE(menu) << "no menu after a flood of " << sent << " bytes";
  ASSERT_GT(peak, 0);
  std::printf("%s: %zu bytes in %lld ms, peak %ld kB\n", row.name, sent, static_cast<long long>(kFlood_ms),
              peak);
  // The sanitizers' shadow memory and quarantine are no measure of the program's.
  if (!kSanitized) {
    EXPECT_LT(peak, kMaxPeak_kB) << "after " << sent << " bytes";
  }
}

const Row kRows[] = {
    {"TelnetPlain", "telnet", '2', Input::kPlain},
    {"TelnetCommands", "telnet", '2', Input::kCommands},
    {"TelnetCommandsRead", "telnet", '2', Input::kCommandsRead},
    {"TelnetSubnegotiations", "telnet", '2', Input::kSubnegotiations},
    {"DoorTelnetPlain", "door", '2', Input::kPlain},
    {"DoorTelnetCommands", "door", '2', Input::kCommands},
    {"DoorTelnetSubnegotiations", "door", '2', Input::kSubnegotiations},
    {"DoorSerialPlain", "door", '1', Input::kPlain},
    {"DoorSerialCommandBytes", "door", '1', Input::kCommands},
};

INSTANTIATE_TEST_SUITE_P(Callers, Flood, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) { return row.param.name; });

}  // namespace

}  // namespace kolt
