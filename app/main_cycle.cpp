/*
 * Starts the program and then cycles through menu, choice and form. KoltApply owns the one Program
 * record, so answers and the list of saved files last from one form to the next. RunMenu sets
 * ChosenRole, on which RunChoice acts.
 */
#include "app/kolt_apply.h"
#include "app/screens.h"
#include "music/music.h"
#include "platform/machine.h"
#include "runtime/runtime.h"
#include "screen/intro.h"
#include "screen/scroller.h"
#include "screen/video.h"

namespace kolt {

namespace {

// What the sweep may tidy: temporaries of application files only.
std::vector<std::string> SavedExtensions() {
  std::vector<std::string> out;
  // The + 1 drops the dot: ".PPC" gives "PPC".
  for (const Role& r : RoleTable)
    if (r.FileExtension[0] == '.') out.emplace_back(r.FileExtension + 1);
  return out;
}

}  // namespace

void RunChoice(Program& p) {
  ConsoleOf(p.m).SetTextMode(3);
  HideCursor(p.m);
  if (p.state.ChosenRole >= 1 && p.state.ChosenRole <= 9) {
    FillApplication(p);
  } else if (p.state.ChosenRole == kQuitRole) {
    ShowUpload(p);
  }
  if (p.state.ConfirmKey == 'D') ShowUpload(p);
}

void KoltApply(Machine& m) {
  Program p(m);
  m.dos().RemoveStaleTemporaries(SavedExtensions());
  ConsoleOf(m).Init();
  InitMusic(m);
  InitScroller(p.screen);
  RuntimeOf(m).random.Randomize();
  ScrubFreeMemory(p);
  ScrubStack(p);
  HideCursor(m);
  ShowIntro(m, p.state.ScreenPalette);
  PlayTune(m, MenuTune);
  // The loop has no exit of its own; choosing QUIT ends the program inside ShowUpload.
  for (;;) {
    ShowMenu(p);
    DrawMenu(p);
    RunMenu(p);
    RunChoice(p);
  }
}

}  // namespace kolt
