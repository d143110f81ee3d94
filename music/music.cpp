/*
 * Hands tune calls to the player MusicOf returns for the machine, keeping no state of its own.
 */
#include "music/music.h"

#include <string>

#include "platform/machine.h"
#include "player/music_driver.h"

namespace kolt {

void InitMusic(Machine& m) {
  Dos& dos = m.dos();
  // Words count from 1, so ArgCount() indexes the last; with none, Arg(0) would throw, hence the
  // count test first.
  if (dos.ArgCount() > 0 && dos.Arg(dos.ArgCount()) == "/#") {
    dos.WriteStandardOutput(std::string("- ") + kPlayerBanner + "\n");
  }
}

void PlayTune(Machine& m, const MusicTune& tune) { MusicOf(m).PlayTune(tune.data, tune.size); }
void PlayIntroTune(Machine& m) { PlayTune(m, IntroTune); }
void StopMusic(Machine& m) { MusicOf(m).StopMusic(); }
void FadeOutMusic(Machine& m) { MusicOf(m).FadeOutMusic(); }

}  // namespace kolt
