// The program's calls into the FM music player.
#pragma once

#include "screen/resources.h"

namespace kolt {

class Machine;

// Start-up of the player: with "/#" as the last command-line word it prints
// its banner line on standard output.
void InitMusic(Machine& m);
void PlayTune(Machine& m, const MusicTune& tune);
void PlayIntroTune(Machine& m);
void StopMusic(Machine& m);
void FadeOutMusic(Machine& m);

inline constexpr const char* kPlayerBanner = "KOLT FM player 1.0 - HSC-tracker modules on the OPL2";

}  // namespace kolt
