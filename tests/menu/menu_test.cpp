// The role menu, headless: its rows and colours, the highlight, every key of
// its table with the typed twins, the music keys, keys typed during the fade.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

#include "player/music_driver.h"
#include "runtime/runtime.h"
#include "screen/palette.h"
#include "support/app_rig.h"

namespace kolt::apptest {
namespace {

constexpr uint8_t kNormal = 0x04, kHighlight = 0x0C;
constexpr int kQuitRow = 20;

// One line per menu row: its text and, when the row is uniform, its attribute.
std::string MenuRows(const AppRig& r) {
  std::string out;
  for (int row = 11; row <= 20; ++row) {
    std::string text;
    std::set<uint8_t> attrs;
    for (int c = 44; c <= 62; ++c) {
      text += static_cast<char>(r.CharAt(c, row));
      attrs.insert(r.AttrAt(c, row));
    }
    char attr[8] = "mixed";
    if (attrs.size() == 1) std::snprintf(attr, sizeof attr, "%02X", *attrs.begin());
    out += std::to_string(row) + " " + text + " " + attr + "\n";
  }
  return out;
}

// The rows as the menu should show them with `highlighted` lit.
std::string ExpectedRows(int highlighted) {
  std::string out;
  for (int row = 11; row <= 20; ++row) {
    out += std::to_string(row) + " " + RoleTable[static_cast<size_t>(row - 11)].MenuLabel + " " +
           (row == highlighted ? "0C" : "04") + "\n";
  }
  return out;
}

// A menu on the screen, rows drawn, as the main cycle leaves it before RunMenu.
struct MenuRig : WithTempDir, AppRig {
  MenuRig() : AppRig(dir.path) {}
  void Show() {
    ShowMenu(p);
    DrawMenu(p);
  }
  // One RunMenu over keys already in the buffer; its ProgramEnd if it left.
  std::optional<ProgramEnd> RunWith(std::initializer_list<KeyPair> keys) {
    Press(keys);
    return Run([&] { RunMenu(p); });
  }
};

TEST(MenuTest, ShowsEveryRowInItsPlaceWithTheFirstHighlighted) {
  MenuRig r;
  Palette standard{};
  GetDacBlock(r.m, standard, 0, 255);
  const uint64_t frame = r.m.Frame();
  r.Show();
  // Black in one frame, then the 81 frames of an 80-step fade.
  EXPECT_EQ(r.m.Frame() - frame, 82u);
  Palette shown{};
  GetDacBlock(r.m, shown, 0, 255);
  EXPECT_EQ(shown, standard);
  EXPECT_EQ(r.p.state.ScreenPalette, standard);

  EXPECT_EQ(MenuRows(r), ExpectedRows(11));
  for (int row = 11; row <= 20; ++row) {
    EXPECT_EQ(r.CharAt(43, row), '[');
    EXPECT_EQ(r.AttrAt(43, row), kHighlight);
    EXPECT_EQ(r.CharAt(63, row), ']');
    EXPECT_EQ(r.AttrAt(63, row), kHighlight);
  }
  EXPECT_EQ(r.Row(22).substr(19), "Switch tune with F1 - No Sound with F2");
  // Outside the row texts the screen is the picture.
  const uint8_t* image = ImageCells(MenuImage);
  for (int row = 1; row <= 25; ++row) {
    for (int c = 1; c <= 80; ++c) {
      if (row >= 11 && row <= 20 && c >= 44 && c <= 62) continue;
      const size_t at = static_cast<size_t>((row - 1) * 80 + c - 1) * 2;
      ASSERT_EQ(r.CharAt(c, row), image[at]) << c << "," << row;
      ASSERT_EQ(r.AttrAt(c, row), image[at + 1]) << c << "," << row;
    }
  }
  EXPECT_EQ(ConsoleOf(r.m).TextAttr(), kNormal);
  EXPECT_EQ(r.p.state.MenuCount, 10);
  EXPECT_EQ(r.p.state.TuneFlag, 1);
  for (int i = 1; i <= 10; ++i)
    EXPECT_EQ(r.p.state.MenuLabels[static_cast<size_t>(i)], RoleTable[i - 1].MenuLabel);
  EXPECT_NE(r.m.crtc().CursorStart() & 0x20, 0);  // cursor hidden
}

TEST(MenuTest, HighlightMovesAndWrapsBothWays) {
  const KeyPair up = Named(NamedKey::kUp), down = Named(NamedKey::kDown);
  const KeyPair typedUp = Typed('H'), typedDown = Typed('P');
  struct Case {
    const char* name;
    std::vector<KeyPair> keys;
    int row;  // highlighted before Enter
  } const kCases[] = {
      {"nothing", {}, 11},
      {"Down", {down}, 12},
      {"P", {typedDown}, 12},
      {"Up wraps to QUIT", {up}, kQuitRow},
      {"H wraps to QUIT", {typedUp}, kQuitRow},
      {"Up Up", {up, up}, 19},
      {"Down x9 reaches QUIT", {down, down, down, down, down, down, down, down, down}, kQuitRow},
      {"Down x10 wraps to row 1", {down, down, down, down, down, down, down, down, down, down}, 11},
      {"Up then Down", {up, down}, 11},
      {"mixed twins", {typedDown, down, typedUp, down}, 13},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MenuRig r;
    r.Show();
    for (const KeyPair& k : c.keys) r.Press({k});
    const auto end = r.RunWith({Named(NamedKey::kEnter)});
    ASSERT_FALSE(end.has_value()) << end->report;
    EXPECT_EQ(MenuRows(r), ExpectedRows(c.row));
    EXPECT_EQ(r.p.state.MenuRow, c.row);
    EXPECT_EQ(r.p.state.ChosenRole, c.row - 10);
    EXPECT_EQ(r.p.state.LastMenuKey, 13);
    EXPECT_EQ(ConsoleOf(r.m).TextAttr(), kNormal);
  }
}

TEST(MenuTest, EnterReturnsTheRoleOfEveryRow) {
  MenuRig r;
  r.Show();
  for (int row = 11; row <= 20; ++row) {
    for (int i = 11; i < row; ++i) r.Press({Named(NamedKey::kDown)});
    // Enter typed, or a scan code of 13, which the menu takes like it.
    ASSERT_FALSE(r.RunWith({row % 2 ? Typed('\r') : Extended(13)}).has_value());
    EXPECT_EQ(r.p.state.ChosenRole, row - 10);
    // RunMenu starts on row 1 again, even on the same screen.
    EXPECT_EQ(MenuRows(r), ExpectedRows(row));
  }
}

// The leave keys end the program through the Upload screen from any row.
TEST(MenuTest, EscF10AndCapitalDLeaveThroughTheUploadScreen) {
  const KeyPair down = Named(NamedKey::kDown), up = Named(NamedKey::kUp);
  struct Case {
    const char* name;
    std::vector<KeyPair> before;
    KeyPair key;
  } const kCases[] = {
      {"Esc on row 1", {}, Named(NamedKey::kEsc)},
      {"F10 on row 5", {down, down, down, down}, Named(NamedKey::kF10)},
      {"D on QUIT", {up}, Typed('D')},
      {"Esc on QUIT", {up}, Typed(27)},
      // Alt+] gives the scan code of Esc's byte value and acts like it.
      {"scan code 27 on row 2", {down}, Extended(27)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MenuRig r;
    r.Show();
    for (const KeyPair& k : c.before) r.Press({k});
    r.Press({c.key, Named(NamedKey::kEnter)});  // the Enter must never be reached
    r.Script("+1000 Space");                    // ends the exit screen
    const auto end = r.Run([&] { RunMenu(r.p); });
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->code, 1) << end->report;
    EXPECT_EQ(end->report, "");
    EXPECT_EQ(r.Row(1), "Upload");
    EXPECT_EQ(MusicOf(r.m).CurrentTune(), nullptr);
  }
}

// Every byte the table does not name does nothing, typed or as the scan code
// of an extended key: no move, no music call, not a cell changed.
TEST(MenuTest, BytesOutsideTheTableDoNothing) {
  const std::set<int> named = {13, 27, 68, 59, 99, 60, 72, 80};
  MenuRig r;
  r.Show();
  const std::vector<uint8_t> page = r.Page();
  const uint32_t started = MusicOf(r.m).TunesStarted();
  for (int b = 0; b < 256; ++b) {
    if (named.count(b) != 0) continue;
    std::vector<std::pair<std::string, KeyPair>> keys = {{"scan", Extended(static_cast<uint8_t>(b))}};
    if (b != 0) keys.push_back({"typed", Typed(static_cast<uint8_t>(b))});
    for (const auto& [how, key] : keys) {
      SCOPED_TRACE(how + " " + std::to_string(b));
      ASSERT_FALSE(r.RunWith({key, Named(NamedKey::kEnter)}).has_value());
      EXPECT_EQ(r.p.state.ChosenRole, 1);
      EXPECT_EQ(r.p.state.TuneFlag, 1);
      EXPECT_EQ(MusicOf(r.m).TunesStarted(), started);
      EXPECT_EQ(MusicOf(r.m).CurrentTune(), MenuTune.data);
      EXPECT_TRUE(r.Page() == page);
    }
  }
}

// The music keys, one RunMenu per key so that each step is seen: the tune
// playing, TuneFlag, and how many PlayTune calls the key made. "menu" shows a
// new menu, which sets TuneFlag to 1 and leaves the music alone.
TEST(MenuTest, TuneKeysFollowTuneFlag) {
  const std::map<std::string, KeyPair> keys = {
      {"F1", Named(NamedKey::kF1)},
      {";", Typed(';')},
      {"c", Typed('c')},
      {"CtrlF6", Named(NamedKey::kF6, KeyMod::kCtrl)},
      {"F2", Named(NamedKey::kF2)},
      {"<", Typed('<')},
  };
  struct Case {
    std::vector<std::string> steps;
    const char* trace;
  } const kCases[] = {
      {{"F1", "F1", "F1"},
       "F1: Alternate flag 0 +1\n"
       "F1: Menu flag 1 +1\n"
       "F1: Alternate flag 0 +1\n"},
      {{"F2", "F1"},
       "F2: silence flag 0 +0\n"
       "F1: Menu flag 1 +1\n"},
      {{"F1", "F2", "F1"},
       "F1: Alternate flag 0 +1\n"
       "F2: silence flag 1 +0\n"
       "F1: Alternate flag 0 +1\n"},
      {{"F2", "F2", "F1"},
       "F2: silence flag 0 +0\n"
       "F2: silence flag 1 +0\n"
       "F1: Alternate flag 0 +1\n"},
      {{";", "c", "CtrlF6", "<", "<", ";"},
       ";: Alternate flag 0 +1\n"
       "c: Menu flag 1 +1\n"
       "CtrlF6: Alternate flag 0 +1\n"
       "<: silence flag 1 +0\n"
       "<: silence flag 0 +0\n"
       ";: Menu flag 1 +1\n"},
      // A new menu forgets which tune plays: the first F1 restarts the alternate one.
      {{"F1", "menu", "F1"},
       "F1: Alternate flag 0 +1\n"
       "menu: Alternate flag 1 +0\n"
       "F1: Alternate flag 0 +1\n"},
      // F2 then F1 on a new menu starts the menu tune, whichever tune F2 stopped.
      {{"F1", "menu", "F2", "F1"},
       "F1: Alternate flag 0 +1\n"
       "menu: Alternate flag 1 +0\n"
       "F2: silence flag 0 +0\n"
       "F1: Menu flag 1 +1\n"},
      // Silence lasts into the next menu.
      {{"F2", "menu"},
       "F2: silence flag 0 +0\n"
       "menu: silence flag 1 +0\n"},
  };
  for (const Case& c : kCases) {
    MenuRig r;
    r.Show();
    std::string trace;
    for (const std::string& step : c.steps) {
      const uint32_t before = MusicOf(r.m).TunesStarted();
      if (step == "menu") {
        r.Show();
      } else {
        ASSERT_FALSE(r.RunWith({keys.at(step), Named(NamedKey::kEnter)}).has_value());
        EXPECT_EQ(r.p.state.ChosenRole, 1);
      }
      trace += step + ": " + TuneName(MusicOf(r.m).CurrentTune()) + " flag " +
               std::to_string(r.p.state.TuneFlag) + " +" +
               std::to_string(MusicOf(r.m).TunesStarted() - before) + "\n";
    }
    EXPECT_EQ(trace, c.trace);
  }
}

// The menu does not empty the keyboard buffer: keys typed before it (during
// the previous screen's closing transition) and while it fades in wait and
// are handled, in order, once RunMenu reads.
TEST(MenuTest, KeysTypedBeforeAndDuringTheFadeAreHandledAfterIt) {
  const KeyPair down = Named(NamedKey::kDown);
  struct Case {
    std::vector<KeyPair> before;
    const char* during;  // script from the start of the menu
    int chosen;
  } const kCases[] = {
      {{}, "+300 Enter", 1},
      {{}, "+100 Down +0 Down Enter", 3},
      {{}, "+200 Up +700 Enter", 10},
      {{Named(NamedKey::kEnter)}, "", 1},
      {{down, down, down}, "+500 Up Enter", 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.during);
    MenuRig r;
    for (const KeyPair& k : c.before) r.Press({k});
    const auto times = r.Script(c.during);
    ShowMenu(r.p);
    if (!times.empty()) {
      ASSERT_LT(times.back(), r.m.Now_us());  // all typed during the fade
    }
    EXPECT_EQ(r.m.keyboard().Count(), static_cast<int>(c.before.size() + times.size()));
    DrawMenu(r.p);
    EXPECT_EQ(MenuRows(r), ExpectedRows(11));
    ASSERT_FALSE(r.Run([&] { RunMenu(r.p); }).has_value());
    EXPECT_EQ(r.p.state.ChosenRole, c.chosen);
  }
}

// A flood during the fade: the BIOS buffer takes 15 keys, the 16th waits
// for room instead of being refused; all are handled in the order typed.
TEST(MenuTest, AFloodDuringTheFadeKeepsEveryKeyInOrder) {
  MenuRig r;
  // 13 x Down, then F2 F1 (silence, then the menu tune: the order shows), then
  // an Up that does not fit the buffer; Enter comes after the fade.
  std::vector<KeyPair> flood(13, Named(NamedKey::kDown));
  flood.push_back(Named(NamedKey::kF2));
  flood.push_back(Named(NamedKey::kF1));
  flood.push_back(Named(NamedKey::kUp));
  uint64_t at = 100 * AppRig::kMs;
  for (const KeyPair& k : flood) r.host.AddKey(at += 30 * AppRig::kMs, k);
  const uint64_t lastKey_us = at;
  bool refusedWithSpeaker = false;
  r.host.watch = [&](Machine& pc, uint64_t) {
    if (pc.Now_us() >= lastKey_us && pc.sound().SpeakerOn()) refusedWithSpeaker = true;
  };
  const uint32_t started = MusicOf(r.m).TunesStarted();
  ShowMenu(r.p);
  ASSERT_LT(lastKey_us, r.m.Now_us());
  EXPECT_EQ(r.m.keyboard().Count(), 15);
  EXPECT_EQ(r.m.PendingKeys(), 1u);
  EXPECT_FALSE(refusedWithSpeaker);
  DrawMenu(r.p);
  r.Script("+500 Enter");
  ASSERT_FALSE(r.Run([&] { RunMenu(r.p); }).has_value());
  EXPECT_EQ(r.p.state.ChosenRole, 3);  // 13 rows down, wrapped once, and the Up
  EXPECT_EQ(MusicOf(r.m).CurrentTune(), MenuTune.data);
  EXPECT_EQ(MusicOf(r.m).TunesStarted(), started + 1);
  EXPECT_EQ(r.p.state.TuneFlag, 1);
}

TEST(MenuTest, EveryNewMenuStartsOnRowOne) {
  MenuRig r;
  r.Show();
  ASSERT_FALSE(r.RunWith({Named(NamedKey::kUp), Named(NamedKey::kUp), Named(NamedKey::kEnter)}).has_value());
  EXPECT_EQ(r.p.state.ChosenRole, 9);
  EXPECT_EQ(MenuRows(r), ExpectedRows(19));
  ConsoleOf(r.m).SetTextMode(3);  // as RunChoice leaves it
  HideCursor(r.m);
  r.Show();
  EXPECT_EQ(MenuRows(r), ExpectedRows(11));
  ASSERT_FALSE(r.RunWith({Named(NamedKey::kEnter)}).has_value());
  EXPECT_EQ(r.p.state.ChosenRole, 1);
}

}  // namespace
}  // namespace kolt::apptest
