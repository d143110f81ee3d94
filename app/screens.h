// The screens of the application flow.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "platform/dos.h"

namespace kolt {

void ShowMenu(Program& p);
void DrawMenu(Program& p);
void RunMenu(Program& p);
void RunChoice(Program& p);
void FillApplication(Program& p);
void NormaliseAlias(AppState& s);
[[noreturn]] void ShowUpload(Program& p);
bool FileExists(Program& p, std::string_view Name);
void ListUploadFiles(Program& p);
void ScanRoleFiles(Program& p);
void ShowFoundFile(Program& p, std::string_view Name, uint16_t Attr);

// The candidate's application files (app/application_files.cpp).
// The 8.3 names an application may have: the name as DOS stores `given`,
// then its short names NAME~1.EXT to NAME~9.EXT.
std::vector<std::string> ApplicationNames(std::string_view given);
// The normalised alias the form on the screen shows.
std::string ShownAlias(Machine& m);
// The entry that holds the candidate's (`Alias`) application of that
// extension: under one of its names, and no other candidate's.
std::optional<Dos::DirEntry> FindApplication(Program& p, std::string_view extension);
// Saves the form under the candidate's own file of `RoleExtension`, or the
// first free name when the others hold other candidates' applications.
void SaveApplication(Program& p);
void ScrubFreeMemory(Program& p);
void ScrubStack(Program& p);

}  // namespace kolt
