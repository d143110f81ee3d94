#include "music/music.h"

#include <string>

#include "platform/machine.h"

namespace kolt {

void InitMusic(Machine& m) {
  Dos& dos = m.dos();
  if (dos.ArgCount() > 0 && dos.Arg(dos.ArgCount()) == "/#") {
    dos.WriteStandardOutput(std::string("- ") + kPlayerBanner + "\n");
  }
}

void PlayTune(Machine& m, const MusicTune& tune) { m.sound().PlayTune(tune.data, tune.size); }
void PlayIntroTune(Machine& m) { PlayTune(m, IntroTune); }
void StopMusic(Machine& m) { m.sound().StopMusic(); }
void FadeOutMusic(Machine& m) { m.sound().FadeOutMusic(); }

}  // namespace kolt
