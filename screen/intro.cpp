#include "screen/intro.h"

#include "music/music.h"
#include "platform/machine.h"
#include "runtime/runtime.h"
#include "screen/resources.h"
#include "screen/styled.h"
#include "screen/video.h"

namespace kolt {

namespace {
// Rows 1-23 and the first 10 cells of row 24: row 25 carries the prompt.
constexpr uint16_t kRedrawBytes = 3700;
constexpr int kPromptRow = 25;
constexpr int kFirstColumn = 6;
constexpr int kTurnRight = 45;  // turn when the column has passed it
constexpr int kTurnLeft = 5;
}  // namespace

void ShowIntro(Machine& m, Palette& screenPalette) {
  Console& con = ConsoleOf(m);
  con.ClearScreen();
  PlayIntroTune(m);
  int16_t column = kFirstColumn;
  bool rightwards = true;

  GetDacBlock(m, screenPalette, 0, kLastDacEntry);
  BlackPalette(m, 0, kLastDacEntry);
  CopyToScreen(m, ImageCells(IntroImage), kScreenCellBytes);
  FadeIn(m, screenPalette, 0, kLastDacEntry, kTitleFadeInSteps);

  for (;;) {
    con.MoveCursor(column, kPromptRow);
    WriteStyledSpaced(m, "HIT ANY KEY !! ", 7);
    CopyToScreen(m, ImageCells(IntroImage), kRedrawBytes);
    column = static_cast<int16_t>(rightwards ? column + 1 : column - 1);
    if (column > kTurnRight) rightwards = false;
    if (column < kTurnLeft) rightwards = true;
    WaitRetrace(m);
    if (con.KeyWaiting()) break;
  }

  FadeOutMusic(m);
  FadeOut(m, screenPalette, 0, kLastDacEntry, kScreenFadeSteps);
  StopMusic(m);
  con.SetTextMode(3);
  HideCursor(m);
  DrainBiosKeys(m);
}

}  // namespace kolt
