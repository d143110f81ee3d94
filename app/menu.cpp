#include <cstring>

#include "app/screens.h"
#include "music/music.h"
#include "platform/machine.h"
#include "runtime/runtime.h"
#include "screen/palette.h"
#include "screen/resources.h"
#include "screen/video.h"

namespace kolt {

namespace {

constexpr int kMenuColumn = 44;
// Menu entry i (1-based) is on screen row kMenuRowBase + i.
constexpr int kMenuRowBase = 10;
constexpr int kFirstMenuRow = kMenuRowBase + 1;
constexpr size_t kMaxMenuLabel = 40;
// The highlighted entry: light red on dark grey; the others red on black.
constexpr int kHighlightForeground = 12, kHighlightBackground = 8;
constexpr int kEntryForeground = 4, kEntryBackground = 0;
// Enter gives the key a moment before the menu is left.
constexpr uint16_t kEnterPause_ms = 10;

enum MenuKey : uint8_t {
  kEnter = 13,
  kEsc = 27,
  kLeave = 68,          // "D", F10
  kSwitchTune = 59,     // ";", F1
  kSwitchTuneAlt = 99,  // "c", Ctrl+F6
  kMusicOff = 60,       // "<", F2
  kUp = 72,             // "H", Up
  kDown = 80,           // "P", Down
};

void WriteRow(Program& p, int row) {
  Console& con = ConsoleOf(p.m);
  con.MoveCursor(kMenuColumn, row);
  con.PutText(p.state.MenuLabels[static_cast<size_t>(row - kMenuRowBase)]);
}

void MoveHighlight(Program& p, int16_t newRow) {
  Console& con = ConsoleOf(p.m);
  WriteRow(p, p.state.MenuRow);  // in the normal attribute: the old row loses its highlight
  p.state.MenuRow = newRow;
  con.SetForeground(kHighlightForeground);
  con.SetBackground(kHighlightBackground);
  WriteRow(p, p.state.MenuRow);
  con.SetForeground(kEntryForeground);
  con.SetBackground(kEntryBackground);
}

void SwitchTune(Program& p) {
  if (p.state.TuneFlag == 1) {
    PlayTune(p.m, AlternateTune);
    p.state.TuneFlag = 0;
  } else {
    p.state.TuneFlag = 1;
    PlayTune(p.m, MenuTune);
  }
}

}  // namespace

void ShowMenu(Program& p) {
  AppState& s = p.state;
  s.TuneFlag = 1;
  HideCursor(p.m);
  GetDacBlock(p.m, s.ScreenPalette, 0, kLastDacEntry);
  BlackPalette(p.m, 0, kLastDacEntry);
  CopyToScreen(p.m, ImageCells(MenuImage), kScreenCellBytes);
  FadeIn(p.m, s.ScreenPalette, 0, kLastDacEntry, kScreenFadeSteps);
  s.MenuCount = kRoleCount;
  for (int i = 1; i <= kRoleCount; ++i) {
    s.MenuLabels[static_cast<size_t>(i)] =
        std::string(RoleTable[static_cast<size_t>(i - 1)].MenuLabel).substr(0, kMaxMenuLabel);
  }
}

void DrawMenu(Program& p) {
  Console& con = ConsoleOf(p.m);
  con.SetForeground(kHighlightForeground);
  con.SetBackground(kHighlightBackground);
  WriteRow(p, kFirstMenuRow);
  for (int i = 2; i <= p.state.MenuCount; ++i) {
    con.SetForeground(kEntryForeground);
    con.SetBackground(kEntryBackground);
    WriteRow(p, kMenuRowBase + i);
  }
}

void RunMenu(Program& p) {
  AppState& s = p.state;
  Console& con = ConsoleOf(p.m);
  con.SetForeground(kHighlightForeground);
  DrawMenu(p);
  s.MenuRow = kFirstMenuRow;
  const auto lastRow = static_cast<int16_t>(s.MenuCount + kMenuRowBase);
  do {
    s.LastMenuKey = con.ReadKeyByte();
    // An extended key gives 0 first; its scan code comes on the next read and
    // is taken like a typed character of the same value.
    switch (s.LastMenuKey) {
      case kEnter: con.WaitMs(kEnterPause_ms); break;
      case kEsc:
      case kLeave: ShowUpload(p);
      case kSwitchTune:
      case kSwitchTuneAlt: SwitchTune(p); break;
      case kMusicOff:
        s.TuneFlag = static_cast<int16_t>(1 - s.TuneFlag);
        StopMusic(p.m);
        break;
      case kUp:
        MoveHighlight(p, s.MenuRow == kFirstMenuRow ? lastRow : static_cast<int16_t>(s.MenuRow - 1));
        break;
      case kDown:
        MoveHighlight(p, s.MenuRow == lastRow ? kFirstMenuRow : static_cast<int16_t>(s.MenuRow + 1));
        break;
      default: break;
    }
  } while (s.LastMenuKey != kEnter);
  s.ChosenRole = static_cast<int16_t>(s.MenuRow - kMenuRowBase);
}

}  // namespace kolt
