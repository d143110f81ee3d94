/*
 * Shows the closing screen, lists the candidate's saved applications and ends the program.
 * ShowUpload first looks for a file of the role whose form was last opened; if there is one,
 * ListUploadFiles builds the masks from the command line and ScanRoleFiles prints the matches.
 */
#include <string>

#include "app/screens.h"
#include "input/editor.h"
#include "masks/mask_list.h"
#include "music/music.h"
#include "platform/machine.h"
#include "runtime/runtime.h"
#include "screen/scroller.h"
#include "screen/styled.h"
#include "screen/video.h"

namespace kolt {

namespace {
constexpr uint8_t kAnyEntry = 0x3F;
constexpr uint16_t kPlainDirectory = 0x10;
constexpr int kOrdinaryExitCode = 1;
constexpr size_t kItemWidth = 16;  // five items to the 80-column line
}  // namespace

bool FileExists(Program& p, std::string_view Name) {
  return RuntimeOf(p.m).files.FindFirst(Name, kAnyEntry).has_value();
}

void ShowFoundFile(Program& p, std::string_view Name, uint16_t Attr) {
  // Padding first and cutting afterwards gives exactly 16 characters for any length: "LAMER.PPC"
  // has 9 and keeps 7 of the spaces.
  std::string text = Attr == kPlainDirectory ? "[" + std::string(Name) + "]" : std::string(Name);
  text.append(kItemWidth, ' ');
  ConsoleOf(p.m).PutText(std::string_view(text).substr(0, kItemWidth));
}

void ScanRoleFiles(Program& p) {
  // Nine rows, which leaves out the tenth, QUIT.
  for (int row = 0; row < 9; ++row) {
    const auto entry = FindApplication(p, RoleTable[static_cast<size_t>(row)].SearchExtension);
    if (entry && MatchMaskList(p.state.UploadMasks, entry->name)) ShowFoundFile(p, entry->name, entry->attr);
  }
}

void ListUploadFiles(Program& p) {
  MaskList& masks = p.state.UploadMasks;
  InitMaskList(masks);
  for (int i = 1; i <= p.m.dos().ArgCount(); ++i) AddMask(masks, p.m.dos().Arg(i));
  ScanRoleFiles(p);
  DoneMaskList(masks);
  ConsoleOf(p.m).EndLine();
}

// Callers rely on this not returning: in RunMenu the case for leaving has no break and would run
// on into SwitchTune.
void ShowUpload(Program& p) {
  Machine& m = p.m;
  Console& con = ConsoleOf(m);
  con.SetTextMode(3);
  HideCursor(m);
  StopMusic(m);
  FlushKeys(m);
  ExitScroller(m, p.screen);
  con.ClearScreen();
  WriteStyled(m, "Upload ", 1);
  con.EndLine();
  con.SetForeground(4);
  // The candidate's own file: one of another alias sharing its name is not.
  if (FindApplication(p, p.state.RoleExtension)) {
    ListUploadFiles(p);
  } else {
    WriteStyled(m, "NO FILES TO UPLOAD!", 3);
    con.EndLine();
  }
  WriteStyled(m, "On One of Our Boardz !!", 1);
  con.EndLine();
  FlushKeys(m);
  m.dos().Terminate(kOrdinaryExitCode);
}

}  // namespace kolt
