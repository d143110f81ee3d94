// The sysop's log: what a caller or a board typed stays one printable line,
// and KOLT_LOG takes only what it names.
#include "host/core/session_log.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <stdexcept>

#include "host/core/end_signal.h"
#include "host/core/host.h"

namespace kolt {

namespace {

// Bytes outside printable ASCII, and the quote and backslash themselves, become \x and two
// uppercase hex digits. A quote inside the text thus can't be taken for the closing one, and UTF-8
// is escaped byte by byte: one block character gives \xE2\x96\x88.
TEST(SessionLog, OutsideTextIsQuotedOnOneLine) {
  struct Case {
    // Strings rather than char pointers, so that the case with a NUL inside keeps all three of its
    // bytes.
    std::string text, logged;
  } const kCases[] = {
      {"Neo", "\"Neo\""},
      {"", "\"\""},
      {"say \"hi\" \\o/", "\"say \\x22hi\\x22 \\x5Co/\""},
      {"line\r\nnext: <13>forged", "\"line\\x0D\\x0Anext: <13>forged\""},
      {"\x1b[2J\x07", "\"\\x1B[2J\\x07\""},
      {"J\x81rgen \xe2\x96\x88", "\"J\\x81rgen \\xE2\\x96\\x88\""},
      {std::string("a\0b", 3), "\"a\\x00b\""},
  };
  for (const Case& c : kCases) EXPECT_EQ(LogQuoted(c.text), c.logged);
}

// The flag decides only what an empty setting means: syslog if true, off if false. A named target
// wins over it either way.
TEST(SessionLog, TheSettingAndItsDefaults) {
  EXPECT_EQ(ParseLogTarget("", true).kind, LogTarget::Kind::kSyslog);
  EXPECT_EQ(ParseLogTarget("", false).kind, LogTarget::Kind::kOff);
  EXPECT_EQ(ParseLogTarget("off", true).kind, LogTarget::Kind::kOff);
  EXPECT_EQ(ParseLogTarget("stderr", false).kind, LogTarget::Kind::kStderr);
  const LogTarget sock = ParseLogTarget("syslog:/run/kolt/log", false);
  EXPECT_EQ(sock.kind, LogTarget::Kind::kSyslog);
  EXPECT_EQ(sock.socket, "/run/kolt/log");
  EXPECT_EQ(ParseLogTarget("syslog", false).socket, "/dev/log");
  // Names match exactly, case and trailing blank included, and a socket path must be absolute. A
  // bad value throws even where an empty one would have a default.
  for (const char* bad : {"Syslog", "file", "syslog:", "syslog:relative", "stderr ", "on"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ParseLogTarget(bad, true), std::runtime_error);
  }
  // A path of 201 characters is more than a Unix socket address can hold.
  EXPECT_THROW(ParseLogTarget("syslog:/" + std::string(200, 'x'), true), std::runtime_error);
}

TEST(SessionLog, TheFilesSavedOrWhyNone) {
  SessionFacts f;
  EXPECT_EQ(SavedAccount(f, false), "saved=none why=\"no role chosen\"");
  f.roles = {"PPE CODER"};
  EXPECT_EQ(SavedAccount(f, false), "saved=none why=\"not confirmed\"");
  // The flag marks a failed save and takes precedence over "not confirmed".
  EXPECT_EQ(SavedAccount(f, true), "saved=none why=\"the save failed\"");
  f.saved = {{"NEO.PPC", 2412}};
  EXPECT_EQ(SavedAccount(f, false), "saved=\"NEO.PPC\" size=2412");
  f.saved.push_back({"NEO.GFX", 100});
  // A failure after some files were written keeps those in the line and adds the reason behind
  // them.
  EXPECT_EQ(SavedAccount(f, true),
            "saved=\"NEO.PPC\" size=2412 saved=\"NEO.GFX\" size=100 saved=none why=\"the save failed\"");
}

// A hang-up over SSH reaches the terminal host as SIGHUP: the log says so,
// as it does for a caller whose connection closed.
TEST(SessionLog, HowTheSessionEnded) {
  struct Case {
    int signal, code;
    const char* ended;
  } const kCases[] = {
      {0, 1, "finished"},
      {SIGHUP, 128 + SIGHUP, "hung up"},
      {SIGTERM, 128 + SIGTERM, "signal"},
      {SIGINT, 128 + SIGINT, "signal"},
      {0, 5, "error"},
  };
  const Host host;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.ended);
    // The noted signal is shared by the whole process: without this, the last row would start with
    // SIGINT still noted from the row before.
    end_signal::Reset();
    if (c.signal != 0) end_signal::Note(c.signal);
    EXPECT_EQ(host.Ending(ProgramEnd{c.code, ""}), c.ended);
  }
  end_signal::Reset();
}

}  // namespace

}  // namespace kolt
