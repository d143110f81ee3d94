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
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  r.pid = fork();
  if (r.pid == 0) {
    const int out = open(r.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(r.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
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

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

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
  std::ofstream(dir.path / ".kolt-GONE.PPC.Ab12Cd") << "left by a killed save";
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
      EXPECT_EQ(realName.rfind("R", 0), 0u) << name;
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

}  // namespace

}  // namespace kolt
