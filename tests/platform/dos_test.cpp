// DOS services: the 8.3 name rule on the host, saving that loses nothing,
// find-first, the heap and the error numbers.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/machine.h"
#include "support/temp_dir.h"

namespace kolt {

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Save(Machine& m, std::string_view name, std::string_view body) {
  const int h = m.dos().CreateFile(name);
  m.dos().WriteFile(h, body.data(), body.size());
  m.dos().CloseFile(h);
}

TEST(DosTest, HostNameFollowsTheEightThreeRule) {
  struct Case {
    const char* given;
    const char* stored;
  } cases[] = {
      {"Neo.PPC", "NEO.PPC"},
      {"TheBoss .PPC", "THEBOSS.PPC"},
      {"abc  .PPC", "ABC.PPC"},
      {"lead .PPC", "LEAD.PPC"},
      {"MrBigShot.PPC", "MRBIGSHO.PPC"},
      {"DarkAngelg.PPC", "DARKANGE.PPC"},
      {"abcdefghijklmnop.PPC", "ABCDEFGH.PPC"},
      {"lamer.PPC", "LAMER.PPC"},
      {"J Doe .PPC", "J DOE.PPC"},
      {"x.HQ!", "X.HQ!"},
      {"x.toolong", "X.TOO"},
      {"noext", "NOEXT"},
      // Nothing can leave the directory or hide: separators, drive colons,
      // wildcards, dots and control bytes all become '_'.
      {"../x.PPC", "___X.PPC"},
      {"/etc/x.PPC", "_ETC_X.PPC"},
      {"a\\b.PPC", "A_B.PPC"},
      {"C:x.PPC", "C_X.PPC"},
      {"*.PPC", "_.PPC"},
      {"?.PPC", "_.PPC"},
      {"..", "_"},
      {".", "_"},
      {"                              .PPC", "_.PPC"},
  };
  for (const auto& c : cases) EXPECT_EQ(Dos::HostName83(c.given), c.stored) << c.given;
  EXPECT_EQ(Dos::HostName83(std::string("a\0b.PPC", 7)), "A_B.PPC");
}

TEST(DosTest, SaveReplacesWholeAndLeavesNoTemporary) {
  TempDir dir;
  Machine m(Machine::Options{.directory = dir.path.string()});
  Save(m, "TheBoss .PPC", "first");
  Save(m, "theboss.PPC", "second");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"THEBOSS.PPC"});
  EXPECT_EQ(Slurp(dir.path / "THEBOSS.PPC"), "second");
}

TEST(DosTest, HostileNamesStayInTheDirectory) {
  TempDir dir;
  fs::create_directory(dir.path / "sub");
  Machine m(Machine::Options{.directory = (dir.path / "sub").string()});
  for (const char* name : {"../x.PPC", "/etc/x.PPC", "a\\b.PPC", "C:x.PPC", "*.PPC", "?.PPC"}) {
    Save(m, name, "x");
    EXPECT_TRUE(m.dos().FindFirst(name, 0x3F).has_value()) << name;
  }
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"sub"});
}

TEST(DosTest, FindFirstIgnoresCaseAndReportsAttributes) {
  TempDir dir;
  std::ofstream(dir.path / "theboss.ppc") << "x";
  fs::create_directory(dir.path / "DIRNAME.PPC");
  Machine m(Machine::Options{.directory = dir.path.string()});
  auto hit = m.dos().FindFirst("TheBoss .ppc", 0x3F);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->name, "THEBOSS.PPC");
  EXPECT_EQ(hit->attr, 0x20);
  hit = m.dos().FindFirst("dirname.ppc", 0x3F);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->attr, 0x10);
  EXPECT_FALSE(m.dos().FindFirst("dirname.ppc", 0x27));
  EXPECT_FALSE(m.dos().FindFirst("", 0x3F));
  EXPECT_FALSE(m.dos().FindFirst(".ppc", 0x3F));
  EXPECT_FALSE(m.dos().FindFirst("other.ppc", 0x3F));
}

TEST(DosTest, StaleTemporariesAreRemovedAtStart) {
  TempDir dir;
  std::ofstream(dir.path / ".kolt-THEBOSS.PPC.a1b2c3") << "half";
  std::ofstream(dir.path / "KEEP.PPC") << "whole";
  Machine m(Machine::Options{.directory = dir.path.string()});
  m.dos().RemoveStaleTemporaries();
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"KEEP.PPC"});
}

TEST(DosTest, ReadOnlyDirectoryEndsWithAccessDeniedAndKeepsTheOldFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  TempDir dir;
  std::ofstream(dir.path / "NEO.PPC") << "old";
  fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec);
  Machine m(Machine::Options{.directory = dir.path.string()});
  try {
    Save(m, "Neo.PPC", "new");
    FAIL();
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.code, 5);
    EXPECT_NE(end.report.find("Runtime error 5"), std::string::npos);
  }
  EXPECT_EQ(Slurp(dir.path / "NEO.PPC"), "old");
}

TEST(DosTest, FullDiskEndsWithWriteErrorAndKeepsTheOldFile) {
  // A file size limit fails writes as a full disk does, and works for root too.
  TempDir dir;
  std::ofstream(dir.path / "NEO.PPC") << "old";
  Machine m(Machine::Options{.directory = dir.path.string()});
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 100;
  setrlimit(RLIMIT_FSIZE, &small);
  int code = 0;
  try {
    Save(m, "Neo.PPC", std::string(1000, 'x'));
  } catch (const ProgramEnd& end) {
    code = end.code;
  }
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(code, 101);
  EXPECT_EQ(Slurp(dir.path / "NEO.PPC"), "old");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"NEO.PPC"});
}

TEST(DosTest, MissingDirectoryEndsWithPathOrFileNotFound) {
  Machine m(Machine::Options{.directory = "/nonexistent/kolt"});
  try {
    Save(m, "Neo.PPC", "new");
    FAIL();
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.code, 2);
  }
}

TEST(DosTest, ErrnoMapsToDosNumbers) {
  EXPECT_EQ(Dos::ErrorFromErrno(ENOENT, true), 2);
  EXPECT_EQ(Dos::ErrorFromErrno(ENOTDIR, true), 3);
  EXPECT_EQ(Dos::ErrorFromErrno(EACCES, true), 5);
  EXPECT_EQ(Dos::ErrorFromErrno(EROFS, true), 5);
  EXPECT_EQ(Dos::ErrorFromErrno(ENOSPC, true), 101);
  EXPECT_EQ(Dos::ErrorFromErrno(EIO, false), 100);
}

TEST(DosTest, HeapAllocatesReleasesAndMerges) {
  Machine m(Machine::Options{.heapBytes = 200000});
  Dos& dos = m.dos();
  EXPECT_EQ(dos.MaxAvail(), 200000);
  const uint32_t a = dos.GetMem(65520);
  const uint32_t b = dos.GetMem(10);
  EXPECT_EQ(dos.MaxAvail(), 200000 - 65520 - 16);
  dos.FreeMem(a, 65520);
  dos.FreeMem(b, 10);
  EXPECT_EQ(dos.MaxAvail(), 200000);
  EXPECT_EQ(Dos::LinearAddress(Dos::FarPointer(12345)), 12345u);
}

TEST(DosTest, CommandLineClockAndRandom) {
  Machine m(Machine::Options{.args = {"*.PPC", "/#"}, .clockSeed = 100});
  EXPECT_EQ(m.dos().ArgCount(), 2);
  EXPECT_EQ(m.dos().Arg(2), "/#");
  m.Spend_us(1000000);
  EXPECT_EQ(m.dos().ClockHundredths(), 200u);
  m.dos().Randomize();
  int seen[3] = {};
  for (int i = 0; i < 3000; ++i) ++seen[m.dos().Random(3)];
  for (int n : seen) EXPECT_GT(n, 850);
}

}  // namespace

}  // namespace kolt
