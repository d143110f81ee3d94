// kolt-play: hear, check and share an HSC-tracker module without the
// application: play it on the audio device, render it to WAV or to the chip's
// register stream as VGM, or print what it holds.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace kolt::play {

struct Terminals {
  bool out = false;  // standard output: the live progress line
  bool err = false;  // standard error: the render progress bar
};

// The whole command: arguments without the program name. Returns the exit
// code: 0 done, 1 no audio device or a file not written, 2 bad arguments or
// not a module.
int RunKoltPlay(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                Terminals terminals);

}  // namespace kolt::play
