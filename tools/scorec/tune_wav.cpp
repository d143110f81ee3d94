// kolt-tunewav: plays a tune through the modelled FM card and writes what it
// sounds like to a 16-bit mono WAV file at the chip's rate, so a musician can
// hear a score without starting the program.
//
//   kolt-tunewav SCORE|MODULE.hsc OUT.wav [--seconds N]
//
// Without --seconds it plays once through the order list and stops where the
// list loops back. It also reports the loudness (integrated, ITU-R BS.1770),
// the true peak, the DC left, clipped samples and the notes each channel
// played: the program's tunes sit at about -19 LUFS, within 1 dB of each
// other, with the true peak below -1 dBFS.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/sound_device.h"
#include "player/hsc_player.h"
#include "player/music_driver.h"
#include "tools/loudness/loudness.h"
#include "tools/scorec/score_compiler.h"

using namespace kolt;

namespace {

void PutLe(std::ofstream& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>(value >> (8 * i) & 0xFF));
}

bool WriteWav(const std::string& path, const std::vector<int16_t>& samples) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  PutLe(out, 36 + dataBytes, 4);
  out.write("WAVEfmt ", 8);
  PutLe(out, 16, 4);
  PutLe(out, 1, 2);  // PCM
  PutLe(out, 1, 2);  // mono
  PutLe(out, SoundDevice::kSampleRate, 4);
  PutLe(out, SoundDevice::kSampleRate * 2, 4);
  PutLe(out, 2, 2);
  PutLe(out, 16, 2);
  out.write("data", 4);
  PutLe(out, dataBytes, 4);
  for (int16_t s : samples) PutLe(out, static_cast<uint16_t>(s), 2);
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  std::string inPath, outPath;
  double seconds = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc)
      seconds = std::atof(argv[++i]);
    else if (inPath.empty())
      inPath = arg;
    else if (outPath.empty())
      outPath = arg;
    else
      inPath.clear();
  }
  if (inPath.empty() || outPath.empty()) {
    std::cerr << "usage: kolt-tunewav SCORE|MODULE.hsc OUT.wav [--seconds N]\n";
    return 2;
  }
  std::ifstream in(inPath, std::ios::binary);
  if (!in) {
    std::cerr << inPath << ": cannot read\n";
    return 1;
  }
  std::vector<uint8_t> module((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (inPath.size() < 4 || inPath.substr(inPath.size() - 4) != ".hsc") {
    scorec::Compiled compiled = scorec::CompileScore(std::string(module.begin(), module.end()), inPath);
    for (const std::string& e : compiled.errors) std::cerr << e << "\n";
    if (!compiled.errors.empty()) return 1;
    module = compiled.module;
  }

  SoundDevice sound;
  std::array<uint32_t, 9> notes{};
  std::array<uint32_t, 5> drums{};
  std::array<uint8_t, 256> regs{};
  sound.SetRegisterTap([&](uint8_t reg, uint8_t value, uint64_t) {
    if (reg >= 0xB0 && reg <= 0xB8 && (value & 0x20) && !(regs[reg] & 0x20)) ++notes[reg - 0xB0];
    if (reg == 0xBD && (value & 0x20)) {
      for (int d = 0; d < 5; ++d)
        if ((value & (0x10 >> d)) && !(regs[reg] & (0x10 >> d))) ++drums[d];
    }
    regs[reg] = value;
  });
  MusicOf(sound).PlayTune(module.data(), module.size());
  TickedSound ticked(sound);

  // Long tunes run a few minutes; ten minutes is a safe ceiling for one pass.
  const size_t limit = static_cast<size_t>((seconds > 0 ? seconds : 600) * SoundDevice::kSampleRate);
  std::vector<int16_t> samples;
  constexpr size_t kChunk = 1024;
  while (samples.size() < limit) {
    size_t at = samples.size();
    samples.resize(std::min(limit, at + kChunk));
    ticked.Render(samples.data() + at, samples.size() - at);
    if (seconds <= 0 && MusicOf(sound).WithPlayer([](HscPlayer& p) { return p.Loops() > 0 || !p.Playing(); }))
      break;
  }
  MusicOf(sound).StopMusic();

  int peak = 0;
  size_t clipped = 0;
  for (int16_t s : samples) {
    peak = std::max(peak, s < 0 ? -s : static_cast<int>(s));
    if (s == INT16_MAX || s == INT16_MIN) ++clipped;
  }
  const Loudness loud = MeasureLoudness(samples.data(), samples.size(), SoundDevice::kSampleRate);
  std::printf("%.1f s, peak %d (%.1f dBFS), %zu clipped samples\n",
              static_cast<double>(samples.size()) / SoundDevice::kSampleRate, peak,
              peak > 0 ? 20 * std::log10(peak / 32768.0) : -120.0, clipped);
  std::printf("loudness %.1f LUFS, true peak %.1f dBFS, DC %.4f of full scale\n", loud.integrated_lufs,
              loud.truePeak_dbfs, loud.dc);
  std::printf("notes per channel:");
  for (uint32_t n : notes) std::printf(" %u", n);
  std::printf("\ndrums bd sd tt cy hh: %u %u %u %u %u\n", drums[0], drums[1], drums[2], drums[3], drums[4]);
  if (!WriteWav(outPath, samples)) {
    std::cerr << outPath << ": cannot write\n";
    return 1;
  }
  return 0;
}
