// Fault scenarios on the real binary, headless: a full disk, a read-only
// directory, SIGKILL during saves, input closed on every screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
};

std::string ReadAll(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

Result RunBinary(const Launch& l) {
  const fs::path keys = l.dir / ".." / (l.dir.filename().string() + ".keys");
  std::ofstream(keys) << l.script;
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    if (chdir(l.dir.c_str()) != 0) _exit(99);
    if (l.fileSizeLimit >= 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit r{static_cast<rlim_t>(l.fileSizeLimit), static_cast<rlim_t>(l.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &r);
    }
    setenv("KOLT_DISPLAY", "headless", 1);
    setenv("KOLT_AUDIO", "none", 1);
    setenv("KOLT_KEYS", keys.c_str(), 1);
    const std::string bin = std::string(KOLT_BINARY_DIR) + "/kolt-apply";
    execl(bin.c_str(), bin.c_str(), static_cast<char*>(nullptr));
    _exit(98);
  }
  close(out[1]);
  close(err[1]);
  if (l.killAfter_ms >= 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(l.killAfter_ms));
    kill(pid, SIGKILL);
  }
  Result r;
  r.out = ReadAll(out[0]);
  r.err = ReadAll(err[0]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  fs::remove(keys);
  return r;
}

std::string FormKeys(const std::string& alias, const std::string& answer) {
  std::string s = "+1500 \"" + alias + "\" Enter";
  for (int i = 0; i < 9; ++i) s += " Enter";
  return s + " \"" + answer + "\"";
}

const std::string kSaveNeo = "+2000 Enter +2500 Enter " + FormKeys("Neo", "y") + " +6000 Esc +5000 Enter";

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
  EXPECT_EQ(r.exitCode, 101);
  EXPECT_NE(r.err.find("Runtime error 101"), std::string::npos) << r.err;
  EXPECT_EQ(dir.Read("NEO.PPC"), "old application");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"NEO.PPC"});
}

// Takes the immutable flag off again, so the directory can be removed.
struct Mutable {
  const fs::path& path;
  ~Mutable() { std::system(("chattr -i '" + path.string() + "' 2>/dev/null").c_str()); }
};

TEST(FaultTest, ReadOnlyDirectoryEndsWithAccessDenied) {
  TempDir dir;
  const Mutable undo{dir.path};
  std::ofstream(dir.path / "NEO.PPC") << "old application";
  if (geteuid() == 0) {
    // Root ignores permission bits; the immutable flag stops it where the file system has one.
    if (std::system(("chattr +i '" + dir.path.string() + "' 2>/dev/null").c_str()) != 0) {
      GTEST_SKIP() << "no way to make a read-only directory for root here";
    }
  } else {
    fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec);
  }
  const Result r = RunBinary({kSaveNeo, dir.path});
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_NE(r.err.find("Runtime error 5"), std::string::npos);
  EXPECT_EQ(dir.Read("NEO.PPC"), "old application");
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

}  // namespace

}  // namespace kolt
