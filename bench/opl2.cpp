// Real-time factor of the FM synthesiser: seconds of audio made per second of
// one core, with all nine channels playing notes retriggered on the player's
// tick, the way a tracker module drives the chip.
#include "platform/opl2.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

using namespace kolt;

namespace {

constexpr uint8_t kModOffset[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};

// Instruments of the usual sorts: FM and additive, with and without
// feedback, tremolo and vibrato, percussive and sustained envelopes.
struct Instrument {
  uint8_t mod20, car20, mod40, car40, mod60, car60, mod80, car80, modE0, carE0, c0;
};
constexpr Instrument kInstruments[9] = {
    {0x01, 0x01, 0x10, 0x00, 0xF2, 0xF3, 0x24, 0x26, 0, 0, 0x0A},  // plucked bass
    {0x21, 0x21, 0x1A, 0x00, 0x86, 0x74, 0x15, 0x17, 0, 0, 0x06},  // pad, sustained
    {0x61, 0x22, 0x20, 0x04, 0xC4, 0xB4, 0x42, 0x35, 1, 0, 0x0C},  // vibrato lead
    {0xA1, 0x21, 0x0F, 0x02, 0xD5, 0xA3, 0x33, 0x44, 0, 2, 0x01},  // tremolo organ, additive
    {0x12, 0x11, 0x2A, 0x00, 0xF8, 0xF6, 0x57, 0x38, 0, 0, 0x0E},  // bell
    {0x31, 0x34, 0x18, 0x03, 0xA7, 0x97, 0x26, 0x27, 3, 1, 0x04},  // brass
    {0x00, 0x01, 0x00, 0x00, 0xFA, 0xF8, 0x6A, 0x8B, 0, 0, 0x00},  // kick-like
    {0x35, 0x31, 0x22, 0x05, 0xF4, 0xF4, 0x13, 0x15, 2, 0, 0x08},  // strings
    {0x73, 0x72, 0x1D, 0x00, 0xB8, 0xA6, 0x2B, 0x4C, 0, 1, 0x03},  // marimba
};
constexpr uint16_t kScale[8] = {0x157, 0x16B, 0x181, 0x198, 0x1B0, 0x1CA, 0x1E5, 0x202};

void SetUp(Opl2& chip) {
  chip.WriteReg(0x01, 0x20);
  chip.WriteReg(0xBD, 0xC0);
  for (int ch = 0; ch < 9; ++ch) {
    const Instrument& in = kInstruments[ch];
    const uint8_t m = kModOffset[ch];
    const uint8_t c = static_cast<uint8_t>(m + 3);
    chip.WriteReg(static_cast<uint8_t>(0x20 + m), in.mod20);
    chip.WriteReg(static_cast<uint8_t>(0x20 + c), in.car20);
    chip.WriteReg(static_cast<uint8_t>(0x40 + m), in.mod40);
    chip.WriteReg(static_cast<uint8_t>(0x40 + c), in.car40);
    chip.WriteReg(static_cast<uint8_t>(0x60 + m), in.mod60);
    chip.WriteReg(static_cast<uint8_t>(0x60 + c), in.car60);
    chip.WriteReg(static_cast<uint8_t>(0x80 + m), in.mod80);
    chip.WriteReg(static_cast<uint8_t>(0x80 + c), in.car80);
    chip.WriteReg(static_cast<uint8_t>(0xE0 + m), in.modE0);
    chip.WriteReg(static_cast<uint8_t>(0xE0 + c), in.carE0);
    chip.WriteReg(static_cast<uint8_t>(0xC0 + ch), in.c0);
  }
}

// One tick of the tune: every channel takes a new note every few ticks,
// staggered, with a key-off (and so a release) in between.
void Tick(Opl2& chip, int tick) {
  for (int ch = 0; ch < 9; ++ch) {
    const int step = tick + ch;
    if (step % 6 == 0) {
      const uint16_t fnum = kScale[(step / 6 + ch * 3) % 8];
      const int block = 2 + ch % 4;
      chip.WriteReg(static_cast<uint8_t>(0xB0 + ch), 0);
      chip.WriteReg(static_cast<uint8_t>(0xA0 + ch), static_cast<uint8_t>(fnum & 0xFF));
      chip.WriteReg(static_cast<uint8_t>(0xB0 + ch), static_cast<uint8_t>(0x20 | block << 2 | fnum >> 8));
    } else if (step % 6 == 4 && ch % 3 != 1) {
      chip.WriteReg(static_cast<uint8_t>(0xB0 + ch), chip.Reg(static_cast<uint8_t>(0xB0 + ch)) & 0x1F);
    }
  }
}

}  // namespace

int main() {
  constexpr int kSeconds = 120;
  constexpr size_t kTickFrames = Opl2::kSampleRate * 10 / 182;  // 18.2 Hz
  constexpr size_t kTotalFrames = static_cast<size_t>(Opl2::kSampleRate) * kSeconds;
  Opl2 chip;
  SetUp(chip);
  std::vector<int16_t> buffer(kTickFrames);
  int64_t checksum = 0;
  const auto start = std::chrono::steady_clock::now();
  size_t done = 0;
  for (int tick = 0; done < kTotalFrames; ++tick) {
    Tick(chip, tick);
    chip.Generate(buffer.data(), kTickFrames);
    for (int16_t s : buffer) checksum += s < 0 ? -s : s;
    done += kTickFrames;
  }
  const double wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double audioSeconds = static_cast<double>(done) / Opl2::kSampleRate;
#ifdef NDEBUG
  const char* build = "";
#else
  const char* build = " [unoptimised build: configure with CMAKE_BUILD_TYPE=Release for real figures]";
#endif
  std::printf("opl2: %.0f s of 9-channel audio in %.3f s: real-time factor %.0fx (mean level %.0f)%s\n",
              audioSeconds, wallSeconds, audioSeconds / wallSeconds,
              static_cast<double>(checksum) / static_cast<double>(done), build);
  std::printf("FIGURE FM synthesiser, 9 channels|%.0f|x real time\n", audioSeconds / wallSeconds);
  return 0;
}
