// Fault scenarios on the real binary, headless: many copies saving into one
// directory, a full disk, a read-only directory, SIGKILL during saves (held at
// each step with strace), each errno a save can meet (injected with strace),
// bad key scripts, input closed on every screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "formats/ansi_reader.h"
#include "support/child_process.h"
#include "support/read_only_dir.h"
#include "support/temp_dir.h"

namespace kolt {

namespace fs = std::filesystem;

namespace {

struct Result {
  int exitCode = -1;
  int signal = 0;
  std::string out, err;
};

struct Launch {
  std::string script;
  fs::path dir;
  long fileSizeLimit = -1;  // bytes, for a full disk
  int killAfter_ms = -1;    // SIGKILL after this long
  // Runs the binary under strace with these options (fault injection).
  std::vector<std::string> strace = {};
  std::string keysFile = {};  // KOLT_KEYS instead of a file holding `script`
  std::vector<std::pair<std::string, std::string>> env = {};
};

// A started copy of the program; its output goes to files, so dozens can run at once.
struct Running {
  pid_t pid = -1;
  fs::path keys, out, err;
};

// Where the keys and the output of the copies go: beside, never inside, the
// directory they save into.
const fs::path& LogDir() {
  static const TempDir dir;
  return dir.path;
}

Running Start(const Launch& l) {
  static std::atomic<int> serial{0};
  const std::string stem = std::to_string(getpid()) + "-" + std::to_string(serial++);
  Running r{-1, LogDir() / (stem + ".keys"), LogDir() / (stem + ".out"), LogDir() / (stem + ".err")};
  std::ofstream(r.keys) << l.script;
  const std::string bin = std::string(KOLT_BINARY_DIR) + "/kolt-apply";
  std::vector<std::string> argv;
  if (!l.strace.empty()) {
    argv = {"strace", "-f", "-qq"};
    argv.insert(argv.end(), l.strace.begin(), l.strace.end());
    argv.push_back("--");
  }
  argv.push_back(bin);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  r.pid = fork();
  if (r.pid == 0) {
    const int out = open(r.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(r.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    setpgid(0, 0);  // strace and the program under it are killed as one
    if (chdir(l.dir.c_str()) != 0) _exit(99);
    if (l.fileSizeLimit >= 0) {
      // The default action of SIGXFSZ stays: the program itself must turn it into an error.
      rlimit lim{static_cast<rlim_t>(l.fileSizeLimit), static_cast<rlim_t>(l.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &lim);
    }
    if (!l.strace.empty()) {
      // LeakSanitizer cannot stop the world of a traced process.
      const char* asan = std::getenv("ASAN_OPTIONS");
      setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
    }
    setenv("KOLT_DISPLAY", "headless", 1);
    setenv("KOLT_AUDIO", "none", 1);
    setenv("KOLT_KEYS", l.keysFile.empty() ? r.keys.c_str() : l.keysFile.c_str(), 1);
    for (const auto& [name, value] : l.env) setenv(name.c_str(), value.c_str(), 1);
    execvp(args[0], args.data());
    _exit(98);
  }
  return r;
}

Result Finish(const Running& r) {
  int status = 0;
  waitpid(r.pid, &status, 0);
  Result res;
  if (WIFEXITED(status)) res.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) res.signal = WTERMSIG(status);
  res.out = TempDir::ReadText(r.out);
  res.err = TempDir::ReadText(r.err);
  for (const auto& p : {r.keys, r.out, r.err}) fs::remove(p);
  return res;
}

Result RunBinary(const Launch& l) {
  const Running r = Start(l);
  if (l.killAfter_ms >= 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(l.killAfter_ms));
    kill(r.pid, SIGKILL);
  }
  return Finish(r);
}

bool HaveStrace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// Waits until `pred` holds, at most `limit`.
template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A form of the first role: alias, real name, the rest left empty, the answer.
std::string FormKeys(const std::string& alias, const std::string& answer, const std::string& realName = "") {
  std::string s = "+1500 \"" + alias + "\" Enter";
  if (!realName.empty()) s += " \"" + realName + "\"";
  for (int i = 0; i < 9; ++i) s += " Enter";
  return s + " \"" + answer + "\"";
}

const std::string kSaveNeo = "+2000 Enter +2500 Enter " + FormKeys("Neo", "y") + " +6000 Esc +5000 Enter";

std::string SaveScript(const std::string& alias, const std::string& realName) {
  return "+2000 Enter +2500 Enter " + FormKeys(alias, "y", realName) + " +6000 Esc +5000 Enter";
}

bool CompleteApplication(const std::string& body) {
  const std::string trailer = "\x1b[0;37;40m";
  return body.rfind("\x1b[2J\x1b[0m\x1b[", 0) == 0 && body.size() > 1840 + trailer.size() &&
         body.compare(body.size() - trailer.size(), trailer.size(), trailer) == 0;
}

TEST(FaultTest, OrdinaryRunSavesAndEndsWithCodeOne) {
  TempDir dir;
  const Result r = RunBinary({kSaveNeo, dir.path});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"NEO.PPC"});
  EXPECT_TRUE(CompleteApplication(dir.Read("NEO.PPC")));
  EXPECT_NE(r.out.find("NEO.PPC"), std::string::npos);  // the listing on standard output
}

TEST(FaultTest, FullDiskEndsWithWriteErrorAndKeepsTheOldApplication) {
  TempDir dir;
  std::ofstream(dir.path / "NEO.PPC") << "old application";
  const Result r = RunBinary({kSaveNeo, dir.path, 1024});
  EXPECT_EQ(r.exitCode, 101) << r.signal;
  EXPECT_NE(r.err.find("Runtime error 101: Disk write error (writing NEO.PPC: File too large)"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(dir.Read("NEO.PPC") == "old application");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"NEO.PPC"});
}

TEST(FaultTest, ReadOnlyDirectoryEndsWithAccessDenied) {
  TempDir dir;
  std::ofstream(dir.path / "NEO.PPC") << "old application";
  const ReadOnlyDir readOnly(dir.path);
  if (!readOnly.Ok()) GTEST_SKIP() << "no way to make a read-only directory for root here";
  const Result r = RunBinary({kSaveNeo, dir.path});
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_NE(r.err.find("Runtime error 5"), std::string::npos);
  EXPECT_TRUE(dir.Read("NEO.PPC") == "old application");
}

TEST(FaultTest, KilledDuringSavesNeverLeavesHalfAnApplication) {
  TempDir dir;
  std::string script = "+2000 Enter";
  for (int i = 0; i < 6; ++i) script += " +2500 Enter " + FormKeys("Neo", "y") + " +4000";
  script += " Esc +5000 Enter";
  std::mt19937 rng(7);
  for (int attempt = 0; attempt < 12; ++attempt) {
    RunBinary({script, dir.path, -1, static_cast<int>(rng() % 60)});
    for (const auto& name : dir.Names()) {
      if (name.rfind(".kolt-", 0) == 0) continue;  // a temporary the next start removes
      EXPECT_TRUE(CompleteApplication(dir.Read(name))) << name;
    }
  }
  const Result r = RunBinary({"+2000 Enter +2500 Esc +5000 Enter", dir.path});
  EXPECT_EQ(r.exitCode, 1);
  for (const auto& name : dir.Names()) EXPECT_NE(name.rfind(".kolt-", 0), 0u) << name;
}

TEST(FaultTest, InputClosedOnEveryScreenEndsWithTheReport) {
  const std::string scripts[] = {
      "",                                                // intro
      "+2000 Enter",                                     // menu
      "+2000 Enter +2500 Enter +1500 \"ab\"",            // a form field
      "+2000 Enter +2500 Enter " + FormKeys("Neo", ""),  // the confirmation question
  };
  for (const std::string& script : scripts) {
    TempDir dir;
    const Result r = RunBinary({script, dir.path});
    EXPECT_EQ(r.exitCode, 100) << script << r.err;
    EXPECT_NE(r.err.find("Runtime error 100"), std::string::npos) << script;
  }
  // The exit screen waits for a key too.
  TempDir dir;
  const Result r = RunBinary({"+2000 Enter +2500 Esc", dir.path});
  EXPECT_EQ(r.exitCode, 100);
}

// The saved form read back: the text of a field slot (row 1-based, from column 25).
std::string SlotText(const AnsiPicture& p, int row, int width) {
  std::string text;
  for (int c = 24; c < 24 + width; ++c) text.push_back(static_cast<char>(p.Char(row - 1, c)));
  return text.substr(0, text.find_last_not_of('.') + 1);  // without the empty slot's dots
}

AnsiPicture Decode(const std::string& body) {
  AnsiReadOptions options;
  options.dialect = AnsiDialect::kScreenDump;
  options.rows = 23;
  return ReadAnsi(std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()), options);
}

bool IsTemporary(const std::string& name) {
  return name.rfind(".kolt-", 0) == 0 && name != ".kolt-notes.txt";
}

// Boards start one copy per caller, all saving into one directory: copies
// sharing an alias and copies with their own, some killed at random moments.
TEST(FaultTest, ManyCopiesAtOnceLoseNoSaveAndDisturbNoFile) {
  TempDir dir;
  std::ofstream(dir.path / ".kolt-notes.txt") << "the candidate's own";
  // Left by a save killed on another node two hours ago.
  const fs::path gone = dir.path / ".kolt-GONE.PPC.~save~0123456789abcdef.1234.Ab12Cd";
  std::ofstream(gone) << "left by a killed save";
  const auto twoHoursAgo = fs::file_time_type::clock::now() - std::chrono::hours(2);
  fs::last_write_time(gone, twoHoursAgo);
  constexpr int kRounds = 4, kCopies = 32;
  std::mt19937 rng(13);
  int saved = 0, killed = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<Running> copies;
    std::vector<std::string> aliases;
    for (int i = 0; i < kCopies; ++i) {
      aliases.push_back(i % 2 ? "Cand" + std::to_string(i) : "Neo");
      copies.push_back(Start(
          {SaveScript(aliases.back(), "R" + std::to_string(round) + "C" + std::to_string(i)), dir.path}));
    }
    // One in four gets SIGKILL somewhere in its run: starting, saving or ending.
    std::vector<int> victims;
    for (int i = 0; i < kCopies; ++i)
      if (rng() % 4 == 0) victims.push_back(i);
    for (int i : victims) {
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 15000));
      kill(copies[static_cast<size_t>(i)].pid, SIGKILL);
    }
    std::set<std::string> mustExist;
    for (int i = 0; i < kCopies; ++i) {
      const Result r = Finish(copies[static_cast<size_t>(i)]);
      if (r.signal == SIGKILL) {
        EXPECT_NE(std::find(victims.begin(), victims.end(), i), victims.end()) << i;
        ++killed;
        continue;
      }
      EXPECT_EQ(r.exitCode, 1) << "copy " << i << " signal " << r.signal << ": " << r.err;
      EXPECT_EQ(r.err, "") << "copy " << i;
      if (r.exitCode == 1) {
        mustExist.insert(aliases[static_cast<size_t>(i)] == "Neo" ? "NEO.PPC"
                                                                  : "CAND" + std::to_string(i) + ".PPC");
        ++saved;
      }
    }
    const std::vector<std::string> names = dir.Names();
    EXPECT_NE(std::find(names.begin(), names.end(), ".kolt-notes.txt"), names.end());
    for (const auto& name : mustExist)
      EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    for (const auto& name : names) {
      if (name == ".kolt-notes.txt" || IsTemporary(name)) continue;  // a killed save's: checked at the end
      const std::string body = dir.Read(name);
      ASSERT_TRUE(CompleteApplication(body)) << name;
      const AnsiPicture p = Decode(body);
      EXPECT_TRUE(p.ok()) << name;
      // The file holds a form of its own alias, whole.
      const std::string alias = SlotText(p, 3, 30), realName = SlotText(p, 4, 30);
      EXPECT_EQ(name, alias == "Neo" ? "NEO.PPC" : "CAND" + alias.substr(4) + ".PPC") << alias;
      EXPECT_EQ(realName.rfind('R', 0), 0u) << name;
      const size_t c = realName.find('C');
      ASSERT_NE(c, std::string::npos) << realName;
      EXPECT_EQ(std::stoi(realName.substr(c + 1)) % 2 == 1, alias != "Neo") << name << " " << realName;
    }
  }
  EXPECT_GT(saved, kRounds * kCopies / 2);
  EXPECT_GT(killed, 0);
  // Another start tidies what the killed ones left, and only that.
  const Result r = RunBinary({"+2000 Enter +2500 Esc +5000 Enter", dir.path});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  for (const auto& name : dir.Names()) EXPECT_FALSE(IsTemporary(name)) << name;
  EXPECT_EQ(dir.Read(".kolt-notes.txt"), "the candidate's own");
}

// The same, held still: one save waits inside fsync while another copy starts
// and saves the same alias. Both succeed; the last to rename wins.
TEST(FaultTest, ASaveHeldInsideFsyncSurvivesAnotherStart) {
  if (!HaveStrace()) FAIL() << "strace is missing (tools/install-deps.sh installs it)";
  TempDir dir;
  std::ofstream(dir.path / ".kolt-notes.txt") << "the candidate's own";
  const fs::path trace = LogDir() / "held.trace";
  const Running held =
      Start({SaveScript("Neo", "First"),
             dir.path,
             -1,
             -1,
             {"-o", trace.string(), "-e", "trace=fsync", "-e", "inject=fsync:delay_enter=4000000:when=1"}});
  ASSERT_TRUE(WaitUntil([&] { return TempDir::ReadText(trace).find("fsync(") != std::string::npos; }));
  const Result other = RunBinary({SaveScript("Neo", "Second"), dir.path});
  EXPECT_EQ(other.exitCode, 1) << other.err;
  int status = 0;
  EXPECT_EQ(waitpid(held.pid, &status, WNOHANG), 0) << "the held save was not held";
  EXPECT_EQ(SlotText(Decode(dir.Read("NEO.PPC")), 4, 30), "Second");
  const Result first = Finish(held);
  EXPECT_EQ(first.exitCode, 1) << first.err;
  EXPECT_EQ(SlotText(Decode(dir.Read("NEO.PPC")), 4, 30), "First");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{".kolt-notes.txt", "NEO.PPC"}));
  fs::remove(trace);
}

// SIGKILL at each step of a save, exactly there: the old application stays
// whole, and what the kill left is gone after the next start.
TEST(FaultTest, KilledAtEachStepOfTheSaveKeepsTheOldApplication) {
  if (!HaveStrace()) FAIL() << "strace is missing (tools/install-deps.sh installs it)";
  for (const char* step : {"write", "fsync", "linkat", "renameat,renameat2"}) {
    SCOPED_TRACE(step);
    TempDir dir;
    std::ofstream(dir.path / "NEO.PPC") << "old application";
    const Result r = RunBinary({kSaveNeo,
                                dir.path,
                                -1,
                                -1,
                                {"-o", "/dev/null", "-e", std::string("trace=") + step, "-e",
                                 std::string("inject=") + step + ":error=EIO:signal=SIGKILL:when=1"}});
    EXPECT_EQ(r.signal, SIGKILL) << r.exitCode << r.err;
    EXPECT_TRUE(dir.Read("NEO.PPC") == "old application");
    const Result next = RunBinary({"+2000 Enter +2500 Esc +5000 Enter", dir.path});
    EXPECT_EQ(next.exitCode, 1);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"NEO.PPC"});
  }
}

// Each way a save can fail, by fault injection: the DOS error number, the
// reason, the old application kept, no temporary left.
TEST(FaultTest, EachFailureOfTheSaveEndsWithItsErrorNumber) {
  if (!HaveStrace()) FAIL() << "strace is missing (tools/install-deps.sh installs it)";
  struct Case {
    const char* syscall;
    const char* error;
    int code;
    const char* report;
  } cases[] = {
      {"openat", "ENOSPC", 101, "Disk write error (creating NEO.PPC: No space left on device)"},
      {"openat", "EDQUOT", 101, "Disk write error (creating NEO.PPC: Disk quota exceeded)"},
      {"openat", "EACCES", 5, "File access denied (creating NEO.PPC: Permission denied)"},
      {"openat", "EPERM", 5, "File access denied (creating NEO.PPC: Operation not permitted)"},
      {"openat", "EROFS", 5, "File access denied (creating NEO.PPC: Read-only file system)"},
      {"openat", "ENOENT", 3, "Path not found (creating NEO.PPC: No such file or directory)"},
      {"openat", "ENOTDIR", 3, "Path not found (creating NEO.PPC: Not a directory)"},
      {"write", "ENOSPC", 101, "Disk write error (writing NEO.PPC: No space left on device)"},
      {"write", "EDQUOT", 101, "Disk write error (writing NEO.PPC: Disk quota exceeded)"},
      {"write", "EFBIG", 101, "Disk write error (writing NEO.PPC: File too large)"},
      {"write", "EIO", 101, "Disk write error (writing NEO.PPC: Input/output error)"},
      {"fsync", "EIO", 101, "Disk write error (saving NEO.PPC: Input/output error)"},
      {"fsync", "ENOSPC", 101, "Disk write error (saving NEO.PPC: No space left on device)"},
      {"linkat", "ENOSPC", 101, "Disk write error (saving NEO.PPC: No space left on device)"},
      {"linkat", "EDQUOT", 101, "Disk write error (saving NEO.PPC: Disk quota exceeded)"},
      {"linkat", "EACCES", 5, "File access denied (saving NEO.PPC: Permission denied)"},
      {"linkat", "ENOENT", 3, "Path not found (saving NEO.PPC: No such file or directory)"},
      {"renameat,renameat2", "EROFS", 5, "File access denied (saving NEO.PPC: Read-only file system)"},
      {"renameat,renameat2", "ENOSPC", 101, "Disk write error (saving NEO.PPC: No space left on device)"},
  };
  std::vector<std::unique_ptr<TempDir>> dirs;
  std::vector<Running> runs;
  std::vector<const Case*> run;
  for (const Case& c : cases) {
    // The sanitizers probe memory by writing to a pipe of their own, so there
    // the save's write is not the first; the file-size limit covers writes.
    if (kSanitized && std::string(c.syscall) == "write") continue;
    run.push_back(&c);
    dirs.push_back(std::make_unique<TempDir>());
    const fs::path& d = dirs.back()->path;
    std::ofstream(d / "NEO.PPC") << "old application";
    // openat is used for much else: only the calls on the directory. The first
    // write of a headless run is the save's.
    // Faults are injected into traced calls only; the trace itself is not wanted.
    std::vector<std::string> opts = {"-o", "/dev/null", "-e", std::string("trace=") + c.syscall};
    if (std::string(c.syscall) == "openat") opts.insert(opts.end(), {"-P", d.string()});
    const std::string when = std::string(c.syscall) == "write" ? ":when=1" : "";
    opts.insert(opts.end(), {"-e", std::string("inject=") + c.syscall + ":error=" + c.error + when});
    runs.push_back(Start({kSaveNeo, d, -1, -1, opts}));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    const Case& c = *run[i];
    SCOPED_TRACE(std::string(c.syscall) + " " + c.error);
    const Result r = Finish(runs[i]);
    EXPECT_EQ(r.exitCode, c.code) << r.err;
    EXPECT_NE(r.err.find("Runtime error " + std::to_string(c.code) + ": " + c.report), std::string::npos)
        << r.err;
    EXPECT_TRUE(dirs[i]->Read("NEO.PPC") == "old application");
    EXPECT_EQ(dirs[i]->Names(), std::vector<std::string>{"NEO.PPC"});
  }
}

// The Upload search cannot read the directory: an error report, never "no files".
TEST(FaultTest, AnUnreadableDirectoryInTheUploadSearchIsAnError) {
  if (!HaveStrace()) FAIL() << "strace is missing (tools/install-deps.sh installs it)";
  const std::string noSave = "+2000 Enter +2500 Enter " + FormKeys("Neo", "n") + " +6000 Esc +5000 Enter";
  const struct {
    std::string inject;
    int code;
    const char* report;
  } cases[] = {
      {"openat:error=EACCES", 5, "File access denied (looking for NEO.PPC: Permission denied)"},
      {"openat:error=ENOENT", 3, "Path not found (looking for NEO.PPC: No such file or directory)"},
      {"getdents64:error=EIO", 100, "Disk read error (looking for NEO.PPC: Input/output error)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inject);
    TempDir dir;
    std::ofstream(dir.path / "NEO.PPC") << "an application";
    const Result r =
        RunBinary({noSave,
                   dir.path,
                   -1,
                   -1,
                   {"-o", "/dev/null", "-e", std::string("trace=") + c.inject.substr(0, c.inject.find(':')),
                    "-P", ".", "-e", std::string("inject=") + c.inject}});
    EXPECT_EQ(r.exitCode, c.code) << r.err;
    EXPECT_NE(r.err.find(std::string("Runtime error ") + std::to_string(c.code) + ": " + c.report),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("NO FILES TO UPLOAD!"), std::string::npos) << r.out;
    EXPECT_TRUE(dir.Read("NEO.PPC") == "an application");
  }
}

// The name as DOS sees it, in the real program.
TEST(FaultTest, TheSaveTakesTheFileDosWouldSee) {
  {
    SCOPED_TRACE("read-only");
    TempDir dir;
    std::ofstream(dir.path / "NEO.PPC") << "old application";
    fs::permissions(dir.path / "NEO.PPC", fs::perms::owner_read);
    const Result r = RunBinary({kSaveNeo, dir.path});
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_NE(r.err.find("Runtime error 5: File access denied (creating NEO.PPC: the file is read-only)"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(dir.Read("NEO.PPC") == "old application");
  }
  {
    SCOPED_TRACE("case twin");
    TempDir dir;
    std::ofstream(dir.path / "neo.ppc") << "old application";
    const Result r = RunBinary({kSaveNeo, dir.path});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"NEO.PPC"});
    EXPECT_TRUE(CompleteApplication(dir.Read("NEO.PPC")));
  }
}

// Key scripts that cannot be read or would never end: a clear message and
// exit code 2 before anything runs, never an endless run or an allocation failure.
TEST(FaultTest, BadKeyScriptsEndWithCodeTwoAndTheReason) {
  TempDir dir, files;
  std::ofstream(files.path / "big.keys") << std::string((4u << 20) + 1, ' ');
  fs::create_directory(files.path / "dir.keys");
  const struct {
    std::string keysFile, script, message;
  } cases[] = {
      {"/dev/zero", "", "cannot read KOLT_KEYS file /dev/zero: not a regular file"},
      {files / "big.keys", "", "cannot read KOLT_KEYS file " + files / "big.keys" + ": larger than 4 MiB"},
      {files / "dir.keys", "", "cannot read KOLT_KEYS file " + files / "dir.keys" + ": Is a directory"},
      {files / "none.keys", "",
       "cannot read KOLT_KEYS file " + files / "none.keys" + ": No such file or directory"},
      {"", "+2000 Enter +-5 Enter", ": bad delay '+-5' (whole milliseconds from 0 to 3600000)"},
      {"", "+18446744073709551615 Enter", ": bad delay '+18446744073709551615'"},
      {"", "Enter \x07\x1b]0;x\x07", ": unknown key '\\x07\\x1B]0;x\\x07'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Launch l{c.script, dir.path};
    l.keysFile = c.keysFile;
    const Result r = RunBinary(l);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(dir.Names(), std::vector<std::string>{});
}

// Names that start with the temporaries' prefix, but the candidate's own file.
std::vector<std::string> Temporaries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (IsTemporary(name)) out.push_back(name);
  }
  return out;
}

bool TraceHas(const fs::path& trace, const std::string& text, int times = 1) {
  const std::string t = TempDir::ReadText(trace);
  size_t at = 0;
  for (int i = 0; i < times; ++i) {
    at = t.find(text, at);
    if (at == std::string::npos) return false;
    at += text.size();
  }
  return true;
}

std::string RealNameIn(const fs::path& file) { return SlotText(Decode(TempDir::ReadText(file)), 4, 30); }

// A save whose lock cannot be taken (no lock service), held just before its
// rename while another copy starts there: the start leaves the temporary of
// a running process alone, and both saves go through.
TEST(FaultTest, ASaveWhoseLockFailsSurvivesAStartDuringItsRename) {
  if (!HaveStrace()) FAIL() << "strace is missing (tools/install-deps.sh installs it)";
  TempDir dir;
  ASSERT_EQ(RunBinary({SaveScript("Neo", "Zero"), dir.path}).exitCode, 1);
  const fs::path trace = LogDir() / "nolock.trace";
  const Running held =
      Start({SaveScript("Neo", "First"),
             dir.path,
             -1,
             -1,
             {"-o", trace.string(), "-e", "trace=flock,renameat,renameat2", "-e", "inject=flock:error=ENOLCK",
              "-e", "inject=renameat,renameat2:delay_enter=3000000:when=1"}});
  ASSERT_TRUE(WaitUntil([&] { return TraceHas(trace, "rename"); }));
  EXPECT_EQ(Temporaries(dir.path).size(), 1u);
  const Result other = RunBinary({SaveScript("Neo", "Second"), dir.path});
  EXPECT_EQ(other.exitCode, 1) << other.err;
  const Result first = Finish(held);
  EXPECT_EQ(first.exitCode, 1) << first.err;
  EXPECT_TRUE(TraceHas(trace, "ENOLCK (No locks available) (INJECTED)"));
  EXPECT_TRUE(CompleteApplication(dir.Read("NEO.PPC")));
  EXPECT_EQ(RealNameIn(dir.path / "NEO.PPC"), "First");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"NEO.PPC"});
  fs::remove(trace);
}

// A signal during any call of the save: the call is made again, the save done.
TEST(FaultTest, InterruptedCallsOfTheSaveAreMadeAgain) {
  if (!HaveStrace()) FAIL() << "strace is missing (tools/install-deps.sh installs it)";
  const struct {
    const char* syscall;
    bool replacing;  // an older application there: saved under a temporary name, then renamed
  } cases[] = {
      {"openat", true},  {"fsync", true},  {"linkat", true},  {"renameat,renameat2", true},
      {"openat", false}, {"fsync", false}, {"linkat", false},
  };
  std::vector<std::unique_ptr<TempDir>> dirs;
  std::vector<Running> runs;
  std::vector<fs::path> traces;
  for (const auto& c : cases) {
    dirs.push_back(std::make_unique<TempDir>());
    const fs::path& d = dirs.back()->path;
    if (c.replacing) std::ofstream(d / "NEO.PPC") << "old application";
    traces.push_back(LogDir() / ("eintr" + std::to_string(traces.size()) + ".trace"));
    std::vector<std::string> opts = {"-o", traces.back().string(), "-e", std::string("trace=") + c.syscall};
    if (std::string(c.syscall) == "openat") opts.insert(opts.end(), {"-P", d.string()});
    opts.insert(opts.end(), {"-e", std::string("inject=") + c.syscall + ":error=EINTR:when=1..3"});
    runs.push_back(Start({kSaveNeo, d, -1, -1, opts}));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(std::string(cases[i].syscall) + (cases[i].replacing ? ", replacing" : ", new"));
    const Result r = Finish(runs[i]);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(TraceHas(traces[i], "EINTR (Interrupted system call) (INJECTED)"));
    EXPECT_TRUE(CompleteApplication(dirs[i]->Read("NEO.PPC")));
    EXPECT_EQ(dirs[i]->Names(), std::vector<std::string>{"NEO.PPC"});
    fs::remove(traces[i]);
  }
}

// The directory removed while a save is under way: "path not found", as for
// a missing directory.
TEST(FaultTest, ADirectoryRemovedDuringTheSaveEndsWithPathNotFound) {
  if (!HaveStrace()) FAIL() << "strace is missing (tools/install-deps.sh installs it)";
  TempDir root;
  const fs::path dir = root.path / "applications";
  fs::create_directory(dir);
  const fs::path trace = LogDir() / "gone.trace";
  const Running held =
      Start({kSaveNeo,
             dir,
             -1,
             -1,
             {"-o", trace.string(), "-e", "trace=fsync", "-e", "inject=fsync:delay_enter=1500000:when=1"}});
  ASSERT_TRUE(WaitUntil([&] { return TraceHas(trace, "fsync("); }));
  fs::remove(dir);  // empty: the save is still unnamed
  const Result r = Finish(held);
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_NE(r.err.find("Runtime error 3: Path not found (saving NEO.PPC: the directory has been removed)"),
            std::string::npos)
      << r.err;
  fs::remove(trace);
}

// Someone removes a save's temporary before it takes its name: the form on
// the screen is written once more; only a second loss ends the program.
TEST(FaultTest, ASaveWhoseTemporaryIsRemovedIsWrittenOnceMore) {
  if (!HaveStrace()) FAIL() << "strace is missing (tools/install-deps.sh installs it)";
  for (const int removals : {1, 2}) {
    SCOPED_TRACE(std::to_string(removals) + " removed");
    TempDir dir;
    std::ofstream(dir.path / "NEO.PPC") << "old application";
    const fs::path trace = LogDir() / "lost.trace";
    const Running held = Start({kSaveNeo,
                                dir.path,
                                -1,
                                -1,
                                {"-o", trace.string(), "-e", "trace=renameat,renameat2", "-e",
                                 "inject=renameat,renameat2:delay_enter=1000000"}});
    for (int i = 1; i <= removals; ++i) {
      ASSERT_TRUE(WaitUntil([&] { return TraceHas(trace, "rename", i); }));
      const auto temps = Temporaries(dir.path);
      ASSERT_EQ(temps.size(), 1u);
      fs::remove(dir.path / temps[0]);
    }
    const Result r = Finish(held);
    if (removals == 1) {
      EXPECT_EQ(r.exitCode, 1) << r.err;
      EXPECT_TRUE(CompleteApplication(dir.Read("NEO.PPC")));
    } else {
      EXPECT_EQ(r.exitCode, 3) << r.err;
      EXPECT_NE(
          r.err.find("Runtime error 3: Path not found (saving NEO.PPC: its temporary file was removed)"),
          std::string::npos)
          << r.err;
      EXPECT_TRUE(dir.Read("NEO.PPC") == "old application");
    }
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"NEO.PPC"});
    fs::remove(trace);
  }
}

// Aliases that agree in their first eight characters: each candidate keeps
// a file of their own, two of them saving at the same moment included, and
// each Upload listing shows the candidate's own.
TEST(FaultTest, CandidatesSharingTheirFirstEightCharactersEachKeepTheirApplication) {
  if (!HaveStrace()) FAIL() << "strace is missing (tools/install-deps.sh installs it)";
  TempDir dir;
  const Result first = RunBinary({SaveScript("DarkAngel", "One"), dir.path});
  EXPECT_EQ(first.exitCode, 1) << first.err;
  // DarkAngelX holds its new name just before taking it; DarkAngelY takes
  // the same free name meanwhile, so X has to look again.
  const fs::path trace = LogDir() / "prefix.trace";
  const Running x =
      Start({SaveScript("DarkAngelX", "Two"),
             dir.path,
             -1,
             -1,
             {"-o", trace.string(), "-e", "trace=linkat", "-e", "inject=linkat:delay_enter=1500000:when=1"}});
  ASSERT_TRUE(WaitUntil([&] { return TraceHas(trace, "linkat("); }));
  const Result y = RunBinary({SaveScript("DarkAngelY", "Three"), dir.path});
  EXPECT_EQ(y.exitCode, 1) << y.err;
  const Result rx = Finish(x);
  EXPECT_EQ(rx.exitCode, 1) << rx.err;
  EXPECT_TRUE(TraceHas(trace, "EEXIST"));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"DARKANGE.PPC", "DARKAN~1.PPC", "DARKAN~2.PPC"}));
  const struct {
    const char* file;
    const char* alias;
    const char* realName;
    const Result* run;
  } expected[] = {
      {"DARKANGE.PPC", "DarkAngel", "One", &first},
      {"DARKAN~1.PPC", "DarkAngelY", "Three", &y},
      {"DARKAN~2.PPC", "DarkAngelX", "Two", &rx},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.file);
    const AnsiPicture p = Decode(dir.Read(e.file));
    EXPECT_EQ(SlotText(p, 3, 30), e.alias);
    EXPECT_EQ(SlotText(p, 4, 30), e.realName);
    // The listing names the candidate's own file and no other.
    for (const auto& f : expected) EXPECT_EQ(e.run->out.find(f.file) != std::string::npos, f.file == e.file);
  }
  // The first candidate saving again replaces their own file only.
  const std::string one = dir.Read("DARKAN~1.PPC"), two = dir.Read("DARKAN~2.PPC");
  const Result again = RunBinary({SaveScript("DarkAngel", "Four"), dir.path});
  EXPECT_EQ(again.exitCode, 1) << again.err;
  EXPECT_EQ(RealNameIn(dir.path / "DARKANGE.PPC"), "Four");
  EXPECT_TRUE(dir.Read("DARKAN~1.PPC") == one);
  EXPECT_TRUE(dir.Read("DARKAN~2.PPC") == two);
  EXPECT_EQ(dir.Names().size(), 3u);
  fs::remove(trace);
}

// Two FUSE mounts of one directory: two machines on network storage. No
// file system has unnamed files there, so saves use named temporaries; the
// mounts share no locks, or, with lock forwarding, the backing one's.
struct TwoMounts {
  TempDir root;
  fs::path back = root.path / "back", a = root.path / "a", b = root.path / "b";
  std::vector<fs::path> mounted;
  std::string why;  // empty when both are mounted

  explicit TwoMounts(bool lockForwarding) {
    for (const auto& d : {back, a, b}) fs::create_directory(d);
    if (std::system("bindfs --version >/dev/null 2>&1") != 0) {
      why = "bindfs is not installed (tools/install-deps.sh installs it)";
      return;
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      why = "/dev/fuse cannot be opened";
      return;
    }
    for (const auto& mnt : {a, b}) {
      const std::string cmd = std::string("bindfs ") +
                              (lockForwarding ? "--multithreaded --enable-lock-forwarding " : "") + "'" +
                              back.string() + "' '" + mnt.string() + "' 2>&1";
      std::string output;
      FILE* f = popen(cmd.c_str(), "r");
      char buf[256];
      while (f && fgets(buf, sizeof buf, f)) output += buf;
      if (!f || pclose(f) != 0) {
        why = "bindfs failed: " + output;
        return;
      }
      mounted.push_back(mnt);
    }
  }
  ~TwoMounts() {
    for (const auto& mnt : mounted) {
      const std::string cmd = "fusermount -u -z '" + mnt.string() + "' 2>/dev/null";
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not unmount %s\n", mnt.c_str());
    }
  }
  bool Ok() const { return why.empty(); }
};

// Node A's copies run under this machine's own name, node B's under another.
const std::vector<std::pair<std::string, std::string>> kNodeB = {{"KOLT_NODE", "node-b"}};

// Temporaries that cannot be locked because others hold their locks are
// removed at once, and the save says why it stopped; where the file system
// has no locks at all, the name alone keeps the temporary and the save goes through.
TEST(SharedStorageTest, TemporariesThatCannotBeLockedLeaveNothingBehind) {
  if (!HaveStrace()) FAIL() << "strace is missing (tools/install-deps.sh installs it)";
  TwoMounts mounts(false);
  if (!mounts.Ok()) GTEST_SKIP() << "FUSE is not available here: " << mounts.why;
  const struct {
    const char* error;
    int code;
    const char* report;
  } cases[] = {
      {"EAGAIN", 101,
       "Runtime error 101: Disk write error (creating NEO.PPC: no temporary file could be kept (8 names "
       "tried, "
       "8 locked by others, the rest removed))"},
      {"ENOLCK", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    std::ofstream(mounts.back / "NEO.PPC") << "old application";
    const Result r = RunBinary(
        {kSaveNeo,
         mounts.a,
         -1,
         -1,
         {"-o", "/dev/null", "-e", "trace=flock", "-e", std::string("inject=flock:error=") + c.error}});
    EXPECT_EQ(r.exitCode, c.code) << r.err;
    EXPECT_NE(r.err.find(c.report), std::string::npos) << r.err;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(mounts.back)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"NEO.PPC"});
    const std::string body = TempDir::ReadText(mounts.back / "NEO.PPC");
    EXPECT_EQ(CompleteApplication(body), c.code == 1);
    fs::remove(mounts.back / "NEO.PPC");
  }
}

// A save on one node held inside fsync while a copy starts on the other:
// the start leaves the live temporary alone, whether the nodes share a
// name and process table or not, with locks shared or not.
TEST(SharedStorageTest, ASaveHeldOnOneNodeSurvivesAStartOnTheOther) {
  if (!HaveStrace()) FAIL() << "strace is missing (tools/install-deps.sh installs it)";
  for (const bool forwarding : {false, true}) {
    TwoMounts mounts(forwarding);
    if (!mounts.Ok()) GTEST_SKIP() << "FUSE is not available here: " << mounts.why;
    for (const bool otherNode : {false, true}) {
      SCOPED_TRACE(std::string(forwarding ? "locks forwarded, " : "locks apart, ") +
                   (otherNode ? "another node" : "the same node"));
      const fs::path trace = LogDir() / "node.trace";
      const Running held = Start(
          {SaveScript("Neo", "First"),
           mounts.a,
           -1,
           -1,
           {"-o", trace.string(), "-e", "trace=fsync", "-e", "inject=fsync:delay_enter=2000000:when=1"}});
      ASSERT_TRUE(WaitUntil([&] { return TraceHas(trace, "fsync("); }));
      ASSERT_EQ(Temporaries(mounts.back).size(), 1u);
      Launch other{SaveScript("Trinity", "Second"), mounts.b};
      if (otherNode) other.env = kNodeB;
      const Result r = RunBinary(other);
      EXPECT_EQ(r.exitCode, 1) << r.err;
      const Result first = Finish(held);
      EXPECT_EQ(first.exitCode, 1) << first.err;
      EXPECT_EQ(RealNameIn(mounts.back / "NEO.PPC"), "First");
      EXPECT_EQ(RealNameIn(mounts.back / "TRINITY.PPC"), "Second");
      EXPECT_TRUE(Temporaries(mounts.back).empty());
      fs::remove(mounts.back / "NEO.PPC");
      fs::remove(mounts.back / "TRINITY.PPC");
      fs::remove(trace);
    }
  }
}

// 32 copies on each node at once, every fsync slowed as network storage
// would, a few killed: every other candidate's file whole and their own, and
// after one more start on each node no temporary is left. With locks
// forwarded too, where a blocking lock would hang the mount.
TEST(SharedStorageTest, ManyCopiesOnTwoNodesLoseNoApplication) {
  if (!HaveStrace()) FAIL() << "strace is missing (tools/install-deps.sh installs it)";
  for (const bool forwarding : {false, true}) {
    SCOPED_TRACE(forwarding ? "locks forwarded" : "locks apart");
    TwoMounts mounts(forwarding);
    if (!mounts.Ok()) GTEST_SKIP() << "FUSE is not available here: " << mounts.why;
    std::ofstream(mounts.back / ".kolt-notes.txt") << "the candidate's own";
    constexpr int kRounds = 3, kCopies = 32;
    const std::vector<std::string> slow = {
        "--seccomp-bpf", "-o", "/dev/null", "-e", "trace=fsync", "-e", "inject=fsync:delay_enter=20000"};
    std::mt19937 rng(forwarding ? 29 : 31);
    int saved = 0, killed = 0;
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      std::vector<Running> copies;
      std::vector<std::string> aliases;
      for (int i = 0; i < 2 * kCopies; ++i) {
        const bool nodeB = i >= kCopies;
        aliases.push_back(i % 2 ? std::string(nodeB ? "CandB" : "CandA") + std::to_string(i % kCopies)
                                : "Neo");
        Launch l{SaveScript(aliases.back(), "R" + std::to_string(round) + "C" + std::to_string(i)),
                 nodeB ? mounts.b : mounts.a, -1, -1, slow};
        if (nodeB) l.env = kNodeB;
        copies.push_back(Start(l));
      }
      std::vector<size_t> victims;
      for (size_t i = 0; i < copies.size(); ++i)
        if (rng() % 8 == 0) victims.push_back(i);
      for (const size_t i : victims) {
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 40000));
        kill(-copies[i].pid, SIGKILL);
      }
      // Nothing may hang: a copy still running after a minute is a failure.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      for (size_t i = 0; i < copies.size(); ++i) {
        int status = 0;
        while (waitpid(copies[i].pid, &status, WNOHANG) == 0) {
          if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "copy " << i << " hangs";
            kill(-copies[i].pid, SIGKILL);
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const bool victim = std::find(victims.begin(), victims.end(), i) != victims.end();
        const std::string err = TempDir::ReadText(copies[i].err);
        for (const auto& f : {copies[i].keys, copies[i].out, copies[i].err}) fs::remove(f);
        if (WIFSIGNALED(status) && victim) {
          ++killed;
          continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "copy " << i << ": " << err;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 1) ++saved;
      }
      for (const auto& e : fs::directory_iterator(mounts.back)) {
        const std::string name = e.path().filename().string();
        if (name == ".kolt-notes.txt" || IsTemporary(name)) continue;
        const std::string body = TempDir::ReadText(e.path());
        ASSERT_TRUE(CompleteApplication(body)) << name;
        const std::string alias = SlotText(Decode(body), 3, 30);
        std::string upper = alias;
        for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(name, upper + ".PPC");
      }
    }
    EXPECT_GT(saved, kRounds * kCopies);
    // One more start on each node tidies what the killed ones left.
    const std::string noSave = "+2000 Enter +2500 Esc +5000 Enter";
    EXPECT_EQ(RunBinary({noSave, mounts.a}).exitCode, 1);
    Launch onB{noSave, mounts.b};
    onB.env = kNodeB;
    EXPECT_EQ(RunBinary(onB).exitCode, 1);
    for (const auto& name : Temporaries(mounts.back))
      ADD_FAILURE() << name << " left, " << killed << " killed";
    EXPECT_EQ(TempDir::ReadText(mounts.back / ".kolt-notes.txt"), "the candidate's own");
  }
}

}  // namespace

}  // namespace kolt
