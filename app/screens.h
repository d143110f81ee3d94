// The screens of the application flow.
#pragma once

#include <string>
#include <string_view>

#include "app/app_state.h"

namespace kolt {

// Comes first in each round: it sets the labels and MenuCount that DrawMenu and RunMenu read.
void ShowMenu(Program& p);
void DrawMenu(Program& p);
void RunMenu(Program& p);
void RunChoice(Program& p);
void FillApplication(Program& p);
void NormaliseAlias(AppState& s);
// Ends the program through DOS, so a caller's next statement is not reached.
[[noreturn]] void ShowUpload(Program& p);
bool FileExists(Program& p, std::string_view Name);
void ListUploadFiles(Program& p);
void ScanRoleFiles(Program& p);
void ShowFoundFile(Program& p, std::string_view Name, uint16_t Attr);
void ScrubFreeMemory(Program& p);
void ScrubStack(Program& p);

}  // namespace kolt
