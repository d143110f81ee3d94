// The program-wide state record and the role table.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "input/editor_state.h"
#include "masks/mask_list.h"
#include "screen/palette.h"
#include "screen/screen_state.h"

namespace kolt {

class Machine;

struct Role {
  const char* MenuLabel;        // exactly 19 characters, dots as filler
  const char* FormTitle;        // written on the form
  const char* FileExtension;    // upper case, with its dot
  const char* SearchExtension;  // the same in lower case
};

inline constexpr int kRoleCount = 10;  // nine roles and QUIT
inline constexpr int kQuitRole = 10;
// Row i (1-based) is RoleTable[i - 1].
extern const std::array<Role, kRoleCount> RoleTable;

struct AppState {
  Palette ScreenPalette{};
  std::array<std::string, kRoleCount + 1> MenuLabels;  // 1-based, at most 40 characters
  int16_t MenuCount = 0;
  int16_t MenuRow = 0;
  int16_t ChosenRole = 0;
  int16_t TuneFlag = 0;
  uint8_t LastMenuKey = 0;
  uint8_t ConfirmKey = 0;
  std::string Alias;
  std::string AliasNinth;
  // The alias as the last saved form shows it, normalised: with Esc in the
  // field the file is "lamer" while the typed alias stays on the form.
  std::string AliasShown;
  // What this run saved: the alias and the 8.3 name it went under.
  std::vector<std::pair<std::string, std::string>> SavedFiles;
  std::string RoleExtension;
  std::string RealName, Country, Age, VoicePhone, DataPhone, Affils, HasBbs, BbsName, BbsNumber, NodeCount,
      HdStorage, BoardAffils;
  MaskList UploadMasks;
};

// One running program: the PC it runs on and everything that lives for the run.
struct Program {
  explicit Program(Machine& machine) : m(machine) {}
  Machine& m;
  AppState state;
  ScreenState screen;
  EditorState editor;
};

}  // namespace kolt
