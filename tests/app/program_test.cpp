// The whole program, headless, from the first key to the exit code.
#include <gtest/gtest.h>

#include <functional>

#include "player/music_driver.h"
#include "runtime/runtime.h"
#include "screen/resources.h"
#include "support/program_runner.h"

namespace kolt {

namespace {

// Ten fields without a BBS: the alias, nine more Enters.
std::string FormKeys(const std::string& alias, const std::string& answer) {
  // The result has no space at either end, so callers put their own between it and the keys around
  // it.
  std::string s = "+1500 \"" + alias + "\" Enter";
  for (int i = 0; i < 9; ++i) s += " Enter";
  return s + " \"" + answer + "\"";
}

TEST(ProgramTest, SavedAndRefusedFormsThenUploadListing) {
  TempDir dir;
  // The first menu entry is filled in and saved, the next one down is filled in and refused, and
  // then Up and Enter bring back the menu's way out. The last Enter leaves the Upload screen.
  const std::string script = "+2000 Enter +2500 Enter " + FormKeys("The Boss", "y") + " +5000 Down Enter " +
                             FormKeys("The Boss", "n") + " +5000 Up +100 Enter +5000 Enter";
  ProgramRun run(script, dir.path);
  EXPECT_EQ(run.end.code, 1);
  // The file name is the alias without its space, in upper case. The first form's file stays on
  // disk although the listing below leaves it out.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"THEBOSS.PPC"});
  // The last form was INTRO CODER and refused: nothing to list for ".ITC".
  EXPECT_EQ(run.Row(1), "Upload");
  EXPECT_EQ(run.Row(2), "NO FILES TO UPLOAD!");
  EXPECT_EQ(run.Row(3), "On One of Our Boardz !!");
}

TEST(ProgramTest, UploadListsEveryRoleFileThroughTheMasks) {
  TempDir dir;
  // One name is in lower case on the host, yet the listing must find it and show it in upper case.
  // THEBOSS.PPC exists before the form is saved, so the save replaces it.
  for (const char* n : {"THEBOSS.PPC", "theboss.gfx", "THEBOSS.HQ!"}) std::ofstream(dir.path / n) << "x";
  const std::string script =
      "+2000 Enter +2500 Enter " + FormKeys("The Boss", "y") + " +5000 Esc +5000 Enter";
  {
    ProgramRun run(script, dir.path);
    EXPECT_EQ(run.end.code, 1);
    // Names start 16 columns apart: 11 characters and 5 spaces.
    EXPECT_EQ(run.Row(2), "THEBOSS.PPC     THEBOSS.GFX     THEBOSS.HQ!");
  }
  {
    // The mask after the tilde takes matching files out of the listing; the other two close up.
    ProgramRun run(script, dir.path, {"~*.GFX"});
    EXPECT_EQ(run.Row(2), "THEBOSS.PPC     THEBOSS.HQ!");
  }
  {
    ProgramRun run(script, dir.path, {"/#"});
    // With this argument the row for the names stays blank, while the line below it is still
    // drawn.
    EXPECT_EQ(run.Row(2), "");
    EXPECT_EQ(run.Row(3), "On One of Our Boardz !!");
    EXPECT_NE(run.m->dos().StandardOutput().find("- "), std::string::npos);
  }
}

TEST(ProgramTest, QuitBeforeAnyFormListsNothing) {
  TempDir dir;
  ProgramRun run("+2000 Enter +2500 Up Enter +5000 Enter", dir.path);
  EXPECT_EQ(run.end.code, 1);
  EXPECT_EQ(run.Row(2), "NO FILES TO UPLOAD!");
  EXPECT_TRUE(dir.Names().empty());
}

TEST(ProgramTest, AnswerDSavesNothingAndLeaves) {
  TempDir dir;
  // After the answer D no menu key follows: the program goes to the Upload screen by itself, and
  // the last Enter closes it.
  ProgramRun run("+2000 Enter +2500 Enter " + FormKeys("Neo", "D") + " +6000 Enter", dir.path);
  EXPECT_EQ(run.end.code, 1);
  EXPECT_TRUE(dir.Names().empty());
  EXPECT_EQ(run.Row(2), "NO FILES TO UPLOAD!");
}

TEST(ProgramTest, ClosedInputEndsWithTheErrorReport) {
  TempDir dir;
  // The script ends while the program still wants keys. Running out of input gives code 100,
  // unlike the 1 of a normal end through the Upload screen and the 130 of the break key.
  ProgramRun run("+2000 Enter", dir.path);
  EXPECT_EQ(run.end.code, 100);
  EXPECT_NE(run.end.report.find("Runtime error 100"), std::string::npos);
}

TEST(ProgramTest, BreakKeyEndsAtOnce) {
  TempDir dir;
  ProgramRun run("+2000 Enter +2500 CtrlC", dir.path);
  EXPECT_EQ(run.end.code, 130);
}

}  // namespace

namespace {

// Looks at the PC at every frame of a run.
class WatchingHost : public HeadlessHost {
 public:
  std::function<void(Machine&, uint64_t)> watch;
  void OnFrame(Machine& m, uint64_t frame) override {
    // The base class runs first, so the watcher sees the state after the host has dealt with the
    // frame. An empty std::function would throw when called, hence the test before the call.
    HeadlessHost::OnFrame(m, frame);
    if (watch) watch(m, frame);
  }
};

TEST(ProgramTest, StartUpRunsInOrderBeforeTheIntro) {
  TempDir dir;
  Machine::Options o;
  o.args = {"/#"};
  o.directory = dir.path.string();
  Machine m(std::move(o));
  // Memory that happened to be zero already would prove nothing. Filled with 0xAA, the heap can
  // pass the zero count below only if start-up clears all of it.
  std::fill(RuntimeOf(m).heap.Bytes(0), RuntimeOf(m).heap.Bytes(0) + RuntimeOf(m).heap.Size(), 0xAA);
  WatchingHost host;
  std::vector<HeadlessHost::ScriptedKey> keys;
  HeadlessHost::ParseScript("+2000 Enter +2500 Up Enter +5000 Enter", keys);
  host.SetKeys(keys);
  bool checkedFirstFrame = false;
  const uint8_t* lastTune = nullptr;
  std::vector<const uint8_t*> tunes;
  host.watch = [&](Machine& pc, uint64_t) {
    if (!checkedFirstFrame) {
      checkedFirstFrame = true;
      EXPECT_EQ(pc.dos().StandardOutput().rfind("- ", 0), 0u);  // the banner came first
      EXPECT_EQ(MusicOf(pc).CurrentTune(), IntroTune.data);
      // The same bit that HideCursor sets in the cursor start register.
      EXPECT_NE(pc.crtc().CursorStart() & 0x20, 0);  // cursor hidden
      const uint8_t* heap = RuntimeOf(pc).heap.Bytes(0);
      EXPECT_EQ(std::count(heap, heap + RuntimeOf(pc).heap.Size(), 0),
                static_cast<long>(RuntimeOf(pc).heap.Size()));
    }
    // Tunes are told apart by their data pointers and noted just when they change. As lastTune
    // starts at null, silence before the first tune would not be recorded, but silence after one
    // is.
    if (MusicOf(pc).CurrentTune() != lastTune) {
      lastTune = MusicOf(pc).CurrentTune();
      tunes.push_back(lastTune);
    }
  };
  m.SetHost(&host);
  ProgramEnd end;
  // The program ends by throwing, so its exit code is copied out here and checked after the
  // handler.
  try {
    KoltApply(m);
  } catch (const ProgramEnd& e) {
    end = e;
  }
  EXPECT_TRUE(checkedFirstFrame);
  EXPECT_EQ(end.code, 1);
  // The intro tune (stopped and followed by the menu tune with no frame
  // between), then silence at the Upload screen.
  const std::vector<const uint8_t*> expected = {IntroTune.data, MenuTune.data, nullptr};
  EXPECT_EQ(tunes, expected);
}

}  // namespace

namespace {

// The example key script of the README must do what it says.
TEST(ProgramTest, TheReadmeKeyScriptSavesAndEnds) {
  std::ifstream in(std::string(KOLT_SOURCE_DIR) + "/README.md");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string readme = ss.str();
  // The match begins at the opening fence, which is 4 characters with its line feed. Both the
  // search for the closing fence and the script start after those; otherwise the search would find
  // the opening fence again.
  const size_t start = readme.find("```\n+3000 Enter");
  ASSERT_NE(start, std::string::npos);
  const size_t end = readme.find("```", start + 4);
  TempDir dir;
  ProgramRun run(readme.substr(start + 4, end - start - 4), dir.path);
  EXPECT_EQ(run.end.code, 1) << run.end.report;
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"NEO.PPC"});
  EXPECT_EQ(run.Row(2), "NEO.PPC");
}

}  // namespace

namespace {

// The exit screen as the headless host records it: each displayed origin
// once, whole, never half set.
TEST(ProgramTest, HeadlessHostRecordsTheDropAndTheFirstBounce) {
  TempDir dir;
  ProgramRun run("+2000 Enter +2500 Esc +6000 Enter", dir.path);
  ASSERT_EQ(run.end.code, 1);
  std::vector<int> ys;
  for (const auto& o : run.host.Origins()) {
    EXPECT_EQ(o.pelPanning, 8);
    // The start address counts cells, 80 to a text row of 16 scan lines. An address of 1680 with
    // row scan 14 gives 21 * 16 + 14 = 350.
    ys.push_back(o.startAddress / 80 * 16 + o.presetRowScan);
  }
  const auto top = std::find(ys.begin(), ys.end(), 1350);
  ASSERT_NE(top, ys.end());
  // From 350 the picture falls in steps that grow by one, from 2 up to 26. After it reaches 0 it
  // jumps to 33 and goes on by 29, 26, 23 and so on, three less each time, which turns it round at
  // 188.
  const std::vector<int> expected = {1350, 350, 348, 345, 341, 336, 330, 323, 315, 306, 296, 285, 273,
                                     260,  246, 231, 215, 198, 180, 161, 141, 120, 98,  75,  51,  26,
                                     0,    33,  62,  88,  111, 131, 148, 162, 173, 181, 186, 188, 187,
                                     183,  176, 166, 153, 137, 118, 96,  71,  43,  12};
  // Checked before the copy below, which would otherwise read past the end of the recorded
  // origins.
  ASSERT_GE(ys.end() - top, static_cast<long>(expected.size()));
  EXPECT_EQ(std::vector<int>(top, top + static_cast<long>(expected.size())), expected);
  // However many bounces follow, the picture must come to rest at the top.
  EXPECT_EQ(ys.back(), 0);
}

}  // namespace

}  // namespace kolt
