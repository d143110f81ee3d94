// The receiver against headless runs of the same keys: what it saves, and
// every refusal leaving the board's directory as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/kolt_apply.h"
#include "host/cgi/cgi_receiver.h"
#include "support/program_runner.h"
#include "support/read_only_dir.h"
#include "support/temp_dir.h"

namespace kolt {
namespace {

// The README's session up to the confirmation, as the page sends it.
constexpr const char* kSession = R"(+3000 Enter
+2500 Enter
+1500 "Neo" Enter
"Zion" Enter
Enter Enter Enter Enter Enter Enter Enter Enter
"y"
)";

// A file that cannot be opened reads as an empty string, so callers that need it to exist must
// check for that.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, so the bytes are flushed and the file closed before the function
// returns.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

const ProgramCall kProgram = [](Machine& m) { KoltApply(m); };

// The hash is taken from `saved`, not from what the script would produce, so a test can pair
// altered keys with the hash of the unaltered file.
WebSession SessionOf(const std::string& script, const std::string& file, const std::string& saved) {
  WebSession s;
  EXPECT_EQ(HeadlessHost::ParseScript(script, s.keys), "");
  s.file = file;
  s.sha256 = Sha256Hex(saved);
  return s;
}

// A request's body through a pipe, as a web server hands it on; `hold`
// keeps the pipe open after the bytes (a client that stops sending).
CgiAnswer Submit(const std::string& body, const std::string& dir, const std::string& method = "POST",
                 std::string length = "", bool hold = false, ReceiverOptions options = {}) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  // The body is written from a second thread because a pipe holds only a limited amount: a large
  // one, such as the 65537-byte case, could block here before the receiver had started to read.
  std::thread writer([&] {
    size_t done = 0;
    while (done < body.size()) {
      // A write may take only part of the bytes, so the loop goes on from where the last one
      // stopped.
      const ssize_t n = write(fds[1], body.data() + done, body.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // Closing the write end gives the receiver its end of file. With `hold` that never comes while
    // it reads, so a body shorter than the stated length leaves it waiting until its timeout.
    if (!hold) close(fds[1]);
  });
  options.directory = dir;
  // An empty length stands for the true body size; cases that need a wrong one pass it themselves.
  if (length.empty()) length = std::to_string(body.size());
  CgiAnswer a = ReceiveApplication(method, length.c_str(), fds[0], options, kProgram);
  // What the receiver left unread ends the writer (EPIPE, not the signal).
  signal(SIGPIPE, SIG_IGN);
  // This must come before the join: a writer blocked on a full pipe is only released once the read
  // end is gone.
  close(fds[0]);
  writer.join();
  if (hold) close(fds[1]);
  return a;
}

// Runs the same session headless, with closing keys that the submitted session does not contain,
// and returns the saved bytes themselves because the directory goes away with this function.
std::string ReferenceFile() {
  TempDir dir;
  ProgramRun run(std::string(kSession) + "+5000 Esc +5000 Enter", dir.path);
  return ReadFile(dir / "NEO.PPC");
}

TEST(Receiver, SavesTheFileAHeadlessRunSavesAndAnswersTheBoardsListing) {
  const std::string want = ReferenceFile();
  // Without this check, a reference run that saved nothing would hand an empty file's hash to the
  // rest of the test.
  ASSERT_FALSE(want.empty());
  TempDir board;
  WriteFile(board / "NEO.GFX", "the same alias, another role");
  WriteFile(board / "TRINITY.GFX", "another candidate");
  const CgiAnswer a = Submit(WebSessionJson(SessionOf(kSession, "NEO.PPC", want)), board.path.string());
  ASSERT_EQ(a.status, 200) << a.json;
  // Comparing the whole list shows both that the two earlier files are still there and that
  // nothing but the new one was added.
  EXPECT_EQ(board.Names(), (std::vector<std::string>{"NEO.GFX", "NEO.PPC", "TRINITY.GFX"}));
  EXPECT_EQ(ReadFile(board / "NEO.PPC"), want);
  const auto j = nlohmann::json::parse(a.json);
  EXPECT_EQ(j["saved"], "NEO.PPC");
  // The board's directory, not the page's: the alias's other file is listed.
  const std::string page = j["page"];
  EXPECT_EQ(page.substr(0, 7), "Upload\n") << page;
  EXPECT_NE(page.find("NEO.PPC"), std::string::npos) << page;
  EXPECT_NE(page.find("NEO.GFX"), std::string::npos) << page;
  EXPECT_EQ(page.find("TRINITY"), std::string::npos) << page;
}

// Runs a table of requests, each against a fresh directory. Unusable requests expect 400, 405, 408
// or 413; well-formed sessions whose replay does not bear out the stated file expect 422.
TEST(Receiver, RefusesBadInputAndSavesNothing) {
  const std::string want = ReferenceFile();
  const WebSession good = SessionOf(kSession, "NEO.PPC", want);
  WebSession tamperedHash = good;
  // Changes one hex digit into another, so the hash keeps its length and form and can only fail by
  // comparison.
  tamperedHash.sha256[10] = tamperedHash.sha256[10] == '0' ? '1' : '0';
  // "Meo" for "Neo": another name; and a changed field under the same name.
  std::string meo = kSession;
  meo.replace(meo.find("Neo"), 3, "Meo");
  std::string zoin = kSession;
  zoin.replace(zoin.find("Zion"), 4, "Zoin");
  std::string unconfirmed = kSession;
  // Erases from the "y" to the end of the script, so the session stops at the question.
  unconfirmed.erase(unconfirmed.find("\"y\""));
  ReceiverOptions noCpu;
  // This case sends the unaltered session, so the zero budget is the only reason for its refusal.
  noCpu.cpuBudget_us = 0;
  ReceiverOptions quick;
  // Keeps the slow case short: its length claims one byte more than is sent and the pipe is held
  // open, so the wait ends after 300 ms.
  quick.bodyTimeout_ms = 300;
  const std::string body = WebSessionJson(good);
  // The values are positional, and an empty length means the body's real size. The length of all
  // nines is more than 64 bits can hold, so it also covers a number that overflows.
  const struct {
    const char* name;
    std::string body, method, length;
    bool hold;
    ReceiverOptions options;
    int status;
  } kCases[] = {
      {"GET", "", "GET", "0", false, {}, 405},
      {"a body over 64 KiB", std::string(65537, ' '), "POST", "", false, {}, 413},
      {"a length over 64 KiB", "{}", "POST", "99999999999999999999", false, {}, 413},
      {"no length", body, "POST", "", false, {}, 400},
      {"not JSON", "keys=1", "POST", "", false, {}, 400},
      {"a body shorter than its length", body, "POST", std::to_string(body.size() + 10), false, {}, 400},
      {"keys going back",
       R"({"clock":0,"keys":[[5,7181],[4,7181]],"file":"A.PPC","sha256":")" + good.sha256 + "\"}",
       "POST",
       "",
       false,
       {},
       400},
      {"a key out of range",
       R"({"clock":0,"keys":[[5,65536]],"file":"A.PPC","sha256":")" + good.sha256 + "\"}",
       "POST",
       "",
       false,
       {},
       400},
      {"a clock past midnight",
       R"({"clock":8640000,"keys":[],"file":"A.PPC","sha256":")" + good.sha256 + "\"}",
       "POST",
       "",
       false,
       {},
       400},
      {"a slow body", body, "POST", std::to_string(body.size() + 1), true, quick, 408},
      {"a tampered hash", WebSessionJson(tamperedHash), "POST", "", false, {}, 422},
      {"a tampered key: another name",
       WebSessionJson(SessionOf(meo, "NEO.PPC", want)),
       "POST",
       "",
       false,
       {},
       422},
      {"a tampered key: another field",
       WebSessionJson(SessionOf(zoin, "NEO.PPC", want)),
       "POST",
       "",
       false,
       {},
       422},
      {"no confirmation",
       WebSessionJson(SessionOf(unconfirmed, "NEO.PPC", want)),
       "POST",
       "",
       false,
       {},
       422},
      {"a replay over its CPU time", body, "POST", "", false, noCpu, 422},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir board;
    const std::string length = std::string(c.name) == "no length" ? "" : c.length;
    CgiAnswer a;
    // Submit replaces an empty length with the body's size, so a missing one has to be passed to
    // the receiver directly, as a null pointer.
    if (std::string(c.name) == "no length") {
      ReceiverOptions o;
      o.directory = board.path.string();
      a = ReceiveApplication("POST", nullptr, STDIN_FILENO, o, kProgram);
    } else {
      a = Submit(c.body, board.path.string(), c.method, length, c.hold, c.options);
    }
    EXPECT_EQ(a.status, c.status) << a.json;
    EXPECT_NE(a.json.find("\"error\""), std::string::npos) << a.json;
    // The directory was made for this case alone, so a file in it could only come from the refused
    // request.
    EXPECT_TRUE(board.Names().empty());
  }
}

TEST(Receiver, AnUnwritableBoardIsUnavailable) {
  const std::string want = ReferenceFile();
  TempDir board;
  // Declared after `board`, so it is destroyed first, while the directory still exists.
  ReadOnlyDir readOnly(board.path);
  // Where the directory stays writable the save could succeed, and the test would say nothing
  // about the refusal.
  if (!readOnly.Ok()) GTEST_SKIP() << "no way to make a directory read-only here";
  // The session and its hash match, so the 503 comes from the directory and not from the content,
  // which would give 422.
  const CgiAnswer a = Submit(WebSessionJson(SessionOf(kSession, "NEO.PPC", want)), board.path.string());
  EXPECT_EQ(a.status, 503) << a.json;
  EXPECT_TRUE(board.Names().empty());
}

}  // namespace
}  // namespace kolt
