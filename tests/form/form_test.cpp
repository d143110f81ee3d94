// The application form, headless: the alias rules and the name it is saved
// under, the two confirmation branches, the answers, the saved screen read
// back, hostile aliases on a real directory.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>

#include "ansi/ansi_writer.h"
#include "formats/ansi_reader.h"
#include "player/music_driver.h"
#include "runtime/runtime.h"
#include "screen/palette.h"
#include "support/app_rig.h"

namespace kolt::apptest {
namespace {

// A script's double-quoted text.
std::string Quote(std::string_view text) {
  std::string s = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') s += '\\';
    s += c;
  }
  return s + "\"";
}

std::string Enters(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += " Enter";
  return s;
}

// A form without a BBS: the alias, Enter through fields 2-10, the answer
// (script tokens). The first key comes after the form's fade-in.
std::string PlainForm(std::string_view alias, std::string_view answer) {
  return "+1500 " + Quote(alias) + " Enter" + Enters(9) + " " + std::string(answer);
}

// Fills forms on a PC whose DOS directory is `where`.
struct FormDriver : AppRig {
  explicit FormDriver(const fs::path& dir, std::vector<std::string> args = {})
      : AppRig(dir, std::move(args)), where(dir) {}

  fs::path where;
  // The page as the program left it when the last key of the script came:
  // for a form script, the filled form with the question, just before the
  // answer is read (and the screen saved).
  std::vector<uint8_t> atAnswer;

  // RunChoice for role `role` (1-9) chosen in the menu with the keys of
  // `script`. With `exitKey`, a key for the exit screen comes 6 s after the
  // answer, when the closing transition is over and the exit screen runs.
  // `highlighted` is the menu row left highlighted (0: the role's own).
  std::optional<ProgramEnd> Fill(int role, std::string_view script, bool exitKey = false,
                                 int highlighted = 0) {
    p.state.ChosenRole = static_cast<int16_t>(role);
    p.state.MenuRow = static_cast<int16_t>((highlighted ? highlighted : role) + 10);
    const uint64_t answer_us = Script(script).back();
    if (exitKey) Script("+6000 Space", answer_us);
    atAnswer.clear();
    host.watch = [this, answer_us](Machine& pc, uint64_t) {
      if (atAnswer.empty() && pc.Now_us() >= answer_us)
        atAnswer.assign(pc.ColourBuffer(), pc.ColourBuffer() + 4000);
    };
    return Run([&] { RunChoice(p); });
  }
  fs::path File(const std::string& name) const { return where / name; }
  bool Exists(const std::string& name) const { return fs::exists(File(name)); }
  std::string AnswerRow(int row) const { return RowOf(atAnswer.data(), row); }
  uint8_t AnswerAttr(int column, int row) const {
    return atAnswer[static_cast<size_t>((row - 1) * 80 + column - 1) * 2 + 1];
  }
};

struct FormRig : WithTempDir, FormDriver {
  explicit FormRig(std::vector<std::string> args = {}) : FormDriver(dir.path, std::move(args)) {}
};

// A saved application read back as the writer's dialect.
AnsiPicture ReadBack(const fs::path& file) {
  const std::string bytes = ReadBytes(file);
  AnsiReadOptions o;
  o.dialect = AnsiDialect::kScreenDump;
  return ReadAnsi({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, o);
}

// Letter-spaced text: a character-0 spacer before each character.
std::string Spaced(std::string_view text) {
  std::string s;
  for (const char c : text) {
    s += '\0';
    s += c;
  }
  return s;
}

std::string CellsText(const std::vector<uint8_t>& page, int column, int row, size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i)
    s += static_cast<char>(page[(static_cast<size_t>((row - 1) * 80 + column - 1) + i) * 2]);
  return s;
}

// The names an application may have: the 8.3 name, then short names as
// DOS-era tools made them for names that share their first characters.
TEST(FormTest, ApplicationNamesAreThePlainNameThenShortNames) {
  const struct {
    const char* given;
    std::vector<std::pair<size_t, std::string>> names;  // index, name
  } kCases[] = {
      {"DarkAngel.PPC",
       {{0, "DARKANGE.PPC"},
        {1, "DARKAN~1.PPC"},
        {9, "DARKAN~9.PPC"},
        {10, "DARKA~10.PPC"},
        {99, "DARKA~99.PPC"}}},
      {"Neo.PPC", {{0, "NEO.PPC"}, {1, "NEO~1.PPC"}, {12, "NEO~12.PPC"}}},
      {"J Doe .HQ!", {{0, "J DOE.HQ!"}, {2, "J DOE~2.HQ!"}}},
      {"abcde fgh.GFX", {{0, "ABCDE FG.GFX"}, {1, "ABCDE~1.GFX"}, {10, "ABCDE~10.GFX"}}},
      {"../x.PPC", {{0, "___X.PPC"}, {1, "___X~1.PPC"}}},
  };
  for (const auto& c : kCases) {
    const std::vector<std::string> names = ApplicationNames(c.given);
    ASSERT_EQ(names.size(), 100u) << c.given;
    for (const auto& [i, name] : c.names) EXPECT_EQ(names[i], name) << c.given << " " << i;
  }
}

TEST(FormTest, NormaliseAliasDropsBlanksAndPadsTheCut) {
  struct Case {
    const char* typed;
    const char* normalised;
    const char* ninth;
  } const kCases[] = {
      {"Neo", "Neo", ""},
      {"The Boss", "TheBoss ", ""},
      {"a b c", "abc  ", ""},
      {" lead", "lead ", ""},
      {"J  Doe", "J Doe ", ""},
      {"Mr Big Shot", "MrBigShot", "h"},
      {"Dark  Angel", "DarkAngelg", "g"},
      {"Mr   Big Shot", "Mr BigShot", " "},
      {"abcdefghijklmnop", "abcdefghijklmnop", "i"},
      {"", "", ""},
      // Blanks only never become empty (so never "lamer"): short ones keep their
      // length, long ones lose a blank per position looked at.
      {" ", " ", ""},
      {"        ", "        ", ""},
      {"                              ", "               ", " "},
  };
  for (const Case& c : kCases) {
    AppState s;
    s.Alias = c.typed;
    NormaliseAlias(s);
    EXPECT_EQ(s.Alias, c.normalised) << '"' << c.typed << '"';
    EXPECT_EQ(s.AliasNinth, c.ninth) << '"' << c.typed << '"';
  }
}

// Every row of the alias table through the form: the name on disk follows the
// 8.3 rule, and the Upload screen's search finds it under the same alias.
TEST(FormTest, EveryAliasIsSavedUnderItsDosName) {
  struct Case {
    const char* typed;
    const char* alias;  // after saving
    const char* stored;
  } const kCases[] = {
      {"Neo", "Neo", "NEO.PPC"},
      {"The Boss", "TheBoss ", "THEBOSS.PPC"},
      {"a b c", "abc  ", "ABC.PPC"},
      {" lead", "lead ", "LEAD.PPC"},
      {"J  Doe", "J Doe ", "J DOE.PPC"},  // an inner blank stays, as DOS stores it
      {"Mr Big Shot", "MrBigShot", "MRBIGSHO.PPC"},
      {"Dark  Angel", "DarkAngelg", "DARKANGE.PPC"},
      {"Mr   Big Shot", "Mr BigShot", "MR BIGSH.PPC"},
      {"abcdefghijklmnop", "abcdefghijklmnop", "ABCDEFGH.PPC"},
      {"", "lamer", "LAMER.PPC"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string("\"") + c.typed + "\"");
    FormRig r;
    const auto end = r.Fill(1, PlainForm(c.typed, "\"y\""));
    ASSERT_FALSE(end.has_value()) << end->report;
    EXPECT_EQ(r.p.state.Alias, c.alias);
    EXPECT_EQ(Names(r.dir.path), std::vector<std::string>{c.stored});
    EXPECT_TRUE(FileExists(r.p, r.p.state.Alias + ".ppc"));
    // What was typed stands in the alias slot of the saved screen.
    const AnsiPicture saved = ReadBack(r.File(c.stored));
    ASSERT_TRUE(saved.ok());
    std::string slot;
    for (int col = 24; col < 24 + 30; ++col) slot += static_cast<char>(saved.Char(2, col));
    EXPECT_EQ(slot, std::string(c.typed) + std::string(30 - std::strlen(c.typed), '.'));
  }
}

// A whole form with a BBS, every field typed: the file holds rows 1-23 of the
// screen cell for cell as they stood when the answer was typed.
TEST(FormTest, TheSavedFileIsTheFilledScreen) {
  FormRig r;
  const std::string script =
      "+1500 " + Quote("The Boss") + " Enter " + Quote("Neo Anderson") + " Enter " + Quote("deutschland") +
      " Enter " + Quote("2x3") + " Enter " + Quote("+49-30-1234") + " Enter " + Quote("030/5555") +
      " Enter " + Quote("KOLT, \x84rger & Co") + " Enter " + Quote("line two") + " Enter Enter " +
      Quote("y") + " Enter " + Quote("The Matrix") + " Enter " + Quote("0-800-123") + " Enter " + Quote("4") +
      " Enter " + Quote("1200") + " Enter " + Quote("\xb0\xb1\xb2 boards") + Enters(3) + " " + Quote("Y");
  const auto end = r.Fill(1, script);
  ASSERT_FALSE(end.has_value()) << end->report;
  ASSERT_FALSE(r.atAnswer.empty());
  EXPECT_EQ(Names(r.dir.path), std::vector<std::string>{"THEBOSS.PPC"});

  // The slots as filled; the country upper-cased, the refused "x" left out.
  EXPECT_EQ(CellsText(r.atAnswer, 24, 3, 32), "[The Boss......................]");
  EXPECT_EQ(CellsText(r.atAnswer, 25, 4, 12), "Neo Anderson");
  EXPECT_EQ(CellsText(r.atAnswer, 25, 5, 12), "DEUTSCHLAND.");
  EXPECT_EQ(r.p.state.Country, "DEUTSCHLAND");
  EXPECT_EQ(CellsText(r.atAnswer, 24, 6, 4), "[23]");
  EXPECT_EQ(CellsText(r.atAnswer, 25, 9, 17), "KOLT, \x84rger & Co.");
  EXPECT_EQ(CellsText(r.atAnswer, 25, 14, 11), "The Matrix.");
  EXPECT_EQ(CellsText(r.atAnswer, 25, 18, 10), "\xb0\xb1\xb2 boards");
  EXPECT_EQ(r.AnswerAttr(25, 3), 0x0A);  // field text in colour 10
  EXPECT_EQ(r.AnswerAttr(40, 3), 0x0A);  // and the editor's slots too
  EXPECT_EQ(CellsText(r.atAnswer, 57, 2, 18), Spaced("PPE CODER"));
  // With a BBS the question is plain, in colour 10.
  EXPECT_EQ(r.AnswerRow(24), "Is this correct");
  for (int c = 1; c <= 16; ++c) EXPECT_EQ(r.AnswerAttr(c, 24), 0x0A) << c;

  const AnsiPicture saved = ReadBack(r.File("THEBOSS.PPC"));
  ASSERT_TRUE(saved.ok()) << saved.errors[0].message;
  for (int row = 0; row < 23; ++row) {
    for (int col = 0; col < 80; ++col) {
      const size_t at = static_cast<size_t>(row * 80 + col) * 2;
      ASSERT_EQ(saved.Char(row, col), r.atAnswer[at]) << col + 1 << "," << row + 1;
      ASSERT_EQ(saved.Attr(row, col), r.atAnswer[at + 1]) << col + 1 << "," << row + 1;
    }
  }
  // The form leaves text mode 3 behind: a blank page, the standard palette.
  EXPECT_EQ(r.Row(3), "");
  Palette now{};
  GetDacBlock(r.m, now, 0, 255);
  EXPECT_EQ(now, r.p.state.ScreenPalette);
}

// Esc leaves the alias empty while the screen keeps what was typed.
TEST(FormTest, EscInTheAliasFieldSavesAsLamerWithTheTypedAliasShown) {
  FormRig r;
  const auto end = r.Fill(6, "+1500 " + Quote("Neo") + " Esc" + Enters(9) + " " + Quote("y"));
  ASSERT_FALSE(end.has_value()) << end->report;
  EXPECT_EQ(r.p.state.Alias, "lamer");
  EXPECT_EQ(Names(r.dir.path), std::vector<std::string>{"LAMER.MUS"});
  const AnsiPicture saved = ReadBack(r.File("LAMER.MUS"));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved.Char(2, 24), 'N');
  EXPECT_EQ(saved.Char(2, 25), 'e');
  EXPECT_EQ(saved.Char(2, 26), 'o');
}

// The BBS answer picks the branch: with "y"/"Y" seven more fields, the plain
// question and no closing transition; otherwise the letter-spaced question
// and always a transition. The random generator has no other user, so its
// seed moving shows that a transition was chosen.
TEST(FormTest, TheBbsAnswerDecidesTheQuestionAndTheTransition) {
  struct Case {
    const char* bbsKeys;
    bool board;
    const char* hasBbs;
  } const kCases[] = {
      {"\"y\" Enter", true, "y"},  {"\"Y\" Enter", true, "Y"},
      {"\"y\" Esc", false, ""},  // Esc restores the empty initial text
      {"\"n\" Enter", false, "n"}, {"\"N\" Enter", false, "N"},
      {"Enter", false, ""},        {"\"x\" Enter", false, ""},  // refused with a beep
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bbsKeys);
    FormRig r;
    const std::string script = "+1500 " + Quote("Neo") + Enters(9) + " " + c.bbsKeys +
                               (c.board ? Enters(7) : std::string()) + " " + Quote("y");
    const uint32_t seed = RuntimeOf(r.m).random.RandSeed();
    const auto end = r.Fill(2, script);
    ASSERT_FALSE(end.has_value()) << end->report;
    EXPECT_EQ(r.p.state.HasBbs, c.hasBbs);
    EXPECT_EQ(Names(r.dir.path), std::vector<std::string>{"NEO.ITC"});
    if (c.board) {
      EXPECT_EQ(r.AnswerRow(24), "Is this correct");
      EXPECT_EQ(r.AnswerAttr(1, 24), 0x0A);
      EXPECT_EQ(RuntimeOf(r.m).random.RandSeed(), seed);
    } else {
      // Spaced in colour 3: word starts bright (11), the rest cyan (3).
      EXPECT_EQ(CellsText(r.atAnswer, 1, 24, 36), Spaced("Is this correct ? "));
      std::string attrs;
      for (int col = 1; col <= 36; ++col) attrs += "0123456789ABCDEF"[r.AnswerAttr(col, 24) & 0x0F];
      EXPECT_EQ(attrs, "BB3333BB33333333BB33333333333333BB33");
      EXPECT_NE(RuntimeOf(r.m).random.RandSeed(), seed);
    }
  }
}

// The answer to the question: "y"/"Y" save, "D" saves nothing and leaves
// through the Upload screen, anything else is a refusal. On this branch a
// closing transition follows every answer.
TEST(FormTest, TheAnswerSavesRefusesOrLeaves) {
  struct Case {
    const char* answer;
    uint8_t confirmKey;
    bool saved;
    bool leaves;
  } const kCases[] = {
      {"\"y\"", 'y', true, false},  {"\"Y\"", 'Y', true, false},  {"\"D\"", 'D', false, true},
      {"\"d\"", 'd', false, false}, {"\"n\"", 'n', false, false}, {"Enter", 13, false, false},
      {"Esc", 27, false, false},    {"Space", ' ', false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.answer);
    FormRig r;
    const uint32_t seed = RuntimeOf(r.m).random.RandSeed();
    const auto end = r.Fill(3, PlainForm("Neo", c.answer), c.leaves);
    EXPECT_EQ(r.p.state.ConfirmKey, c.confirmKey);
    EXPECT_EQ(r.Exists("NEO.DMC"), c.saved);
    EXPECT_EQ(Names(r.dir.path).size(), c.saved ? 1u : 0u);
    EXPECT_NE(RuntimeOf(r.m).random.RandSeed(), seed);
    EXPECT_EQ(end.has_value(), c.leaves);
    if (end) {
      EXPECT_EQ(end->code, 1) << end->report;
      EXPECT_EQ(r.Row(1), "Upload");
      EXPECT_EQ(r.Row(2), "NO FILES TO UPLOAD!");
    }
  }
}

// An extended key as the answer: its 0 is a refusal and its scan code stays
// in the console driver, the first key the next menu reads.
TEST(FormTest, AnExtendedKeyAsTheAnswerLeavesItsScanCodeForTheMenu) {
  struct Case {
    const char* answer;
    bool leaves;     // the next menu ends the program with it
    int chosenRole;  // else: the role an Enter after it chooses
    const uint8_t* tune;
  } const kCases[] = {
      {"F10", true, 0, nullptr},
      {"Up", false, 10, MenuTune.data},
      {"F1", false, 1, AlternateTune.data},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.answer);
    FormRig r;
    auto end = r.Fill(1, PlainForm("Neo", c.answer), c.leaves);
    ASSERT_FALSE(end.has_value()) << end->report;
    EXPECT_EQ(r.p.state.ConfirmKey, 0);
    EXPECT_TRUE(Names(r.dir.path).empty());
    ASSERT_TRUE(ConsoleOf(r.m).KeyWaiting());
    EXPECT_EQ(r.m.keyboard().Count(), 0);  // held by the driver, not the BIOS

    ShowMenu(r.p);
    DrawMenu(r.p);
    r.Press({Named(NamedKey::kEnter)});
    end = r.Run([&] { RunMenu(r.p); });
    EXPECT_EQ(MusicOf(r.m).CurrentTune(), c.tune);
    if (c.leaves) {
      ASSERT_TRUE(end.has_value());
      EXPECT_EQ(end->code, 1);
      EXPECT_EQ(r.Row(1), "Upload");
    } else {
      ASSERT_FALSE(end.has_value()) << end->report;
      EXPECT_EQ(r.p.state.ChosenRole, c.chosenRole);
    }
  }
}

// Each role's form: its title letter-spaced at column 57 of row 2, its
// extension stored as soon as the form opens, saved or not.
// The role is the one the menu chose, whatever row is highlighted now.
TEST(FormTest, EveryRoleShowsItsTitleAndKeepsItsExtension) {
  for (int role = 1; role <= 9; ++role) {
    const Role& info = RoleTable[static_cast<size_t>(role - 1)];
    SCOPED_TRACE(info.FormTitle);
    FormRig r;
    const bool save = role % 2 == 1;
    const int otherRow = role % 9 + 1;
    ASSERT_FALSE(r.Fill(role, PlainForm("Neo", save ? "\"y\"" : "\"n\""), false, otherRow).has_value());
    const size_t n = std::strlen(info.FormTitle);
    EXPECT_EQ(CellsText(r.atAnswer, 57, 2, 2 * n), Spaced(info.FormTitle));
    EXPECT_EQ(r.AnswerAttr(57, 2), 0x0B);
    EXPECT_EQ(r.AnswerAttr(60, 2), 0x03);
    EXPECT_EQ(r.p.state.RoleExtension, info.FileExtension);
    if (save) {
      EXPECT_EQ(Names(r.dir.path), std::vector<std::string>{std::string("NEO") + info.FileExtension});
    } else {
      EXPECT_TRUE(Names(r.dir.path).empty());
    }
  }
}

// After a form the menu comes back on row 1 with the music untouched; the
// next form starts with empty fields; two aliases give two files.
TEST(FormTest, TwoFormsInOneRunWriteTwoFilesAndTheMenuComesBackBetween) {
  FormRig r;
  PlayTune(r.m, AlternateTune);  // switched in the menu before the form
  const uint32_t started = MusicOf(r.m).TunesStarted();
  const std::string first =
      "+1500 " + Quote("Neo") + " Enter " + Quote("Thomas A.") + " Enter" + Enters(8) + " " + Quote("y");
  ASSERT_FALSE(r.Fill(1, first).has_value());

  ShowMenu(r.p);
  DrawMenu(r.p);
  EXPECT_EQ(r.AttrAt(44, 11), 0x0C);
  EXPECT_EQ(r.AttrAt(44, 12), 0x04);
  r.Press({Named(NamedKey::kDown), Named(NamedKey::kDown), Named(NamedKey::kDown), Named(NamedKey::kEnter)});
  ASSERT_FALSE(r.Run([&] { RunMenu(r.p); }).has_value());
  ASSERT_EQ(r.p.state.ChosenRole, 4);
  EXPECT_EQ(MusicOf(r.m).CurrentTune(), AlternateTune.data);
  EXPECT_EQ(MusicOf(r.m).TunesStarted(), started);

  ASSERT_FALSE(r.Fill(4, PlainForm("Trinity", "\"y\"")).has_value());
  EXPECT_EQ(CellsText(r.atAnswer, 25, 4, 30), std::string(30, '.'));  // the real name is gone
  EXPECT_EQ(Names(r.dir.path), (std::vector<std::string>{"NEO.PPC", "TRINITY.GFX"}));
  EXPECT_EQ(MusicOf(r.m).CurrentTune(), AlternateTune.data);

  // The Upload screen looks for the last alias only.
  r.Script("+1000 Space");
  const auto end = r.Run([&] { ShowUpload(r.p); });
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->code, 1);
  EXPECT_EQ(r.Row(2), "TRINITY.GFX");
  EXPECT_EQ(r.Row(3), "On One of Our Boardz !!");
}

// Aliases that would be paths, drives, wildcards or nothing at all: the file
// lands in the current directory, beside nothing it should not touch, and is
// found again under the same alias.
TEST(FormTest, HostileAliasesNeverLeaveTheDirectory) {
  struct Case {
    std::string alias;
    const char* stored;
  } const kCases[] = {
      {"../x", "___X.PPC"},
      {"/etc/x", "_ETC_X.PPC"},
      {"a\\b", "A_B.PPC"},
      {"C:x", "C_X.PPC"},
      {"*", "_.PPC"},
      {"?", "_.PPC"},
      {"..", "__.PPC"},
      {"a.b", "A_B.PPC"},
      {std::string(30, ' '), "_.PPC"},
      {"con", "CON.PPC"},
      {"x/../../y", "X_______.PPC"},
      // A typed NUL is the prefix of an extended key: refused, never text.
      {std::string("a\0b", 3), "AB.PPC"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE("\"" + c.alias + "\"");
    TempDir root;
    const fs::path work = root.path / "work";
    fs::create_directory(work);
    WriteBytes(root.path / "X.PPC", "keep");
    FormDriver rig(work);
    ASSERT_FALSE(rig.Fill(1, PlainForm(c.alias, "\"y\"")).has_value());
    EXPECT_EQ(Names(work), std::vector<std::string>{c.stored});
    EXPECT_TRUE(fs::is_regular_file(work / c.stored));
    EXPECT_EQ(Names(root.path), (std::vector<std::string>{"X.PPC", "work"}));
    EXPECT_EQ(ReadBytes(root.path / "X.PPC"), "keep");
    EXPECT_FALSE(fs::exists("/etc/x.PPC"));
    EXPECT_FALSE(fs::exists("/etc/X.PPC"));
    EXPECT_TRUE(FileExists(rig.p, rig.p.state.Alias + ".ppc"));
  }
}

// Names the form cannot produce, handed straight to the writer: control
// bytes, a NUL, separators. Still one file in the current directory, found
// again under the same name.
TEST(FormTest, RawNamesHandedToTheWriterStayInTheDirectory) {
  const std::string kNames[] = {
      std::string("a\0b.PPC", 7),
      "\x01\x1b\x7f.PPC",
      "../../x.PPC",
      "/tmp/x.PPC",
      "C:\\x.PPC",
      "\xff\xe3.PPC",
      ".PPC",
      "...PPC",
      "x.",
      "abc/.PPC",
  };
  for (const std::string& name : kNames) {
    SCOPED_TRACE("\"" + name + "\"");
    TempDir root;
    const fs::path work = root.path / "work";
    fs::create_directory(work);
    WriteBytes(root.path / "X.PPC", "keep");
    AppRig rig(work);
    ASSERT_FALSE(rig.Run([&] { WriteAnsiFile(rig.m, name); }).has_value());
    const auto names = Names(work);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(work / names[0]));
    EXPECT_NE(names[0][0], '.');
    EXPECT_EQ(Names(root.path), (std::vector<std::string>{"X.PPC", "work"}));
    EXPECT_EQ(ReadBytes(root.path / "X.PPC"), "keep");
    // Found again by the same name, except one without a base: a search for
    // that names nothing, as for an alias never given.
    const bool noBase = name.rfind('.') == 0;
    EXPECT_EQ(RuntimeOf(rig.m).files.FindFirst(name, 0x3F).has_value(), !noBase);
  }
}

// A save that fails ends the program with the run-time error report, and
// what stood under the name before stays as it was.
TEST(FormTest, AFailedSaveEndsWithTheErrorAndKeepsWhatWasThere) {
  struct Case {
    const char* name;
    bool directoryInTheWay;  // else: a full disk (a file size limit)
    int error;
  } const kCases[] = {
      {"a directory in the way", true, 5},
      {"a full disk", false, 101},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FormRig r;
    if (c.directoryInTheWay) {
      fs::create_directory(r.File("NEO.PPC"));
      WriteBytes(r.File("NEO.PPC") / "inside", "keep");
    } else {
      WriteBytes(r.File("NEO.PPC"), "old application");
    }
    WriteBytes(r.File("NEO.ITC"), "another application");
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    void (*oldHandler)(int) = SIG_DFL;
    std::optional<ProgramEnd> end;
    if (c.directoryInTheWay) {
      end = r.Fill(1, PlainForm("Neo", "\"y\""));
    } else {
      // Only the save writes a file while the limit holds.
      oldHandler = std::signal(SIGXFSZ, SIG_IGN);
      rlimit small = old;
      small.rlim_cur = 512;
      setrlimit(RLIMIT_FSIZE, &small);
      end = r.Fill(1, PlainForm("Neo", "\"y\""));
      setrlimit(RLIMIT_FSIZE, &old);
      std::signal(SIGXFSZ, oldHandler);
    }
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->code, c.error);
    EXPECT_EQ(end->report.rfind("Runtime error " + std::to_string(c.error), 0), 0u) << end->report;
    EXPECT_EQ(Names(r.dir.path), (std::vector<std::string>{"NEO.ITC", "NEO.PPC"}));  // no temporary left
    EXPECT_EQ(ReadBytes(r.File("NEO.ITC")), "another application");
    if (c.directoryInTheWay) {
      EXPECT_EQ(ReadBytes(r.File("NEO.PPC") / "inside"), "keep");
    } else {
      EXPECT_EQ(ReadBytes(r.File("NEO.PPC")), "old application");
    }
  }
}

}  // namespace
}  // namespace kolt::apptest
