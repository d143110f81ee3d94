// DOS services: the 8.3 name rule on the host, saving that loses nothing,
// find-first and the error codes; through the run-time's file calls where a
// failure ends the program with the run-time error report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// A file that cannot be opened gives an empty string, not an error, so comparing with non-empty
// text also fails when the file is missing.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Goes through the run-time's file calls, where a failure is thrown as ProgramEnd. A throw from
// Write skips Close here, and tests that save again afterwards rely on the handle having been
// freed by then.
void Save(Machine& m, std::string_view name, std::string_view body) {
  Files& files = RuntimeOf(m).files;
  const int h = files.Create(name);
  files.Write(h, body.data(), body.size());
  files.Close(h);
}

// An empty result means nothing matched. A directory that cannot be searched is thrown as
// ProgramEnd instead, so callers can tell the two apart.
std::optional<Dos::DirEntry> Find(Machine& m, std::string_view pattern, uint8_t attrMask) {
  return RuntimeOf(m).files.FindFirst(pattern, attrMask);
}

// The last dot splits off the extension. The base is cut to eight characters and the extension to
// three, spaces at the end of the base go and inner ones stay. In "../x.PPC" the base is "../x":
// two dots and a slash become three underscores, giving "___X.PPC".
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
  // The length of 7 is given because the name holds a NUL; built from the bare literal the string
  // would end after "a".
  EXPECT_EQ(Dos::HostName83(std::string("a\0b.PPC", 7)), "A_B.PPC");
}

// The two names differ in case and in the space before the dot, yet both map to THEBOSS.PPC, so
// the second save has to replace the first.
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
  // The machine works one level below the temporary directory, so a file written through "../"
  // would turn up beside "sub" in the final listing.
  Machine m(Machine::Options{.directory = (dir.path / "sub").string()});
  for (const char* name : {"../x.PPC", "/etc/x.PPC", "a\\b.PPC", "C:x.PPC", "*.PPC", "?.PPC"}) {
    Save(m, name, "x");
    // Looking up the same odd name must apply the same mapping as saving did: "*.PPC" is found as
    // the file _.PPC and does not act as a wildcard.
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
  EXPECT_EQ(hit->name, "THEBOSS.PPC");
  // 0x20 is the DOS archive attribute, which an ordinary file reports; 0x10 below marks a
  // directory. The name comes back in upper case although the host file is in lower case.
  EXPECT_EQ(hit->attr, 0x20);
  hit = Find(m, "dirname.ppc", 0x3F);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->attr, 0x10);
  // 0x27 lacks the directory bit 0x10 that 0x3F includes, so the directory found just above must
  // now be passed over.
  EXPECT_FALSE(Find(m, "dirname.ppc", 0x27));
  EXPECT_FALSE(Find(m, "", 0x3F));
  EXPECT_FALSE(Find(m, ".ppc", 0x3F));
  EXPECT_FALSE(Find(m, "other.ppc", 0x3F));
}

// A temporary counts as the program's own only when the file it stands for has one of these
// extensions; NOTES.TXT in the otherwise correct form is refused.
const std::vector<std::string> kExtensions = {"PPC", "GFX", "HQ!"};

// A process id that was in use and is no more.
int64_t DeadPid() {
  const pid_t child = fork();
  // The child leaves with _exit so that it does not run the parent's exit handlers or flush output
  // buffers copied by the fork.
  if (child == 0) _exit(0);
  // Reaping takes the child out of the process table. Without the wait it would stay a zombie,
  // which is a separate case in the sweep test.
  waitpid(child, nullptr, 0);
  return child;
}

// WNOWAIT reports the exit but leaves the child unreaped, so it is still a zombie when this
// returns. Without WNOHANG the call itself blocks until the child ends; the loop repeats only when
// the call fails, and gives up after 2000 tries.
bool WaitUntilZombie(pid_t pid) {
  for (int i = 0; i < 2000; ++i) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) return true;
    usleep(1000);
  }
  return false;
}

// Builds a name from its parts without checking them, so that tests can also make wrong ones. For
// NEO.PPC, node 0123456789abcdef and process 4711 it gives
// ".kolt-NEO.PPC.~save~0123456789abcdef.4711.Ab12Cd".
std::string TempOf(const std::string& file, const std::string& node, int64_t pid,
                   const std::string& random = "Ab12Cd") {
  return ".kolt-" + file + ".~save~" + node + "." + std::to_string(pid) + "." + random;
}

// Sets both the access and the modification time to that many seconds ago; a negative value puts
// them in the future. Call it after the last write, since writing sets the modification time to
// the present again.
void SetAge(const fs::path& p, int seconds) {
  timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  utimensat(AT_FDCWD, p.c_str(), times, 0);
}

// The form of the program's own temporaries, against names a person might
// have given a file of their own, and near misses of every part.
TEST(DosTest, OnlyNamesOfTheTemporariesOwnFormAreTemporaries) {
  // A well-formed node is 16 lower-case hexadecimal digits. The table tries upper case, 15 digits
  // and 17 digits against it, and likewise a process id of zero, with a leading zero, with a
  // letter and left out.
  const std::string node = "0123456789abcdef";
  const struct {
    std::string name;
    bool temporary;
  } cases[] = {
      {TempOf("NEO.PPC", node, 4711), true},
      {TempOf("_.PPC", node, 1), true},
      {TempOf("A B.GFX", node, 4194304, "zZ09aA"), true},
      {TempOf("X.HQ!", node, 99), true},
      // Files of a user's, of the form temporaries once had or near it.
      {".kolt-NOTES.TXT.abc123", false},
      {".kolt-MY.DOC.Zz9999", false},
      {".kolt-NEO.PPC.Ab12Cd", false},
      {".kolt-notes.txt", false},
      // One part wrong at a time.
      {TempOf("NOTES.TXT", node, 4711), false},
      {TempOf("neo.ppc", node, 4711), false},
      {TempOf("NEO", node, 4711), false},
      {TempOf(".PPC", node, 4711), false},
      {TempOf("NEO.PPC", "0123456789ABCDEF", 4711), false},
      {TempOf("NEO.PPC", "0123456789abcde", 4711), false},
      {TempOf("NEO.PPC", "0123456789abcdefa", 4711), false},
      {TempOf("NEO.PPC", node, 4711, "Ab12C"), false},
      {TempOf("NEO.PPC", node, 4711, "Ab12C-"), false},
      {TempOf("NEO.PPC", node, 4711, "Ab12Cde"), false},
      {TempOf("NEO.PPC", node, 0), false},
      {".kolt-NEO.PPC.~save~" + node + ".04711.Ab12Cd", false},
      {".kolt-NEO.PPC.~save~" + node + ".47x1.Ab12Cd", false},
      {".kolt-NEO.PPC.~save~" + node + "..Ab12Cd", false},
      {".kolt-NEO.PPC.~SAVE~" + node + ".4711.Ab12Cd", false},
      {".kolt-NEO.PPC.save~" + node + ".4711.Ab12Cd", false},
      {".KOLT-NEO.PPC.~save~" + node + ".4711.Ab12Cd", false},
      {"NEO.PPC", false},
  };
  for (const auto& c : cases) {
    const auto owner = Dos::ParseTemporaryName(c.name, kExtensions);
    EXPECT_EQ(owner.has_value(), c.temporary) << c.name;
    if (owner) {
      EXPECT_EQ(owner->node, node) << c.name;
    }
  }
  // The process id has to come back as a number, because the sweep decides by it whether the
  // writer still runs.
  EXPECT_EQ(Dos::ParseTemporaryName(TempOf("NEO.PPC", node, 4711), kExtensions)->pid, 4711);
}

// The sweep's rule: this node's temporaries go when their process is gone,
// another node's when they are older than any save takes and not locked.
// Files of the user's stay, whatever they look like.
TEST(DosTest, TheSweepRemovesOnlyTemporariesWhoseWriterIsGone) {
  TempDir dir;
  Machine m(Machine::Options{.directory = dir.path.string()});
  const std::string own = m.dos().Node(), other = Dos::NodeOf("another-machine");
  // The table expects opposite results for the two nodes with similar names and ages, so it means
  // nothing unless they differ.
  ASSERT_NE(own, other);
  const int64_t dead = DeadPid();
  // Killed, and its parent has not reaped it yet.
  const pid_t zombie = fork();
  if (zombie == 0) _exit(0);
  // The child must have ended before the sweep looks; while still running it would count as a live
  // writer and its file would rightly stay.
  ASSERT_TRUE(WaitUntilZombie(zombie));
  // For this node the process decides and age plays no part: a live writer's file stays at 7200
  // seconds, a dead one's goes at 0. For another node the process id means nothing here, so
  // GONE.PPC goes although it carries this test's own live id. There the age decides, with 600
  // seconds kept and 3700 removed, unless a lock is held.
  const struct {
    const char* what;
    std::string name;
    int age_s;
    bool locked;
    bool removed;
  } cases[] = {
      {"own node, process gone", TempOf("NEO.PPC", own, dead), 0, false, true},
      {"own node, process gone long ago", TempOf("OLD.GFX", own, dead), 7200, false, true},
      {"own node, process running", TempOf("LIVE.PPC", own, getpid()), 7200, false, false},
      {"own node, process a zombie", TempOf("ZOMBIE.PPC", own, zombie), 0, false, true},
      // A lock left behind (a file server that kept it) does not outlive the process table.
      {"own node, process gone, lock held", TempOf("HELD.PPC", own, dead), 0, true, true},
      {"other node, young", TempOf("FAR.PPC", other, dead), 600, false, false},
      {"other node, old", TempOf("GONE.PPC", other, getpid()), 3700, false, true},
      {"other node, old, lock held", TempOf("FARHELD.PPC", other, dead), 7200, true, false},
      {"other node, written in the future", TempOf("SKEW.PPC", other, dead), -600, false, false},
      {"own form, other extension", TempOf("NOTES.TXT", own, dead), 7200, false, false},
      {"a user's file", ".kolt-NOTES.TXT.abc123", 7200, false, false},
      {"a user's file", ".kolt-MY.DOC.Zz9999", 7200, false, false},
      {"the old form", ".kolt-NEO.PPC.Ab12Cd", 7200, false, false},
  };
  // The descriptors stay open until after the sweep, because closing one releases its lock.
  std::vector<int> held;
  for (const auto& c : cases) {
    std::ofstream(dir.path / c.name) << "x";
    // The stream above is a temporary object, closed at the end of its statement, so the time set
    // here is not overwritten by a late flush.
    SetAge(dir.path / c.name, c.age_s);
    if (c.locked) {
      held.push_back(open((dir.path / c.name).c_str(), O_RDONLY));
      // A flock lock belongs to the open file description, not to the process, so it also stands
      // against another descriptor opened in this same test.
      ASSERT_EQ(flock(held.back(), LOCK_EX), 0);
    }
  }
  // Not files: a directory and a link of the form stay.
  const std::string asDir = TempOf("DIR.PPC", own, dead), asLink = TempOf("LINK.PPC", own, dead);
  fs::create_directory(dir.path / asDir);
  fs::create_symlink("NEO.PPC", dir.path / asLink);
  m.dos().RemoveStaleTemporaries(kExtensions);
  // Reaped only after the sweep; done earlier, the zombie case would merely repeat the one where
  // the process is gone.
  waitpid(zombie, nullptr, 0);
  for (const int fd : held) close(fd);
  // The two flags must be opposite: a file either still exists or was expected to be removed.
  for (const auto& c : cases) EXPECT_NE(fs::exists(dir.path / c.name), c.removed) << c.what;
  EXPECT_TRUE(fs::is_directory(dir.path / asDir));
  // The link's target NEO.PPC does not exist here, so the link itself is examined; exists() would
  // follow it and answer false.
  EXPECT_TRUE(fs::is_symlink(dir.path / asLink));
}

// The sweep's settings: off, and another age for other nodes' temporaries.
TEST(DosTest, TheSweepFollowsItsSettings) {
  const std::string other = Dos::NodeOf("another-machine");
  // Both files carry a dead process id, so whether this node's file goes depends on the switch
  // alone.
  const int64_t dead = DeadPid();
  const struct {
    const char* what;
    SweepSettings settings;
    int age_s;
    bool removed;
  } cases[] = {
      {"off", SweepSettings{.enabled = false}, 7200, false},
      {"ten minutes, older", SweepSettings{.otherNodeAge_s = 600}, 700, true},
      {"ten minutes, younger", SweepSettings{.otherNodeAge_s = 600}, 500, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Machine m(Machine::Options{.directory = dir.path.string(), .sweep = c.settings});
    const std::string own = TempOf("NEO.PPC", m.dos().Node(), dead), far = TempOf("FAR.PPC", other, dead);
    for (const auto& name : {own, far}) {
      std::ofstream(dir.path / name) << "x";
      SetAge(dir.path / name, c.age_s);
    }
    m.dos().RemoveStaleTemporaries(kExtensions);
    // This node's file goes whenever the sweep is on, even at 500 seconds. The age setting reaches
    // only the other node's file: with a limit of 600 seconds, 700 goes and 500 stays.
    EXPECT_NE(fs::exists(dir.path / own), c.settings.enabled);
    EXPECT_NE(fs::exists(dir.path / far), c.removed);
  }
}

// A node must come out the same each time for the same setting. Otherwise two processes of one
// machine would take each other's temporaries for foreign ones and judge them by age instead of by
// process.
TEST(DosTest, TheNodeIsOneForEveryProcessOfAMachineAndItsSetting) {
  EXPECT_EQ(Dos::NodeOf(""), Dos::NodeOf(""));
  EXPECT_EQ(Dos::NodeOf("").size(), Dos::kNodeDigits);
  EXPECT_NE(Dos::NodeOf(""), Dos::NodeOf("node1"));
  EXPECT_NE(Dos::NodeOf("node1"), Dos::NodeOf("node2"));
  Machine named(Machine::Options{.sweep = SweepSettings{.node = "node1"}});
  EXPECT_EQ(named.dos().Node(), Dos::NodeOf("node1"));
}

// Both ways of writing: unnamed until closed, or under a locked temporary name.
class DosSaveTest : public ::testing::TestWithParam<bool> {};

// Two machines share a directory as two running copies of the program would. The second one's
// sweep and save both happen while the first one's save is still open.
TEST_P(DosSaveTest, ASaveInProgressSurvivesAnotherStartAndTheLastCloseWins) {
  TempDir dir;
  // A user's file that shares only the ".kolt-" prefix; it has to outlast the sweep and both
  // saves.
  std::ofstream(dir.path / ".kolt-notes.txt") << "mine";
  Machine a(Machine::Options{.directory = dir.path.string()});
  Machine b(Machine::Options{.directory = dir.path.string()});
  a.dos().SetNamedTemporaries(GetParam());
  b.dos().SetNamedTemporaries(GetParam());
  Files& files = RuntimeOf(a).files;
  const int ha = files.Create("Neo.PPC");
  files.Write(ha, "first", 5);
  // While the first save is open no whole-looking file has its name.
  for (const auto& name : dir.Names()) EXPECT_NE(name, "NEO.PPC");
  // With named temporaries the listing holds the user's file and the temporary. An unnamed file
  // has no directory entry, so only the user's file shows.
  if (GetParam()) {
    EXPECT_EQ(dir.Names().size(), 2u);
  } else {
    EXPECT_EQ(dir.Names(), std::vector<std::string>{".kolt-notes.txt"});
  }
  // The open temporary carries this process's id, and the process is running, so the sweep has to
  // leave it alone.
  b.dos().RemoveStaleTemporaries(kExtensions);
  Save(b, "NEO.ppc", "second");
  EXPECT_EQ(Slurp(dir.path / "NEO.PPC"), "second");
  // Writing again after the sweep and the other save shows that the handle still leads to the
  // first save's own data. That data takes the name only at the close, replacing "second" with
  // "first!".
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
  // By default SIGXFSZ kills a process that writes past its file size limit. Ignoring it makes the
  // write fail with EFBIG, which the code under test can then report.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Only the soft limit is lowered, so it can be raised again without privileges. The body of 1000
  // bytes cannot fit within 100.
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
  // The limit holds for the whole process, so it is lifted before anything else here writes a
  // file.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  // EFBIG is treated as a full disk, which the run-time reports as error 101; the host's own text
  // for the error stays in the report.
  EXPECT_EQ(code, 101);
  EXPECT_NE(report.find("File too large"), std::string::npos) << report;
  EXPECT_EQ(Slurp(dir.path / "NEO.PPC"), "old");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"NEO.PPC"});
  // The handle is free again: the next save goes through.
  Save(m, "Neo.PPC", "new");
  EXPECT_EQ(Slurp(dir.path / "NEO.PPC"), "new");
}

// A named save's temporary says which node and process write it, in the form the sweep knows.
TEST(DosTest, TheTemporaryNamesItsNodeAndProcess) {
  TempDir dir;
  Machine m(Machine::Options{.directory = dir.path.string()});
  m.dos().SetNamedTemporaries(true);
  const DosResult<int> h = m.dos().CreateFile("Neo.PPC");
  ASSERT_FALSE(h.Failed()) << h.detail;
  // Listed while the handle is still open: the single entry is the temporary, and NEO.PPC does not
  // appear until the close.
  const std::vector<std::string> names = dir.Names();
  ASSERT_EQ(names.size(), 1u);
  const auto owner = Dos::ParseTemporaryName(names[0], {"PPC"});
  ASSERT_TRUE(owner) << names[0];
  EXPECT_EQ(owner->node, m.dos().Node());
  EXPECT_EQ(owner->pid, getpid());
  EXPECT_FALSE(m.dos().CloseFile(h.value).Failed());
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"NEO.PPC"});
}

// A new file's name: two copies racing for one free name never both get it.
TEST_P(DosSaveTest, ANewFileNeverTakesAnExistingName) {
  TempDir dir;
  // On the host "neo.gfx" and "NEO.GFX" are two names, to DOS they are one. Creating NEO.GFX as a
  // new file must therefore be refused at once.
  std::ofstream(dir.path / "neo.gfx") << "a case twin";
  Machine a(Machine::Options{.directory = dir.path.string()});
  Machine b(Machine::Options{.directory = dir.path.string()});
  a.dos().SetNamedTemporaries(GetParam());
  b.dos().SetNamedTemporaries(GetParam());
  const DosResult<int> twin = a.dos().CreateNewFile("NEO.GFX");
  EXPECT_EQ(twin.error, kDosFileExists);
  const DosResult<int> ha = a.dos().CreateNewFile("DARKAN~1.PPC");
  const DosResult<int> hb = b.dos().CreateNewFile("darkan~1.ppc");
  // Both creations succeed because neither has taken the final name yet. The name is settled at
  // the close, so the first to close gets it.
  ASSERT_FALSE(ha.Failed() || hb.Failed()) << ha.detail << hb.detail;
  EXPECT_FALSE(a.dos().WriteFile(ha.value, "first", 5).Failed());
  EXPECT_FALSE(b.dos().WriteFile(hb.value, "second", 6).Failed());
  EXPECT_FALSE(a.dos().CloseFile(ha.value).Failed());
  // The loser learns of it only here. Its close fails with kDosFileExists, the winner's content
  // stays, and the listing below shows that no temporary is left.
  const DosStatus late = b.dos().CloseFile(hb.value);
  EXPECT_EQ(late.error, kDosFileExists) << late.detail;
  // The flag tells a name already taken apart from a temporary that vanished; only for the latter
  // does writing the same name again make sense.
  EXPECT_FALSE(late.temporaryLost);
  EXPECT_EQ(Slurp(dir.path / "DARKAN~1.PPC"), "first");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"DARKAN~1.PPC", "neo.gfx"}));
  // The handle is free again.
  const DosResult<int> again = b.dos().CreateNewFile("DARKAN~2.PPC");
  ASSERT_FALSE(again.Failed());
  EXPECT_FALSE(b.dos().CloseFile(again.value).Failed());
}

// A named temporary someone removed before it took its name: said as such,
// so the caller can write it again, and nothing else touched.
TEST(DosTest, ATemporaryRemovedBeforeTheRenameIsReportedAsLost) {
  for (const bool mustBeNew : {false, true}) {
    SCOPED_TRACE(mustBeNew ? "new file" : "replacing");
    TempDir dir;
    if (!mustBeNew) std::ofstream(dir.path / "NEO.PPC") << "old";
    Machine m(Machine::Options{.directory = dir.path.string()});
    m.dos().SetNamedTemporaries(true);
    const DosResult<int> h = mustBeNew ? m.dos().CreateNewFile("Neo.PPC") : m.dos().CreateFile("Neo.PPC");
    ASSERT_FALSE(h.Failed()) << h.detail;
    EXPECT_FALSE(m.dos().WriteFile(h.value, "new", 3).Failed());
    // Plays the part of someone deleting the temporary from outside while its handle is open. The
    // prefix test spares the old NEO.PPC.
    for (const auto& name : dir.Names())
      if (name.rfind(".kolt-", 0) == 0) fs::remove(dir.path / name);
    const DosStatus s = m.dos().CloseFile(h.value);
    EXPECT_TRUE(s.temporaryLost);
    EXPECT_EQ(s.error, kDosPathNotFound);
    EXPECT_EQ(s.detail, "saving NEO.PPC: its temporary file was removed");
    // When replacing, the old file keeps its name; for a new file the directory ends up empty,
    // because the lost data must not appear under any name.
    EXPECT_EQ(dir.Names(), mustBeNew ? std::vector<std::string>{} : std::vector<std::string>{"NEO.PPC"});
  }
}

// The working directory removed while the program runs: DOS's "path not found".
TEST_P(DosSaveTest, ARemovedWorkingDirectoryIsPathNotFound) {
  TempDir root;
  const fs::path work = root.path / "work";
  // The test changes the working directory of the whole process, so the earlier one is remembered
  // and restored in each round.
  const fs::path back = fs::current_path();
  for (const bool duringTheSave : {false, true}) {
    SCOPED_TRACE(duringTheSave ? "during the save" : "before it");
    fs::create_directory(work);
    fs::current_path(work);
    // The directory is given as ".", so the machine works relative to a directory that is about to
    // disappear.
    Machine m(Machine::Options{.directory = "."});
    m.dos().SetNamedTemporaries(GetParam());
    DosStatus s;
    // Removing the directory during a save works only for unnamed files. A named temporary would
    // be an entry in it, and fs::remove takes only an empty directory, so the named variant
    // removes it before creating in both rounds.
    if (duringTheSave && !GetParam()) {
      const DosResult<int> h = m.dos().CreateFile("Neo.PPC");
      ASSERT_FALSE(h.Failed()) << h.detail;
      fs::remove(work);
      s = m.dos().CloseFile(h.value);
    } else {
      fs::remove(work);
      s = m.dos().CreateFile("Neo.PPC");
    }
    fs::current_path(back);
    EXPECT_EQ(s.error, kDosPathNotFound) << s.detail;
    EXPECT_NE(s.detail.find("NEO.PPC: the directory has been removed"), std::string::npos) << s.detail;
    // The DOS code still has to be turned into the run-time's number, which for a missing path is
    // 3.
    EXPECT_EQ(RunErrorFromDos(s.error), 3);
  }
}

// The parameter is handed to SetNamedTemporaries. A TEST_P body runs only through such an
// instantiation, here once for each way of writing.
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
    // Two bystanders that must survive every case: one shares the base name, the other only begins
    // with NEO.PPC. Cut to 8.3 the second would be NEO.PPC too, yet it must not be taken for a
    // case twin.
    std::ofstream(dir.path / "NEO.GFX") << "other role";
    std::ofstream(dir.path / "NEO.PPCX") << "other name";
    for (const auto& name : c.existing) {
      if (c.directory) {
        fs::create_directory(dir.path / name);
      } else {
        std::ofstream(dir.path / name) << "old";
        // On the host, renaming over a read-only file needs write permission on the directory, not
        // on the file. The refusal therefore has to come from a check of the file itself.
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
    // The expected names are completed with the bystanders and sorted, as the comparison with the
    // listing depends on order.
    after.insert(after.end(), {"NEO.GFX", "NEO.PPCX"});
    std::sort(after.begin(), after.end());
    EXPECT_EQ(dir.Names(), after);
    if (!c.directory) {
      // After a refusal the files must still hold "old"; after a save the one that remains holds
      // "new".
      for (const auto& name : c.after) EXPECT_EQ(Slurp(dir.path / name), code ? "old" : "new") << name;
    }
    if (code) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test;
      // the reason that follows is left open.
      EXPECT_EQ(report.rfind("Runtime error 5: File access denied (creating NEO.PPC: ", 0), 0u) << report;
    }
  }
}

// A twin that is a link goes as a name: the file it points to is never touched.
TEST(DosTest, ACaseTwinThatIsALinkIsRemovedWithoutTouchingItsTarget) {
  TempDir dir;
  // The machine gets a subdirectory so that the link can point outside it.
  fs::create_directory(dir.path / "cwd");
  std::ofstream(dir.path / "outside.txt") << "keep";
  fs::create_symlink("../outside.txt", dir.path / "cwd" / "neo.ppc");
  Machine m(Machine::Options{.directory = (dir.path / "cwd").string()});
  Save(m, "Neo.PPC", "new");
  EXPECT_EQ(Slurp(dir.path / "outside.txt"), "keep");
  EXPECT_EQ(Slurp(dir.path / "cwd" / "NEO.PPC"), "new");
  // symlink_status looks at the link itself instead of following it, so this checks that the name
  // neo.ppc is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path / "cwd" / "neo.ppc")));
}

TEST(DosTest, ReadOnlyDirectoryEndsWithAccessDeniedAndKeepsTheOldFile) {
  TempDir dir;
  std::ofstream(dir.path / "NEO.PPC") << "old";
  // Made only after the old file is written, since the directory then takes no new names. Being
  // declared after dir, it is destroyed before it.
  const ReadOnlyDir readOnly(dir.path);
  // Permission bits do not hold back root, so the test is skipped where the helper finds no other
  // way.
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
  std::ofstream(dir.path / "NEO.PPC") << "old";
  // No way of writing is chosen here, unlike in the DosSaveTest cases, so the machine's default
  // one meets the failing write.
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
  // The first path does not exist (ENOENT), the second leads through something that is no
  // directory (ENOTDIR). Both have to end as error 3.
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
    // Write and execute without read lets files be reached by name but not listed, and finding a
    // name regardless of case needs the listing.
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
  // Two steps are checked together: errno to a DOS code, then that code to a run-time error. The
  // flag is true for creating or writing and matters only for EIO in this table: 101 when writing,
  // 100 when reading.
  for (const auto& c : cases) {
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
  Machine gone(Machine::Options{.directory = "/nonexistent/kolt"});
  Machine notDir(Machine::Options{.directory = "/dev/null"});
  // The calls run while the table is being filled, in the order of its rows. The first creation is
  // refused and opens no handle, so kFirstFileHandle is still unused when the write row tries it.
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
    // Again a prefix test. An empty expected text matches whatever is returned, so for the file
    // that is not there only the error code is checked.
    EXPECT_EQ(c.status.detail.rfind(c.detail, 0), 0u) << c.what << ": " << c.status.detail;
  }
  EXPECT_EQ(Slurp(dir.path / "NEO.PPC"), "old");
  const DosResult<Dos::DirEntry> hit = m.dos().FindFirst("neo.ppc", 0x3F);
  EXPECT_FALSE(hit.Failed());
  EXPECT_EQ(hit.value.name, "NEO.PPC");
  // 0x21 is the archive attribute 0x20 plus the read-only attribute 0x01, which comes from the
  // missing write permission.
  EXPECT_EQ(hit.value.attr, 0x21);
}

// What DOS answers for a host failure, before the run-time makes its error of it.
TEST(DosTest, ErrnoMapsToDosErrorCodes) {
  const struct {
    int err;
    int writing, reading;
  } cases[] = {
      {ENOENT, kDosPathNotFound, kDosPathNotFound}, {EACCES, kDosAccessDenied, kDosAccessDenied},
      {EMFILE, kDosTooManyFiles, kDosTooManyFiles}, {EBADF, kDosInvalidHandle, kDosInvalidHandle},
      {ENOSPC, kDosDiskFull, kDosDiskFull},         {EFBIG, kDosDiskFull, kDosDiskFull},
      {EIO, kDosWriteFault, kDosReadFault},
  };
  // Only EIO depends on the direction, giving a write fault or a read fault; the other errors
  // listed give one code for both.
  for (const auto& c : cases) {
    EXPECT_EQ(Dos::ErrorFromErrno(c.err, true), c.writing) << std::strerror(c.err);
    EXPECT_EQ(Dos::ErrorFromErrno(c.err, false), c.reading) << std::strerror(c.err);
  }
}

// Reading a file back: the name as DOS sees it, files only, never through a link.
TEST(DosTest, OpenFileReadsTheFileDosWouldSee) {
  TempDir dir;
  fs::create_directory(dir.path / "cwd");
  const fs::path cwd = dir.path / "cwd";
  std::ofstream(cwd / "neo.ppc") << "twin";
  // Far longer than the 333-byte buffer below, so reading it back takes at least 31 calls, and
  // each has to go on where the last one stopped.
  std::ofstream(cwd / "TRIN.PPC") << std::string(10000, 't');
  std::ofstream(dir.path / "outside.txt") << "secret";
  fs::create_symlink("../outside.txt", cwd / "LINK.PPC");
  fs::create_directory(cwd / "DIR.PPC");
  Machine m(Machine::Options{.directory = cwd.string()});
  // Gives nothing when the open is refused, which is how links, directories and missing files show
  // up below. A failed read ends the loop like the end of the file, so it would be noticed as text
  // that is too short.
  auto readAll = [&](std::string_view name) -> std::optional<std::string> {
    const DosResult<int> h = m.dos().OpenFile(name);
    if (h.Failed()) return std::nullopt;
    std::string out;
    char buf[333];
    for (;;) {
      const DosResult<size_t> n = m.dos().ReadFile(h.value, buf, sizeof buf);
      if (n.Failed() || n.value == 0) break;
      out.append(buf, n.value);
    }
    EXPECT_FALSE(m.dos().CloseFile(h.value).Failed());
    return out;
  };
  EXPECT_EQ(readAll("Neo.PPC"), "twin");
  EXPECT_EQ(readAll("trin.ppc"), std::string(10000, 't'));
  EXPECT_EQ(readAll("link.ppc"), std::nullopt);
  EXPECT_EQ(readAll("dir.ppc"), std::nullopt);
  EXPECT_EQ(readAll("none.ppc"), std::nullopt);
  // A reading handle writes nothing.
  const DosResult<int> h = m.dos().OpenFile("Neo.PPC");
  // The handle is valid, so the answer is access denied, not invalid handle, and the file's
  // content must be unchanged afterwards.
  EXPECT_EQ(m.dos().WriteFile(h.value, "x", 1).error, kDosAccessDenied);
  EXPECT_FALSE(m.dos().CloseFile(h.value).Failed());
  EXPECT_EQ(Slurp(cwd / "neo.ppc"), "twin");
}

TEST(DosTest, CommandLineClockAndRandom) {
  // Arguments count from 1, so Arg(2) is "/#". The clock starts at 100 hundredths of a second, and
  // spending 1,000,000 microseconds adds another 100, giving 200.
  Machine m(Machine::Options{.args = {"*.PPC", "/#"}, .clockSeed = 100});
  EXPECT_EQ(m.dos().ArgCount(), 2);
  EXPECT_EQ(m.dos().Arg(2), "/#");
  m.Spend_us(1000000);
  EXPECT_EQ(m.dos().ClockHundredths(), 200u);
  RuntimeOf(m).random.Randomize();
  int seen[3] = {};
  for (int i = 0; i < 3000; ++i) ++seen[RuntimeOf(m).random.Random(3)];
  // 3000 draws over three values average 1000 each, with a standard deviation of about 26. A bound
  // of 850 therefore catches a skewed generator without failing through ordinary chance.
  for (int n : seen) EXPECT_GT(n, 850);
}

}  // namespace

}  // namespace kolt
