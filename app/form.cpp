/*
 * Runs the application form from its picture to the saved file. FillApplication fades the form in,
 * has the alias and then the rows of the field tables edited, and asks for confirmation; Save then
 * hands over to SaveApplication. The saved file is made from the screen itself, so the form has to
 * stay there until the save is done. AppState carries the answers, and the alias and extension
 * that name the file.
 */
#include <array>

#include "ansi/ansi_writer.h"
#include "app/screens.h"
#include "input/editor.h"
#include "platform/machine.h"
#include "runtime/runtime.h"
#include "screen/palette.h"
#include "screen/resources.h"
#include "screen/styled.h"
#include "screen/transitions.h"
#include "screen/video.h"

namespace kolt {

namespace {

constexpr uint8_t kFieldColumn = 25;
constexpr uint8_t kSlotChar = '.';
constexpr int kFieldColour = 10;
// These place the alias where AliasInSlot reads it back: row 3, column 25 is cell 2 * 80 + 24 =
// 184, and the 30 cells run to 213. Moving the field means changing both.
constexpr uint8_t kAliasRow = 3, kAliasWidth = 30;
// The role's title, letter-spaced at the top right; the question on the last row but one.
constexpr int kTitleColumn = 57, kTitleRow = 2;
constexpr int kQuestionColumn = 1, kQuestionRow = 24;
constexpr int16_t kTitleColour = 3;

struct FormField {
  uint8_t row;
  uint8_t width;
  FieldKind kind;
  bool upperCase;
  std::string AppState::*value;
};

// Edited top to bottom; the three lines of each "Affils" field share one variable.
constexpr std::array<FormField, 9> kPersonalFields = {{
    {4, 30, AsciiText, false, &AppState::RealName},
    {5, 30, AsciiText, true, &AppState::Country},
    {6, 2, NumericText, false, &AppState::Age},
    {7, 15, NumericText, false, &AppState::VoicePhone},
    {8, 15, NumericText, false, &AppState::DataPhone},
    {9, 52, ExtendedText, false, &AppState::Affils},
    {10, 52, ExtendedText, false, &AppState::Affils},
    {11, 52, ExtendedText, false, &AppState::Affils},
    {13, 1, YesNo, false, &AppState::HasBbs},
}};
constexpr std::array<FormField, 7> kBoardFields = {{
    {14, 30, ExtendedText, false, &AppState::BbsName},
    {15, 15, NumericText, false, &AppState::BbsNumber},
    {16, 2, NumericText, false, &AppState::NodeCount},
    {17, 4, NumericText, false, &AppState::HdStorage},
    {18, 52, ExtendedText, false, &AppState::BoardAffils},
    {19, 52, ExtendedText, false, &AppState::BoardAffils},
    {20, 52, ExtendedText, false, &AppState::BoardAffils},
}};

void Edit(Program& p, const FormField& f) {
  EditField(p.m, p.editor, p.state.*f.value, "", f.kind, f.width, kFieldColumn, f.row, kSlotChar, false,
            f.upperCase);
}

bool IsYes(uint8_t c) { return c == 'y' || c == 'Y'; }
bool IsYes(const std::string& s) { return s.size() == 1 && IsYes(static_cast<uint8_t>(s[0])); }

void Save(Program& p) {
  if (p.state.Alias.empty()) p.state.Alias = "lamer";
  // Read before SaveApplication, which compares the alias in existing files with this one as well
  // as with Alias.
  p.state.AliasShown = ShownAlias(p.m);
  SaveApplication(p);
}

}  // namespace

// Takes spaces out of the alias in place. "DARK ANGEL" becomes "DARKANGEL"; "A B" falls below 8
// characters, so a space is added at the end and it becomes "AB ". Aliases read back from files
// and from the screen pass through here too, so both sides of a comparison change together.
void NormaliseAlias(AppState& s) {
  std::string& a = s.Alias;
  s.AliasNinth = a.size() >= 9 ? a.substr(8, 1) : "";
  const size_t n = a.size();
  for (size_t i = 0; i < n; ++i) {
    if (i >= a.size() || a[i] != ' ') continue;
    a.erase(i, 1);
    if (a.size() < 8) a.push_back(' ');
    if (a.size() > 8 && i < a.size() && a[i] == ' ') {
      a.erase(i, 1);
      a += s.AliasNinth;
    }
  }
}

void FillApplication(Program& p) {
  Machine& m = p.m;
  AppState& s = p.state;
  Console& con = ConsoleOf(m);
  con.SetForeground(kFieldColour);
  // Read before the palette goes black, since FadeIn needs these colours as its target.
  GetDacBlock(m, s.ScreenPalette, 0, kLastDacEntry);
  BlackPalette(m, 0, kLastDacEntry);
  CopyToScreen(m, ImageCells(FormImage), kScreenCellBytes);
  FadeIn(m, s.ScreenPalette, 0, kLastDacEntry, kScreenFadeSteps);

  // The role the menu chose, not whatever row is highlighted now.
  const Role& role = RoleTable[static_cast<size_t>(s.ChosenRole - 1)];
  con.MoveCursor(kTitleColumn, kTitleRow);
  WriteStyledSpaced(m, role.FormTitle, kTitleColour);
  s.RoleExtension = role.FileExtension;
  m.host().OnRoleChosen(m, role.FormTitle);
  con.SetForeground(kFieldColour);

  EditField(m, p.editor, s.Alias, "", AsciiText, kAliasWidth, kFieldColumn, kAliasRow, kSlotChar, false,
            false);
  NormaliseAlias(s);
  for (const FormField& f : kPersonalFields) Edit(p, f);

  if (IsYes(s.HasBbs)) {
    for (const FormField& f : kBoardFields) Edit(p, f);
    con.MoveCursor(kQuestionColumn, kQuestionRow);
    con.PutText("Is this correct ");
    s.ConfirmKey = con.ReadKeyByte();
    if (IsYes(s.ConfirmKey)) Save(p);
  } else {
    con.MoveCursor(kQuestionColumn, kQuestionRow);
    WriteStyledSpaced(m, "Is this correct ? ", kTitleColour);
    // The key is kept in the state because RunChoice checks it for 'D' once the form has closed.
    s.ConfirmKey = con.ReadKeyByte();
    if (IsYes(s.ConfirmKey)) Save(p);
    ChooseClosingEffect(m, p.screen, s.ScreenPalette);
  }
  con.SetTextMode(3);
}

}  // namespace kolt
