// DOS services: the 8.3 name rule on the host, saving that loses nothing,
// find-first and the error codes; through the run-time's file calls where a
// failure ends the program with the run-time error report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/machine.h"
#include "runtime/runtime.h"
#include "support/read_only_dir.h"
#include "support/temp_dir.h"

namespace kolt {

namespace fs = std::filesystem;

namespace {

// Reads in binary so the bytes compare exactly. A file that can't be opened gives an empty string,
// so a lost file fails a comparison with the expected body instead of raising an error here.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One complete save through the run-time: the file gets its real name at Close, not at Create. A
// failing step throws ProgramEnd and leaves the steps after it undone, so tests that expect a
// failure wrap this call in a try block.
void Save(Machine& m, std::string_view name, std::string_view body) {
  Files& files = RuntimeOf(m).files;
  const int h = files.Create(name);
  files.Write(h, body.data(), body.size());
  files.Close(h);
}

// An empty result means nothing matched; a directory that can't be searched throws ProgramEnd
// instead. The mask must contain 0x10 for directories to be found.
std::optional<Dos::DirEntry> Find(Machine& m, std::string_view pattern, uint8_t attrMask) {
  return RuntimeOf(m).files.FindFirst(pattern, attrMask);
}

// The rule in steps: upper case, blanks at the end of the base dropped, base cut to eight
// characters and extension to three. "MrBigShot.PPC" becomes MRBIGSHO.PPC, while the blank inside
// "J Doe .PPC" stays. A base with nothing left becomes "_".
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
  // The length is spelled out because a plain C string would end at the zero byte: a, zero, b, dot
  // and PPC make 7.
  EXPECT_EQ(Dos::HostName83(std::string("a\0b.PPC", 7)), "A_B.PPC");
}

// Both spellings map to THEBOSS.PPC, so the second save has to replace the first. Comparing the
// full directory listing also catches a temporary left behind.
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
  // The machine works one level down, so a "../" that got through would put its file in the
  // parent, where the listing at the end shows it.
  fs::create_directory(dir.path / "sub");
  Machine m(Machine::Options{.directory = (dir.path / "sub").string()});
  for (const char* name : {"../x.PPC", "/etc/x.PPC", "a\\b.PPC", "C:x.PPC", "*.PPC", "?.PPC"}) {
    Save(m, name, "x");
    // The search gets the same raw name as the save, so both must translate it alike for the file
    // to be found.
    EXPECT_TRUE(Find(m, name, 0x3F).has_value()) << name;
  }
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"sub"});
}

TEST(DosTest, FindFirstIgnoresCaseAndReportsAttributes) {
  TempDir dir;
  std::ofstream(dir.path / "theboss.ppc") << "x";
  fs::create_directory(dir.path / "DIRNAME.PPC");
  Machine m(Machine::Options{.directory = dir.path.string()});
  auto hit = Find(m, "TheBoss .ppc", 0x3F);
  ASSERT_TRUE(hit);
  // The answer is in upper case although the host file is theboss.ppc.
  EXPECT_EQ(hit->name, "THEBOSS.PPC");
  EXPECT_EQ(hit->attr, 0x20);
  hit = Find(m, "dirname.ppc", 0x3F);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->attr, 0x10);
  // 0x27 is 0x3F without bits 0x10 and 0x08. Lacking the directory bit, it hides the directory
  // that the search just above found.
  EXPECT_FALSE(Find(m, "dirname.ppc", 0x27));
  EXPECT_FALSE(Find(m, "", 0x3F));
  EXPECT_FALSE(Find(m, ".ppc", 0x3F));
  EXPECT_FALSE(Find(m, "other.ppc", 0x3F));
}

TEST(DosTest, StaleTemporariesAreRemovedAtStart) {
  TempDir dir;
  // The pattern is the ".kolt-" prefix, the target's 8.3 name, a dot and six letters or digits.
  std::ofstream(dir.path / ".kolt-THEBOSS.PPC.a1b2c3") << "half";
  std::ofstream(dir.path / "KEEP.PPC") << "whole";
  Machine m(Machine::Options{.directory = dir.path.string()});
  m.dos().RemoveStaleTemporaries();
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"KEEP.PPC"});
}

// Only what this program names its temporaries, and only when no save holds it.
TEST(DosTest, StartUpRemovesOnlyAbandonedTemporariesOfItsOwnForm) {
  // Each refused name breaks one part of the form: a prefix or target in the wrong case, an empty
  // base, or a suffix that is too short, too long or holds a dash. The match has to be this strict
  // because whatever passes it may be deleted.
  TempDir dir;
  const struct {
    const char* name;
    bool removed;
  } files[] = {
      {".kolt-NEO.PPC.Ab12Cd", true},
      {".kolt-_.PPC.xyzXYZ", true},
      {".kolt-A B.GFX.000000", true},
      {".kolt-notes.txt", false},
      {".kolt-neo.ppc.Ab12Cd", false},
      {".kolt-NEO.PPC.Ab12C", false},
      {".kolt-NEO.PPC.Ab12C-", false},
      {".kolt-.PPC.Ab12Cd", false},
      {".kolt-NEO.PPC.Ab12Cde", false},
      {".KOLT-NEO.PPC.Ab12Cd", false},
      {"NEO.PPC", false},
  };
  for (const auto& f : files) std::ofstream(dir.path / f.name) << "x";
  // A live save's temporary: its writer holds the lock.
  std::ofstream(dir.path / ".kolt-LIVE.PPC.Zz9Zz9") << "being written";
  // An flock belongs to the open file, not to the process, so this descriptor blocks the
  // clean-up's own attempt even though both run in one process. It has to stay open until the
  // clean-up is done, as closing it drops the lock.
  const int held = open((dir.path / ".kolt-LIVE.PPC.Zz9Zz9").c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  // Not files: a directory and a link of the same form stay.
  fs::create_directory(dir.path / ".kolt-DIR.PPC.abcdef");
  // The link's target NEO.PPC exists as an ordinary file, so a check that followed the link would
  // take it for a removable temporary.
  fs::create_symlink("NEO.PPC", dir.path / ".kolt-LINK.PPC.abcdef");
  Machine m(Machine::Options{.directory = dir.path.string()});
  m.dos().RemoveStaleTemporaries();
  close(held);
  std::vector<std::string> expected = {".kolt-DIR.PPC.abcdef", ".kolt-LINK.PPC.abcdef",
                                       ".kolt-LIVE.PPC.Zz9Zz9"};
  for (const auto& f : files) {
    // The name test alone doesn't decide a removal: the live, directory and link entries have the
    // right form too, and still stay.
    EXPECT_EQ(Dos::IsTemporaryName(f.name), f.removed) << f.name;
    if (!f.removed) expected.push_back(f.name);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.Names(), expected);
}

// Both ways of writing: unnamed until closed, or under a locked temporary name.
class DosSaveTest : public ::testing::TestWithParam<bool> {};

// Two machines on one directory stand for two running copies of the program. Copy a keeps its save
// open while b cleans up, saves the same name and closes first.
TEST_P(DosSaveTest, ASaveInProgressSurvivesAnotherStartAndTheLastCloseWins) {
  TempDir dir;
  std::ofstream(dir.path / ".kolt-notes.txt") << "mine";
  Machine a(Machine::Options{.directory = dir.path.string()});
  Machine b(Machine::Options{.directory = dir.path.string()});
  // The way of writing is chosen before any Create, so both saves use the one under test.
  a.dos().SetNamedTemporaries(GetParam());
  b.dos().SetNamedTemporaries(GetParam());
  Files& files = RuntimeOf(a).files;
  const int ha = files.Create("Neo.PPC");
  files.Write(ha, "first", 5);
  // While the first save is open no whole-looking file has its name.
  for (const auto& name : dir.Names()) EXPECT_NE(name, "NEO.PPC");
  // A named temporary shows up beside the notes file, giving two entries; an unnamed one has no
  // directory entry at all.
  if (GetParam()) {
    EXPECT_EQ(dir.Names().size(), 2u);
  } else {
    EXPECT_EQ(dir.Names(), std::vector<std::string>{".kolt-notes.txt"});
  }
  b.dos().RemoveStaleTemporaries();
  Save(b, "NEO.ppc", "second");
  EXPECT_EQ(Slurp(dir.path / "NEO.PPC"), "second");
  // Copy a still writes to its own data after b has put "second" in place. Its later close then
  // replaces that file whole, giving "first!" and no mixture of the two.
  files.Write(ha, "!", 1);
  files.Close(ha);
  EXPECT_EQ(Slurp(dir.path / "NEO.PPC"), "first!");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{".kolt-notes.txt", "NEO.PPC"}));
}

TEST_P(DosSaveTest, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  std::ofstream(dir.path / "NEO.PPC") << "old";
  Machine m(Machine::Options{.directory = dir.path.string()});
  m.dos().SetNamedTemporaries(GetParam());
  // Going over the file size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored, the write fails with EFBIG and the error path can be tested.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Only the soft limit is lowered; with the hard limit untouched, an unprivileged process can
  // raise it again afterwards. The 1000 bytes below can't fit in 100.
  small.rlim_cur = 100;
  setrlimit(RLIMIT_FSIZE, &small);
  int code = 0;
  std::string report;
  try {
    Save(m, "Neo.PPC", std::string(1000, 'x'));
  } catch (const ProgramEnd& end) {
    code = end.code;
    report = end.report;
  }
  // Limit and handler are restored before the checks, so neither a failing check nor the second
  // save runs under the 100-byte limit.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(code, 101);
  EXPECT_NE(report.find("File too large"), std::string::npos) << report;
  EXPECT_EQ(Slurp(dir.path / "NEO.PPC"), "old");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"NEO.PPC"});
  // The handle is free again: the next save goes through.
  Save(m, "Neo.PPC", "new");
  EXPECT_EQ(Slurp(dir.path / "NEO.PPC"), "new");
}

// The parameter goes straight to SetNamedTemporaries, so each DosSaveTest runs once for either way
// of writing.
INSTANTIATE_TEST_SUITE_P(Unnamed, DosSaveTest, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(NamedAndLocked, DosSaveTest, ::testing::Values(true));

// The name as DOS sees it: names differing in case are one file, a read-only
// one refuses the save, a directory of that name too.
TEST(DosTest, TheTargetIsTheFileDosWouldSee) {
  struct Case {
    const char* what;
    std::vector<std::string> existing;
    bool readOnly;  // the existing files
    bool directory;
    int code;  // 0: saved
    std::vector<std::string> after;
  } cases[] = {
      {"nothing there", {}, false, false, 0, {"NEO.PPC"}},
      {"the same name", {"NEO.PPC"}, false, false, 0, {"NEO.PPC"}},
      {"a case twin", {"neo.ppc"}, false, false, 0, {"NEO.PPC"}},
      {"two case twins", {"Neo.Ppc", "neo.PPC"}, false, false, 0, {"NEO.PPC"}},
      {"twin and the name", {"NEO.PPC", "neo.ppc"}, false, false, 0, {"NEO.PPC"}},
      {"read-only", {"NEO.PPC"}, true, false, 5, {"NEO.PPC"}},
      {"read-only twin", {"neo.ppc"}, true, false, 5, {"neo.ppc"}},
      {"a directory", {"NEO.PPC"}, false, true, 5, {"NEO.PPC"}},
      {"a directory twin", {"Neo.ppc"}, false, true, 5, {"Neo.ppc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::ofstream(dir.path / "NEO.GFX") << "other role";
    // Cut to 8.3, this name would read NEO.PPC as well. It must still not count as a twin: twins
    // differ in case only, and this file has to survive the save.
    std::ofstream(dir.path / "NEO.PPCX") << "other name";
    for (const auto& name : c.existing) {
      if (c.directory) {
        fs::create_directory(dir.path / name);
      } else {
        std::ofstream(dir.path / name) << "old";
        // Replacing a file by renaming needs write permission on the directory, not on the file,
        // so the host alone would let this save through. The refusal has to come from looking at
        // the file's own mode.
        if (c.readOnly) fs::permissions(dir.path / name, fs::perms::owner_read | fs::perms::group_read);
      }
    }
    Machine m(Machine::Options{.directory = dir.path.string()});
    int code = 0;
    std::string report;
    try {
      Save(m, "Neo.PPC", "new");
    } catch (const ProgramEnd& end) {
      code = end.code;
      report = end.report;
    }
    EXPECT_EQ(code, c.code) << report;
    std::vector<std::string> after = c.after;
    // The two bystanders belong to every outcome, saved or refused; sorting puts the list in the
    // order the listing is compared in.
    after.insert(after.end(), {"NEO.GFX", "NEO.PPCX"});
    std::sort(after.begin(), after.end());
    EXPECT_EQ(dir.Names(), after);
    if (!c.directory) {
      // A refused save leaves the old contents under the old spelling, a successful one has the
      // new contents under NEO.PPC.
      for (const auto& name : c.after) EXPECT_EQ(Slurp(dir.path / name), code ? "old" : "new") << name;
    }
    if (code) {
      // rfind with position 0 tests for a prefix. The report gives the translated name NEO.PPC
      // even when the file in the way is neo.ppc; the host's reason follows it.
      EXPECT_EQ(report.rfind("Runtime error 5: File access denied (creating NEO.PPC: ", 0), 0u) << report;
    }
  }
}

// A twin that is a link goes as a name: the file it points to is never touched.
TEST(DosTest, ACaseTwinThatIsALinkIsRemovedWithoutTouchingItsTarget) {
  TempDir dir;
  fs::create_directory(dir.path / "cwd");
  std::ofstream(dir.path / "outside.txt") << "keep";
  // The link's path is resolved from cwd, so it leads to outside.txt one level up. Writing through
  // the link would overwrite that file.
  fs::create_symlink("../outside.txt", dir.path / "cwd" / "neo.ppc");
  Machine m(Machine::Options{.directory = (dir.path / "cwd").string()});
  Save(m, "Neo.PPC", "new");
  EXPECT_EQ(Slurp(dir.path / "outside.txt"), "keep");
  EXPECT_EQ(Slurp(dir.path / "cwd" / "NEO.PPC"), "new");
  // symlink_status looks at the link itself, so a link left behind would be noticed whatever
  // became of its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path / "cwd" / "neo.ppc")));
}

TEST(DosTest, ReadOnlyDirectoryEndsWithAccessDeniedAndKeepsTheOldFile) {
  TempDir dir;
  std::ofstream(dir.path / "NEO.PPC") << "old";
  // Comes after NEO.PPC is written, since no file could be created once the directory is
  // read-only. Declared after dir, it is also destroyed before it.
  const ReadOnlyDir readOnly(dir.path);
  if (!readOnly.Ok()) GTEST_SKIP() << "no way to make a read-only directory for root here";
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
  // The old file is written before the limit is set, so only the save meets it.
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

TEST(DosTest, MissingDirectoryEndsWithPathNotFound) {
  // Two host failures with one DOS answer: the first path doesn't exist (ENOENT), the second runs
  // through something that is no directory (ENOTDIR). Both become error 3.
  for (const char* dir : {"/nonexistent/kolt", "/dev/null/kolt"}) {
    Machine m(Machine::Options{.directory = dir});
    try {
      Save(m, "Neo.PPC", "new");
      FAIL();
    } catch (const ProgramEnd& end) {
      EXPECT_EQ(end.code, 3) << dir;
      EXPECT_EQ(end.report.rfind("Runtime error 3: Path not found (creating NEO.PPC: ", 0), 0u) << end.report;
    }
  }
}

// The directory the Upload screen searches cannot be read: an error, not "no files".
TEST(DosTest, AnUnsearchableDirectoryEndsWithTheErrorReport) {
  for (const char* dir : {"/nonexistent/kolt", "/dev/null"}) {
    Machine m(Machine::Options{.directory = dir});
    try {
      Find(m, "Neo.PPC", 0x3F);
      FAIL();
    } catch (const ProgramEnd& end) {
      EXPECT_EQ(end.code, 3) << dir;
      EXPECT_EQ(end.report.rfind("Runtime error 3: Path not found (looking for NEO.PPC: ", 0), 0u)
          << end.report;
    }
  }
  if (geteuid() != 0) {  // root reads every directory; the fault tests cover it
    TempDir dir;
    // Write and execute without read: files can be reached by name, but the directory can't be
    // listed, and a search that ignores case needs the listing.
    fs::permissions(dir.path, fs::perms::owner_write | fs::perms::owner_exec);
    Machine m(Machine::Options{.directory = dir.path.string()});
    EXPECT_THROW(Find(m, "Neo.PPC", 0x3F), ProgramEnd);
  }
}

TEST(DosTest, ErrnoMapsToDosNumbers) {
  const struct {
    int err;
    int creatingOrWriting, reading;
  } cases[] = {
      {ENOENT, 3, 3},  {ENOTDIR, 3, 3}, {ELOOP, 3, 3},      {EACCES, 5, 5},     {EPERM, 5, 5},
      {EROFS, 5, 5},   {EISDIR, 5, 5},  {ENOSPC, 101, 101}, {EDQUOT, 101, 101}, {EFBIG, 101, 101},
      {EIO, 101, 100}, {EMFILE, 4, 4},  {EBADF, 6, 6},
  };
  for (const auto& c : cases) {
    // Two steps are checked together: errno to DOS code, then DOS code to run-time error. The flag
    // is true for creating or writing. Only EIO depends on it here, giving 101 for a write and 100
    // for a read.
    EXPECT_EQ(RunErrorFromDos(Dos::ErrorFromErrno(c.err, true)), c.creatingOrWriting) << std::strerror(c.err);
    EXPECT_EQ(RunErrorFromDos(Dos::ErrorFromErrno(c.err, false)), c.reading) << std::strerror(c.err);
  }
}

// DOS itself ends nothing: a failed service returns its error code and what
// went wrong, and the program goes on.
TEST(DosTest, AFailedServiceReturnsItsErrorToTheCaller) {
  TempDir dir;
  std::ofstream(dir.path / "NEO.PPC") << "old";
  fs::permissions(dir.path / "NEO.PPC", fs::perms::owner_read);
  Machine m(Machine::Options{.directory = dir.path.string()});
  // Building a machine on a bad directory succeeds; the failure appears only when a service uses
  // the directory.
  Machine gone(Machine::Options{.directory = "/nonexistent/kolt"});
  Machine notDir(Machine::Options{.directory = "/dev/null"});
  const struct {
    const char* what;
    DosStatus status;
    int error;
    const char* detail;  // its start
  } cases[] = {
      {"create over a read-only file", m.dos().CreateFile("Neo.PPC"), kDosAccessDenied,
       "creating NEO.PPC: the file is read-only"},
      {"create in a missing directory", gone.dos().CreateFile("Neo.PPC"), kDosPathNotFound,
       "creating NEO.PPC: "},
      {"write to a handle never opened", m.dos().WriteFile(Dos::kFirstFileHandle, "x", 1), kDosInvalidHandle,
       "write"},
      {"close a standard device", m.dos().CloseFile(Dos::kFirstFileHandle - 1), kDosInvalidHandle, "close"},
      {"find what is not there", m.dos().FindFirst("other.ppc", 0x3F), kDosNoMoreFiles, ""},
      {"find in what is no directory", notDir.dos().FindFirst("Neo.PPC", 0x3F), kDosPathNotFound,
       "looking for NEO.PPC: "},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(c.status.Failed()) << c.what;
    EXPECT_EQ(c.status.error, c.error) << c.what;
    EXPECT_EQ(c.status.detail.rfind(c.detail, 0), 0u) << c.what << ": " << c.status.detail;
  }
  EXPECT_EQ(Slurp(dir.path / "NEO.PPC"), "old");
  const DosResult<Dos::DirEntry> hit = m.dos().FindFirst("neo.ppc", 0x3F);
  EXPECT_FALSE(hit.Failed());
  EXPECT_EQ(hit.value.name, "NEO.PPC");
  // 0x21 is the archive bit 0x20 plus the read-only bit 0x01, which comes from the missing owner
  // write permission.
  EXPECT_EQ(hit.value.attr, 0x21);
}

// What DOS answers for a host failure, before the run-time makes its error of it.
TEST(DosTest, ErrnoMapsToDosErrorCodes) {
  // EIO alone needs the direction here: a write fault when writing, a read fault when reading.
  const struct {
    int err;
    int writing, reading;
  } cases[] = {
      {ENOENT, kDosPathNotFound, kDosPathNotFound}, {EACCES, kDosAccessDenied, kDosAccessDenied},
      {EMFILE, kDosTooManyFiles, kDosTooManyFiles}, {EBADF, kDosInvalidHandle, kDosInvalidHandle},
      {ENOSPC, kDosDiskFull, kDosDiskFull},         {EFBIG, kDosDiskFull, kDosDiskFull},
      {EIO, kDosWriteFault, kDosReadFault},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Dos::ErrorFromErrno(c.err, true), c.writing) << std::strerror(c.err);
    EXPECT_EQ(Dos::ErrorFromErrno(c.err, false), c.reading) << std::strerror(c.err);
  }
}

TEST(DosTest, CommandLineClockAndRandom) {
  Machine m(Machine::Options{.args = {"*.PPC", "/#"}, .clockSeed = 100});
  EXPECT_EQ(m.dos().ArgCount(), 2);
  EXPECT_EQ(m.dos().Arg(2), "/#");
  // One second is 100 hundredths, which added to the seed of 100 gives the 200 expected below.
  m.Spend_us(1000000);
  EXPECT_EQ(m.dos().ClockHundredths(), 200u);
  RuntimeOf(m).random.Randomize();
  int seen[3] = {};
  for (int i = 0; i < 3000; ++i) ++seen[RuntimeOf(m).random.Random(3)];
  // Each value should come up about 1000 times in 3000 draws, with a standard deviation near 26.
  // The bound of 850 lies more than five deviations below that, so an even generator practically
  // never fails it.
  for (int n : seen) EXPECT_GT(n, 850);
}

}  // namespace

}  // namespace kolt
