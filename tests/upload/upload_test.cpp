// The Upload screen, headless, on real temporary directories: which files it
// lists and how, the masks of the command line, the keys it discards, the end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ansi/ansi_writer.h"
#include "app/kolt_apply.h"
#include "music/music.h"
#include "player/music_driver.h"
#include "runtime/runtime.h"
#include "support/app_rig.h"

namespace kolt::apptest {
namespace {

constexpr const char* kLastLine = "On One of Our Boardz !!";

// A directory holding `entries` (a trailing "/" makes a directory) and a PC
// whose program has reached the Upload screen with `alias` and `extension`.
struct UploadRig : WithTempDir, AppRig {
  UploadRig(const std::vector<std::string>& entries, std::string alias, std::string extension,
            std::vector<std::string> args = {})
      : AppRig(MakeEntries(dir.path, entries), std::move(args)) {
    p.state.Alias = std::move(alias);
    p.state.RoleExtension = std::move(extension);
  }
  static const fs::path& MakeEntries(const fs::path& dir, const std::vector<std::string>& entries) {
    for (const std::string& e : entries) {
      if (e.back() == '/') {
        fs::create_directory(dir / e.substr(0, e.size() - 1));
      } else {
        WriteBytes(dir / e, "application");
      }
    }
    return dir;
  }
  // ShowUpload, with the keys of `endKeys` (a script timed from now) for the exit screen.
  ProgramEnd Show(const std::string& endKeys = "+1000 Space") {
    Script(endKeys);
    const auto end = Run([&] { ShowUpload(p); });
    EXPECT_TRUE(end.has_value());
    return end.value_or(ProgramEnd{-1, "returned"});
  }
  std::vector<std::string> Listing() const {
    std::vector<std::string> rows;
    for (int r = 1; r <= 6; ++r) rows.push_back(Row(r));
    return rows;
  }
};

std::string Item(const std::string& text) { return text + std::string(16 - text.size(), ' '); }

// A saved form as the form writes it, its alias slot showing `shown` (the
// rest of the slot as the editor leaves it, in dots).
std::string FormShowing(const std::string& shown) {
  std::vector<uint8_t> cells(ImageCells(FormImage), ImageCells(FormImage) + kScreenCellBytes);
  for (size_t i = 0; i < 30; ++i) cells[(2 * 80 + 24 + i) * 2] = i < shown.size() ? shown[i] : '.';
  return BuildAnsiFile(cells.data());
}

// Aliases sharing their first eight characters share a name: the listing
// shows the file that holds the candidate's own alias, read from the form as
// the form normalises it, and never another candidate's.
TEST(UploadTest, ListsTheFileHoldingTheCandidatesOwnAlias) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name, alias shown
    std::string alias;
    std::string listed;  // row 2
  } const kCases[] = {
      {"another candidate's only", {{"DARKANGE.PPC", "DarkAngel"}}, "DarkAngelX", "NO FILES TO UPLOAD!"},
      {"the own file under a short name",
       {{"DARKANGE.PPC", "DarkAngel"}, {"DARKAN~1.PPC", "DarkAngelY"}, {"DARKAN~2.PPC", "DarkAngelX"}},
       "DarkAngelX",
       "DARKAN~2.PPC"},
      {"the first candidate keeps the plain name",
       {{"DARKANGE.PPC", "DarkAngel"}, {"DARKAN~1.PPC", "DarkAngelX"}},
       "DarkAngel",
       "DARKANGE.PPC"},
      {"the alias as typed, normalised", {{"DARKANGE.PPC", "Dark  Angel"}}, "DarkAngelg", "DARKANGE.PPC"},
      {"letter case tells candidates apart", {{"NEO.PPC", "neo"}, {"NEO~1.PPC", "Neo"}}, "Neo", "NEO~1.PPC"},
      {"past ~9 while the names are in use",
       {{"DARKANGE.PPC", "DarkAngel"},
        {"DARKAN~1.PPC", "x1"},
        {"DARKAN~2.PPC", "x2"},
        {"DARKAN~3.PPC", "x3"},
        {"DARKAN~4.PPC", "x4"},
        {"DARKAN~5.PPC", "x5"},
        {"DARKAN~6.PPC", "x6"},
        {"DARKAN~7.PPC", "x7"},
        {"DARKAN~8.PPC", "x8"},
        {"DARKAN~9.PPC", "x9"},
        {"DARKA~10.PPC", "DarkAngelZ"}},
       "DarkAngelZ",
       "DARKA~10.PPC"},
      {"not past a gap after ~9",
       {{"DARKANGE.PPC", "DarkAngel"}, {"DARKA~10.PPC", "DarkAngelZ"}},
       "DarkAngelZ",
       "NO FILES TO UPLOAD!"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    UploadRig r({}, c.alias, ".PPC");
    for (const auto& [name, shown] : c.files) WriteBytes(r.dir.path / name, FormShowing(shown));
    EXPECT_EQ(r.Show().code, 1);
    EXPECT_EQ(r.Listing()[1], c.listed);
  }
}

TEST(UploadTest, ListsWhatTheAliasHasUnderTheMasks) {
  const std::vector<std::string> allNine = {"neo.hq!", "NEO.COU", "Neo.Wri", "NEO.MUS", "neo.ana",
                                            "NEO.GFX", "NEO.DMC", "NEO.ITC", "NEO.PPC"};
  // Five items fill the 80 columns (the last one's padding is trimmed here).
  const std::string line1 = Item("NEO.PPC") + Item("NEO.ITC") + Item("NEO.DMC") + Item("NEO.GFX") + "NEO.ANA";
  const std::string line2 = Item("NEO.MUS") + Item("NEO.WRI") + Item("NEO.COU") + "NEO.HQ!";
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    std::string alias, extension;
    std::vector<std::string> args;
    std::vector<std::string> rows;  // rows 1-6, trailing blanks dropped
  } const kCases[] = {
      {"the last opened role decides: its file is missing",
       {"NEO.PPC"},
       "Neo",
       ".WRI",
       {},
       {"Upload", "NO FILES TO UPLOAD!", kLastLine, "", "", ""}},
      {"the last role's file exists: every role file is looked for",
       {"NEO.PPC", "NEO.WRI", "TRINITY.GFX", "NEO.TXT", "NEO"},
       "Neo",
       ".WRI",
       {},
       {"Upload", Item("NEO.PPC") + "NEO.WRI", kLastLine, "", "", ""}},
      {"all nine in role order, five to a line, whatever their case on disk",
       allNine,
       "Neo",
       ".HQ!",
       {},
       {"Upload", line1, line2, kLastLine, "", ""}},
      {"five names fill the line, the end of the list leaves it empty",
       {"NEO.PPC", "NEO.ITC", "NEO.DMC", "NEO.GFX", "NEO.ANA"},
       "Neo",
       ".PPC",
       {},
       {"Upload", line1, "", kLastLine, "", ""}},
      {"a file saved under a normalised alias with a blank",
       {"THEBOSS.PPC", "theboss.itc", "J DOE.PPC"},
       "TheBoss ",
       ".PPC",
       {},
       {"Upload", Item("THEBOSS.PPC") + "THEBOSS.ITC", kLastLine, "", "", ""}},
      {"only the first matching entry counts",
       {"NEO.PPC", "neo.ppc", "Neo.Ppc"},
       "Neo",
       ".PPC",
       {},
       {"Upload", "NEO.PPC", kLastLine, "", "", ""}},
      {"a plain directory in brackets",
       {"NEO.PPC", "NEO.GFX/"},
       "neo",
       ".PPC",
       {},
       {"Upload", Item("NEO.PPC") + "[NEO.GFX]", kLastLine, "", "", ""}},
      {"masks restrict the list",
       allNine,
       "Neo",
       ".PPC",
       {"*.ppc", "*.HQ!", "~*.GFX"},
       {"Upload", Item("NEO.PPC") + "NEO.HQ!", kLastLine, "", "", ""}},
      {"a negated mask alone lets the rest through",
       {"NEO.PPC", "NEO.ITC", "NEO.GFX"},
       "Neo",
       ".PPC",
       {"~*.GFX"},
       {"Upload", Item("NEO.PPC") + "NEO.ITC", kLastLine, "", "", ""}},
      {"one argument holding two masks is two words of the command tail",
       allNine,
       "Neo",
       ".PPC",
       {"*.GFX *.PPC"},
       {"Upload", Item("NEO.PPC") + "NEO.GFX", kLastLine, "", "", ""}},
      {"a tab or any control character splits words too; empty arguments vanish",
       allNine,
       "Neo",
       ".PPC",
       {"", "*.ITC\t*.DMC", "\x01*.HQ!"},
       {"Upload", Item("NEO.ITC") + Item("NEO.DMC") + "NEO.HQ!", kLastLine, "", "", ""}},
      {"masks that reject every name leave an empty line",
       {"NEO.PPC", "NEO.ITC"},
       "Neo",
       ".PPC",
       {"*.TXT", "TRINITY.*"},
       {"Upload", "", kLastLine, "", "", ""}},
      {"the banner word alone is a mask too",
       {"NEO.PPC"},
       "Neo",
       ".PPC",
       {"/#"},
       {"Upload", "", kLastLine, "", "", ""}},
      {"QUIT before any form: nothing to look for",
       {"LAMER.PPC", "_.PPC", "_"},
       "",
       "",
       {},
       {"Upload", "NO FILES TO UPLOAD!", kLastLine, "", "", ""}},
      {"a form opened, its alias left empty and refused",
       {"LAMER.PPC", "_.PPC"},
       "",
       ".PPC",
       {},
       {"Upload", "NO FILES TO UPLOAD!", kLastLine, "", "", ""}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    UploadRig r(c.entries, c.alias, c.extension, c.args);
    const ProgramEnd end = r.Show();
    EXPECT_EQ(end.code, 1);
    EXPECT_EQ(end.report, "");
    EXPECT_EQ(r.Listing(), c.rows);
  }
}

// The command-line words the masks and the banner word come from: the
// arguments joined with blanks and split at every character up to 20h.
TEST(UploadTest, CommandTailWords) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> words;
    bool banner;  // the last word is "/#"
  } const kCases[] = {
      {{}, {}, false},
      {{"*.PPC"}, {"*.PPC"}, false},
      {{"*.GFX *.PPC"}, {"*.GFX", "*.PPC"}, false},
      {{"  *.GFX  ", " "}, {"*.GFX"}, false},
      {{"*.PPC", "", "/#"}, {"*.PPC", "/#"}, true},
      {{"", "/#"}, {"/#"}, true},
      {{"*.PPC /#"}, {"*.PPC", "/#"}, true},
      {{"/# *.PPC"}, {"/#", "*.PPC"}, false},
      {{"a\x7f\x80"
        "b"},
       {"a\x7f\x80"
        "b"},
       false},  // only 00h-20h split
      {{std::string("a\0b", 3)}, {"a", "b"}, false},
  };
  for (const Case& c : kCases) {
    Machine m(Machine::Options{.args = c.args});
    std::vector<std::string> words;
    for (int i = 1; i <= m.dos().ArgCount(); ++i) words.push_back(m.dos().Arg(i));
    EXPECT_EQ(words, c.words) << testing::PrintToString(c.args);
    InitMusic(m);
    EXPECT_EQ(m.dos().StandardOutput().find(kPlayerBanner) != std::string::npos, c.banner)
        << testing::PrintToString(c.args);
  }
}

TEST(UploadTest, ListingColours) {
  {
    UploadRig r({"NEO.PPC"}, "Neo", ".PPC");
    r.Show();
    EXPECT_EQ(r.AttrAt(1, 1), 0x09);  // "Upload " in colour 1, word start bright
    EXPECT_EQ(r.AttrAt(2, 1), 0x01);
    for (int c = 1; c <= 16; ++c) EXPECT_EQ(r.AttrAt(c, 2), 0x04) << c;  // names in red, padding too
    EXPECT_EQ(r.AttrAt(1, 3), 0x09);                                     // "On One of ..." likewise
    EXPECT_EQ(r.AttrAt(2, 3), 0x01);
  }
  {
    UploadRig r({}, "Neo", ".PPC");
    r.Show();
    EXPECT_EQ(r.AttrAt(1, 2), 0x0B);  // "NO FILES TO UPLOAD!" in colour 3
    EXPECT_EQ(r.AttrAt(2, 2), 0x03);
  }
}

// The music stops; keys pending on entry are discarded before the exit screen,
// and the key that ends it is discarded with any other before the end, both
// bytes of an extended key included.
TEST(UploadTest, DiscardsThePendingKeysAndStopsTheMusic) {
  struct Case {
    const char* name;
    std::string endKeys;
  } const kCases[] = {
      {"a key after the drop", "+20000 F5"},
      {"a key during the drop waits for its end", "+300 F5 \"x\""},
      {"several keys", "+20000 \"ab\" Up F1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    UploadRig r({"NEO.PPC"}, "Neo", ".PPC");
    r.Press({Named(NamedKey::kF1), Typed('q')});
    const uint64_t start_us = r.m.Now_us();
    const ProgramEnd end = r.Show(c.endKeys);
    EXPECT_EQ(end.code, 1);
    EXPECT_EQ(MusicOf(r.m).CurrentTune(), nullptr);
    EXPECT_FALSE(ConsoleOf(r.m).KeyWaiting());
    EXPECT_EQ(r.m.keyboard().Count(), 0);
    EXPECT_EQ(r.Row(2), "NEO.PPC");
    // The keys pending on entry did not end the exit screen: it waited for
    // the scripted key, and always ran its drop and bounces first.
    EXPECT_GT(r.host.Origins().size(), 40u);
    if (c.endKeys.rfind("+20000", 0) == 0) {
      EXPECT_GE(r.m.Now_us(), start_us + 20000 * AppRig::kMs);
    }
  }
}

TEST(UploadTest, ShowFoundFileWritesOneSixteenColumnItem) {
  struct Case {
    std::string name;
    uint16_t attr;
    std::string shown;
  } const kCases[] = {
      {"NEO.PPC", 0x20, Item("NEO.PPC")},
      {"NEO.PPC", 0x00, Item("NEO.PPC")},
      {"NEO.PPC", 0x21, Item("NEO.PPC")},
      {"NEO.GFX", 0x10, Item("[NEO.GFX]")},
      {"NEO.GFX", 0x30, Item("NEO.GFX")},  // directory and archive: no brackets
      {"NEO.GFX", 0x11, Item("NEO.GFX")},
      {"NEO.GFX", 0x12, Item("NEO.GFX")},
      {"NEO.GFX", 0x110, Item("NEO.GFX")},
      {"ABCDEFGH.HQ!", 0x10, Item("[ABCDEFGH.HQ!]")},
      {"", 0x10, Item("[]")},
      {"", 0x20, Item("")},
      {"ABCDEFGHIJKLMNOPQRS", 0x20, "ABCDEFGHIJKLMNOP"},
      {"ABCDEFGHIJKLMNO", 0x10, "[ABCDEFGHIJKLMNO"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.attr));
    TempDir dir;
    AppRig r(dir.path);
    ConsoleOf(r.m).SetForeground(4);
    ConsoleOf(r.m).MoveCursor(1, 5);
    ShowFoundFile(r.p, c.name, c.attr);
    std::string cells;
    for (int col = 1; col <= 16; ++col) {
      cells += static_cast<char>(r.CharAt(col, 5));
      EXPECT_EQ(r.AttrAt(col, 5), 0x04);
    }
    EXPECT_EQ(cells, c.shown);
    EXPECT_EQ(r.CharAt(17, 5), ' ');
    EXPECT_EQ(ConsoleOf(r.m).CursorColumn(), 17);
    EXPECT_EQ(ConsoleOf(r.m).CursorRow(), 5);
  }
}

// A found entry's attribute reaches the listing: read-only stays plain.
TEST(UploadTest, ReadOnlyFileIsListedPlain) {
  UploadRig r({"NEO.PPC", "NEO.ITC"}, "Neo", ".PPC");
  fs::permissions(r.dir.path / "NEO.ITC", fs::perms::owner_read);
  EXPECT_EQ(RuntimeOf(r.m).files.FindFirst("Neo.itc", 0x3F)->attr & 0x01, 1);
  r.Show();
  EXPECT_EQ(r.Row(2), Item("NEO.PPC") + "NEO.ITC");
}

TEST(UploadTest, FileExistsFindsEveryKindOfEntryByItsDosName) {
  TempDir dir;
  WriteBytes(dir.path / "NEO.PPC", "x");
  WriteBytes(dir.path / "THEBOSS.ITC", "x");
  WriteBytes(dir.path / "ABCDEFGH.DMC", "x");
  fs::create_directory(dir.path / "NEO.GFX");
  AppRig r(dir.path);
  struct Case {
    const char* name;
    bool found;
  } const kCases[] = {
      {"Neo.PPC", true},
      {"neo.ppc", true},
      {"NEO.PPC", true},
      {"TheBoss .ITC", true},
      {"abcdefghijk.dmcx", true},
      {"Neo.gfx", true},
      {"Neo.ITC", false},
      {"Neo", false},
      {"", false},
      {".PPC", false},
      {"N.PPC", false},
      {"NEO.PP", false},
  };
  for (const Case& c : kCases) EXPECT_EQ(FileExists(r.p, c.name), c.found) << '"' << c.name << '"';
}

// The whole program from its first key to the exit code: the intro, a
// refused form, a saved one, then the listing for the last alias and role
// through the masks of the command line, files of earlier runs included.
TEST(UploadTest, WholeRunFromTheFirstKeyToTheExitCode) {
  TempDir dir;
  WriteBytes(dir.path / "NEO.GFX", "from an earlier run");
  WriteBytes(dir.path / "NEO.MUS", "from an earlier run");
  Machine::Options o;
  o.args = {"~*.MUS", "NEO.*"};
  o.directory = dir.path.string();
  Machine m(std::move(o));
  HeadlessHost host;
  std::vector<HeadlessHost::ScriptedKey> keys;
  const std::string form = " +1500 \"Neo\" Enter Enter Enter Enter Enter Enter Enter Enter Enter Enter ";
  ASSERT_EQ(HeadlessHost::ParseScript("+2000 Enter +2500 Down Enter" + form + "\"n\" +4000 Enter" + form +
                                          "\"y\" +4000 Esc +3000 Enter",
                                      keys),
            "");
  host.SetKeys(std::move(keys));
  m.SetHost(&host);
  ProgramEnd end{-1, "returned"};
  try {
    KoltApply(m);
  } catch (const ProgramEnd& e) {
    end = e;
  }
  EXPECT_EQ(end.code, 1);
  EXPECT_EQ(end.report, "");
  EXPECT_EQ(Names(dir.path), (std::vector<std::string>{"NEO.GFX", "NEO.MUS", "NEO.PPC"}));
  EXPECT_EQ(AppRig::RowOf(m.ColourBuffer(), 1), "Upload");
  EXPECT_EQ(AppRig::RowOf(m.ColourBuffer(), 2), Item("NEO.PPC") + "NEO.GFX");
  EXPECT_EQ(AppRig::RowOf(m.ColourBuffer(), 3), kLastLine);
  EXPECT_EQ(MusicOf(m).CurrentTune(), nullptr);
}

}  // namespace
}  // namespace kolt::apptest
