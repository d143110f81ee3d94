// The DOOR32.SYS reader: good and bad drop files, and the comm handle checked
// before it is used.
#include "host/door/door32.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace kolt {

namespace {

const std::string kGood = "2\r\n5\r\n38400\r\nKOLT HQ 1.0\r\n17\r\nJohn Doe\r\nNeo\r\n50\r\n42\r\n1\r\n3\r\n";

TEST(Door32, GoodFiles) {
  struct Case {
    const char* what;
    std::string text;
    Door32::Comm comm;
    int handle;
    uint32_t minutes;
    Door32::Emulation emulation;
    const char* alias;
  } const kCases[] = {
      {"CR LF lines", kGood, Door32::Comm::kTelnet, 5, 42, Door32::Emulation::kAnsi, "Neo"},
      {"LF lines, no last line end", "1\n0\n0\nB\n1\nR\nA\n10\n9999\n0\n1", Door32::Comm::kSerial, 0, 9999,
       Door32::Emulation::kAscii, "A"},
      {"blanks around values, empty names", "0 \n 3\n0\n\n0\n\n\n0\n0\n4\n0\n", Door32::Comm::kLocal, 3, 0,
       Door32::Emulation::kMaxGraphics, ""},
      {"lines after the eleventh are not ours", kGood + "extra\r\n\x01\r\n", Door32::Comm::kTelnet, 5, 42,
       Door32::Emulation::kAnsi, "Neo"},
      {"CP437 letters in names", "2\n7\n0\nB\n1\nJ\x81rgen\n\x8e\x99\n1\n5\n2\n1\n", Door32::Comm::kTelnet, 7,
       5, Door32::Emulation::kAvatar, "\x8e\x99"},
      {"no handle: the board bridges standard I/O, as ENiGMA writes it",
       "2\r\n-1\r\n115200\r\nKOLT HQ\r\n1\r\nJohn Doe\r\nNeo\r\n20\r\n546\r\n1\r\n1\r\n",
       Door32::Comm::kTelnet, Door32::kStandardIo, 546, Door32::Emulation::kAnsi, "Neo"},
      {"largest numbers", "2\n2147483647\n4294967295\nB\n1\nR\nA\n1\n4294967295\n3\n1\n",
       Door32::Comm::kTelnet, 2147483647, 4294967295u, Door32::Emulation::kRip, "A"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Door32 d;
    EXPECT_EQ(ParseDoor32(c.text, d), "");
    EXPECT_EQ(d.comm, c.comm);
    EXPECT_EQ(d.handle, c.handle);
    EXPECT_EQ(d.minutesLeft, c.minutes);
    EXPECT_EQ(d.emulation, c.emulation);
    EXPECT_EQ(d.alias, c.alias);
  }
  Door32 d;
  ASSERT_EQ(ParseDoor32(kGood, d), "");
  EXPECT_EQ(d.baud, 38400u);
  EXPECT_EQ(d.bbs, "KOLT HQ 1.0");
  EXPECT_EQ(d.userRecord, 17u);
  EXPECT_EQ(d.realName, "John Doe");
  EXPECT_EQ(d.security, 50u);
  EXPECT_EQ(d.node, 3u);
}

std::string WithLine(int line, const std::string& value) {
  std::string out;
  size_t from = 0;
  for (int i = 1; i <= 11; ++i) {
    const size_t end = kGood.find("\r\n", from);
    out += (i == line ? value : kGood.substr(from, end - from)) + "\r\n";
    from = end + 2;
  }
  return out;
}

TEST(Door32, BadFilesAreRefusedWithTheLineNamed) {
  struct Case {
    const char* what;
    std::string text, error;
  } const kCases[] = {
      {"empty", "", "has 0 lines, not 11"},
      {"ten lines", kGood.substr(0, kGood.rfind("3\r\n")), "has 10 lines, not 11"},
      {"comm type 3", WithLine(1, "3"), "line 1 (comm type) is not a number from 0 to 2"},
      {"negative handle", WithLine(2, "-2"), "line 2 (comm handle) is not a number from -1"},
      {"handle beyond an int", WithLine(2, "2147483648"), "line 2 (comm handle) is not a number"},
      {"handle with a path", WithLine(2, "/dev/tcp"), "line 2 (comm handle) is not a number"},
      {"handle empty", WithLine(2, ""), "line 2 (comm handle) is not a number"},
      {"baud with letters", WithLine(3, "38400bps"), "line 3 (baud rate) is not a number"},
      {"baud too large", WithLine(3, "99999999999"), "line 3 (baud rate) is not a number"},
      {"escape in the BBS name", WithLine(4, "B\x1b[2J"), "line 4 (BBS name) is longer than"},
      {"overlong real name", WithLine(6, std::string(101, 'x')), "line 6 (real name) is longer than"},
      {"NUL in the alias", WithLine(7, std::string("N\0o", 3)), "line 7 (user alias) is longer than"},
      {"signed security", WithLine(8, "+5"), "line 8 (security) is not a number"},
      {"minutes as a fraction", WithLine(9, "4.5"), "line 9 (minutes left) is not a number"},
      {"emulation 5", WithLine(10, "5"), "line 10 (emulation) is not a number from 0 to 4"},
      {"node missing", WithLine(11, ""), "line 11 (node) is not a number"},
      {"too large", kGood + std::string(5000, '\n'), "too large for a drop file"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Door32 d;
    d.alias = "kept";
    const std::string err = ParseDoor32(c.text, d);
    EXPECT_EQ(err.substr(0, c.error.size()), c.error) << err;
    EXPECT_EQ(d.alias, "kept");  // nothing taken from a bad file
  }
}

TEST(Door32, ReadsOnlyARegularFile) {
  TempDir dir;
  const std::string good = (dir.path / "DOOR32.SYS").string();
  std::ofstream(good, std::ios::binary) << kGood;
  Door32 d;
  EXPECT_EQ(ReadDoor32(good, d), "");
  EXPECT_EQ(d.alias, "Neo");
  EXPECT_EQ(ReadDoor32((dir.path / "missing").string(), d).substr(0, 15), "cannot open it:");
  EXPECT_EQ(ReadDoor32(dir.path.string(), d), "is not a regular file");
  const std::string fifo = (dir.path / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(ReadDoor32(fifo, d), "is not a regular file");
}

TEST(Door32, CommHandleMustBeAnOpenConnection) {
  int stream[2], datagram[2], pipeFds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stream), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, datagram), 0);
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  const int pty = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(pty, 0);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  int closed = dup(null);
  close(closed);
  struct Case {
    const char* what;
    Door32::Comm comm;
    int handle;
    bool good;
  } const kCases[] = {
      {"telnet on a stream socket", Door32::Comm::kTelnet, stream[0], true},
      {"telnet on a datagram socket", Door32::Comm::kTelnet, datagram[0], false},
      {"telnet on a pipe", Door32::Comm::kTelnet, pipeFds[1], false},
      {"telnet on a terminal", Door32::Comm::kTelnet, pty, false},
      {"telnet on a closed descriptor", Door32::Comm::kTelnet, closed, false},
      {"serial on a terminal", Door32::Comm::kSerial, pty, true},
      {"serial on a stream socket", Door32::Comm::kSerial, stream[1], true},
      {"serial on /dev/null", Door32::Comm::kSerial, null, false},
      {"serial on a pipe", Door32::Comm::kSerial, pipeFds[0], false},
      {"serial on a closed descriptor", Door32::Comm::kSerial, closed, false},
      {"local needs no handle", Door32::Comm::kLocal, closed, true},
  };
  for (const Case& c : kCases) {
    Door32 d;
    d.comm = c.comm;
    d.handle = c.handle;
    EXPECT_EQ(CheckCommHandle(d).empty(), c.good) << c.what << ": " << CheckCommHandle(d);
  }
  for (int fd : {stream[0], stream[1], datagram[0], datagram[1], pipeFds[0], pipeFds[1], pty, null})
    close(fd);
}

}  // namespace

}  // namespace kolt
