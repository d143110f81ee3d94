// The FM synthesiser against the chip's documented behaviour, measured from
// its output: pitch, waveforms, envelope times from the application manual's
// rate tables, level scaling, feedback, connection, LFOs and rhythm voices.
#include "platform/opl2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace kolt {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kRate = Opl2::kSampleRate;
// The manual's tables are worked out for a 3.6 MHz master clock; the card
// runs at 3.579545 MHz (72 clocks a sample), so every time is that much longer.
constexpr double kManualClockScale = 3.6e6 / (Opl2::kSampleRate * 72.0);

// Register offsets of each channel's modulator; its carrier is 3 further.
constexpr uint8_t kModOffset[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};

struct OpRegs {
  uint8_t r20 = 0x20;  // sustained, multiple 0.5
  uint8_t r40 = 0x00;  // full level
  uint8_t r60 = 0xF0;  // instant attack, no decay
  uint8_t r80 = 0x00;
  uint8_t rE0 = 0x00;
};

// A modulator that never attacks leaves the carrier unmodulated.
constexpr OpRegs kSilentOp = {0x00, 0x3F, 0x00, 0x0F, 0x00};

void SetOp(Opl2& chip, uint8_t offset, const OpRegs& r) {
  chip.WriteReg(static_cast<uint8_t>(0x20 + offset), r.r20);
  chip.WriteReg(static_cast<uint8_t>(0x40 + offset), r.r40);
  chip.WriteReg(static_cast<uint8_t>(0x60 + offset), r.r60);
  chip.WriteReg(static_cast<uint8_t>(0x80 + offset), r.r80);
  chip.WriteReg(static_cast<uint8_t>(0xE0 + offset), r.rE0);
}

void SetChannel(Opl2& chip, int ch, const OpRegs& mod, const OpRegs& car, uint8_t c0 = 0) {
  SetOp(chip, kModOffset[ch], mod);
  SetOp(chip, static_cast<uint8_t>(kModOffset[ch] + 3), car);
  chip.WriteReg(static_cast<uint8_t>(0xC0 + ch), c0);
}

void KeyOn(Opl2& chip, int ch, int fnum, int block) {
  chip.WriteReg(static_cast<uint8_t>(0xA0 + ch), static_cast<uint8_t>(fnum & 0xFF));
  chip.WriteReg(static_cast<uint8_t>(0xB0 + ch),
                static_cast<uint8_t>(0x20 | (block << 2) | ((fnum >> 8) & 3)));
}

void KeyOff(Opl2& chip, int ch) {
  chip.WriteReg(static_cast<uint8_t>(0xB0 + ch), chip.Reg(static_cast<uint8_t>(0xB0 + ch)) & 0x1F);
}

std::vector<double> Render(Opl2& chip, size_t frames) {
  std::vector<int16_t> raw(frames);
  chip.Generate(raw.data(), frames);
  return {raw.begin(), raw.end()};
}

// Frequency from the rising zero crossings (interpolated) of a clean tone.
double MeasureHz(const std::vector<double>& x) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      const double t = static_cast<double>(i - 1) + (-x[i - 1]) / (x[i] - x[i - 1]);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return (crossings - 1) / (last - first) * kRate;
}

double Rms(const std::vector<double>& x, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += x[i] * x[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

double Db(double ratio) { return 20.0 * std::log10(ratio); }

// Amplitude of the component at `cycles` cycles per `period` samples over
// x[from, from + length); length a whole number of periods.
double Harmonic(const std::vector<double>& x, size_t from, size_t length, double period, double cycles) {
  std::complex<double> sum = 0;
  for (size_t i = 0; i < length; ++i) {
    sum += x[from + i] * std::polar(1.0, -2 * kPi * cycles * static_cast<double>(i) / period);
  }
  return 2.0 * std::abs(sum) / static_cast<double>(length);
}

// A tone whose phase index advances by exactly `step` a sample (step * 512 in
// the 19-bit phase), so the sine under each sample is known and the envelope
// can be read off nearly every sample. Keeps samples where |sine| >= 1/2.
struct LevelTrace {
  std::vector<size_t> at;
  std::vector<double> level;

  LevelTrace(const std::vector<double>& x, int step, size_t phaseStart = 0) {
    for (size_t i = 0; i < x.size(); ++i) {
      const double s = std::sin(2 * kPi * (static_cast<double>((phaseStart + i) * step % 1024) + 0.5) / 1024);
      if (std::abs(s) < 0.5) continue;
      at.push_back(i);
      level.push_back(std::abs(x[i]) / std::abs(s));
    }
  }
  // First sample from which the level is at or above (rising) or below
  // (falling) `threshold`.
  double FirstAbove(double threshold) const {
    for (size_t k = 0; k < at.size(); ++k) {
      if (level[k] >= threshold) return static_cast<double>(at[k]);
    }
    return -1;
  }
  double FirstBelow(double threshold) const {
    for (size_t k = 0; k < at.size(); ++k) {
      if (level[k] <= threshold) return static_cast<double>(at[k]);
    }
    return -1;
  }
};

// Notes with an exact phase step, by key scale number (block * 2 + F-number
// bit 9), all at multiple 8.
struct ExactNote {
  int fnum, block, step;
};
constexpr ExactNote kNoteByKeyScale[4] = {{256, 0, 2}, {512, 0, 4}, {256, 1, 4}, {512, 1, 8}};

TEST(Opl2Pitch, NoteFrequencyFollowsFnumBlockAndMultiple) {
  struct Case {
    int fnum, block, mult;
    double multiple;
  } const kCases[] = {
      {0x241, 4, 1, 1.0},   {0x16B, 4, 1, 1.0}, {0x200, 0, 1, 1.0},   {0x3FF, 7, 1, 1.0},
      {0x200, 3, 0, 0.5},   {0x181, 5, 2, 2.0}, {0x2AE, 2, 15, 15.0}, {0x1CA, 3, 11, 10.0},
      {0x120, 4, 13, 12.0}, {0x0A3, 6, 5, 5.0},
  };
  for (const Case& c : kCases) {
    Opl2 chip;
    SetChannel(chip, 0, kSilentOp, {static_cast<uint8_t>(0x20 | c.mult)});
    KeyOn(chip, 0, c.fnum, c.block);
    const double expected = c.fnum * kRate / std::pow(2.0, 20 - c.block) * c.multiple;
    const double hz = MeasureHz(Render(chip, Opl2::kSampleRate));
    EXPECT_NEAR(hz, expected, expected * 0.002)
        << "fnum " << c.fnum << " block " << c.block << " mult " << c.mult;
  }
}

TEST(Opl2Waveforms, FourShapesWhenEnabledOnlySineOtherwise) {
  using Shape = double (*)(double);
  struct Case {
    bool enable;
    uint8_t ws;
    Shape shape;
  } const kCases[] = {
      {true, 0, [](double a) { return std::sin(a); }},
      {true, 1, [](double a) { return std::max(0.0, std::sin(a)); }},
      {true, 2, [](double a) { return std::abs(std::sin(a)); }},
      {true, 3, [](double a) { return std::fmod(a, kPi) < kPi / 2 ? std::abs(std::sin(a)) : 0.0; }},
      {false, 2, [](double a) { return std::sin(a); }},
      {false, 3, [](double a) { return std::sin(a); }},
  };
  for (const Case& c : kCases) {
    Opl2 chip;
    chip.WriteReg(0x01, c.enable ? 0x20 : 0x00);
    // Additive: a silent modulator gives 0 or -1 (the chip's negative zero),
    // which would move an FM carrier's phase.
    SetChannel(chip, 0, kSilentOp, {0x21, 0x00, 0xF0, 0x00, c.ws}, 0x01);
    KeyOn(chip, 0, 512, 1);  // exactly 1024 samples a period, one phase step a sample
    const std::vector<double> x = Render(chip, 2048);
    const double peak = *std::max_element(x.begin(), x.end());
    ASSERT_GT(peak, 3000);
    for (size_t i = 1024; i < 2048; ++i) {
      const double want = peak * c.shape(2 * kPi * (static_cast<double>(i % 1024) + 0.5) / 1024);
      ASSERT_NEAR(x[i], want, 0.01 * peak + 2) << "ws " << int(c.ws) << " sample " << i;
    }
  }
}

enum class Phase { kAttack, kDecay, kRelease };

// Envelope time in ms: attack 0-100 %, decay and release 10-90 % (-0.9 dB
// to -20 dB), at the given rate register and key scale number with KSR on.
double EnvelopeMs(Phase phase, int rate, int keyScale, double expectMs, bool noteSelect) {
  const ExactNote note = kNoteByKeyScale[keyScale];
  Opl2 chip;
  chip.WriteReg(0x08, noteSelect ? 0x40 : 0x00);
  OpRegs car{0x38, 0x00, 0xF0, 0x00};  // EGT, KSR, multiple 8
  if (phase == Phase::kAttack) car.r60 = static_cast<uint8_t>(rate << 4);
  if (phase == Phase::kDecay) car = {0x38, 0x00, static_cast<uint8_t>(0xF0 | rate), 0xF0};
  if (phase == Phase::kRelease) car.r80 = static_cast<uint8_t>(rate);
  SetChannel(chip, 0, kSilentOp, car, 0x01);  // additive: nothing moves the carrier's phase
  KeyOn(chip, 0, note.fnum, note.block);
  size_t keyOffAt = 0;
  if (phase == Phase::kRelease) {
    keyOffAt = 1000;
    Render(chip, keyOffAt);
    KeyOff(chip, 0);
  }
  // Decay and release start from full level: leave room for the first 0.9 dB.
  const auto frames = static_cast<size_t>(expectMs * 1.3 * kRate / 1000) + 5000;
  const LevelTrace trace(Render(chip, frames), note.step, keyOffAt);
  const double full = 4084.0;
  if (phase == Phase::kAttack) {
    const double settled = *std::max_element(trace.level.begin(), trace.level.end());
    EXPECT_NEAR(settled, full, full * 0.01);
    return trace.FirstAbove(settled * std::pow(10.0, -0.09 / 20)) * 1000 / kRate;
  }
  const double t90 = trace.FirstBelow(full * 0.9);
  const double t10 = trace.FirstBelow(full * 0.1);
  return (t10 - t90) * 1000 / kRate;
}

TEST(Opl2Envelope, TimesFollowTheRateTable) {
  // Application manual: attack 0-100 % and decay 10-90 % by rate register
  // and key scale number; release runs on the decay table.
  struct Case {
    Phase phase;
    int rate, keyScale;
    double manualMs;
    bool noteSelect = false;  // NTS: key scale from F-number bit 8, not 9
  } const kCases[] = {
      {Phase::kAttack, 1, 0, 2826.24}, {Phase::kAttack, 2, 0, 1413.12},  {Phase::kAttack, 3, 0, 706.56},
      {Phase::kAttack, 5, 0, 176.64},  {Phase::kAttack, 7, 0, 44.16},    {Phase::kAttack, 2, 1, 1130.50},
      {Phase::kAttack, 3, 2, 471.04},  {Phase::kAttack, 4, 3, 201.87},   {Phase::kDecay, 1, 0, 8212.48},
      {Phase::kDecay, 2, 0, 4106.24},  {Phase::kDecay, 4, 0, 1026.56},   {Phase::kDecay, 6, 0, 256.64},
      {Phase::kDecay, 8, 0, 64.16},    {Phase::kDecay, 3, 1, 1642.50},   {Phase::kDecay, 4, 2, 684.37},
      {Phase::kDecay, 5, 3, 293.30},   {Phase::kRelease, 2, 0, 4106.24}, {Phase::kRelease, 5, 0, 513.28},
      {Phase::kRelease, 7, 2, 85.55},  {Phase::kRelease, 9, 3, 18.33},   {Phase::kDecay, 4, 0, 821.25, true},
  };
  for (const Case& c : kCases) {
    const double want = c.manualMs * kManualClockScale;
    const double got = EnvelopeMs(c.phase, c.rate, c.keyScale, want, c.noteSelect);
    EXPECT_NEAR(got, want, want * 0.03) << "phase " << int(c.phase) << " rate " << c.rate << " key scale "
                                        << c.keyScale << " nts " << c.noteSelect;
  }
}

TEST(Opl2Envelope, RatesSixtyToSixtyThreeDecayAndReleaseAlike) {
  // Rate register 15 with key scale offsets 0-3 gives rates 60-63, and the
  // manual's rate-15 row is one time for all of them: the level falls four
  // 0.1875 dB steps a sample, 10-90 % (19.1 dB) in 25.4 samples. A slow tone
  // near its crest while the level falls lets every sample be read.
  const double want = (20.0 + 20.0 * std::log10(0.9)) / (4 * 0.1875);
  struct Note {
    int fnum, block;
  } const kNotes[4] = {{511, 0}, {1023, 0}, {511, 1}, {1023, 1}};  // key scale 0-3
  for (Phase phase : {Phase::kDecay, Phase::kRelease}) {
    for (int keyScale = 0; keyScale < 4; ++keyScale) {
      const Note n = kNotes[keyScale];
      const uint32_t inc = static_cast<uint32_t>(n.fnum << n.block) >> 1;  // multiple 1
      const size_t start = 150 * 512 / inc;                                // index 150
      Opl2 chip;
      // Sustained, KSR, multiple 1; decay waits at rate 0 until it is set.
      SetChannel(chip, 0, kSilentOp,
                 {0x31, 0x00, 0xF0, static_cast<uint8_t>(phase == Phase::kDecay ? 0xF0 : 0x0F)});
      KeyOn(chip, 0, n.fnum, n.block);
      Render(chip, start);
      if (phase == Phase::kDecay) chip.WriteReg(0x63, 0xFF);
      if (phase == Phase::kRelease) KeyOff(chip, 0);
      const std::vector<double> x = Render(chip, 200);
      const double full = 4084.0;
      double t90 = -1, t10 = -1;
      for (size_t i = 0; i < x.size() && t10 < 0; ++i) {
        const uint32_t index = (static_cast<uint32_t>(start + i) * inc >> 9) & 1023;
        const double level = std::abs(x[i]) / std::sin(2 * kPi * (index + 0.5) / 1024);
        if (t90 < 0 && level < 0.9 * full) t90 = static_cast<double>(i);
        if (level < 0.1 * full) t10 = static_cast<double>(i);
      }
      EXPECT_NEAR(t10 - t90, want, 2) << "phase " << int(phase) << " rate " << 60 + keyScale;
    }
  }
}

TEST(Opl2Envelope, DecayStopsAtSustainLevelOnlyWhenSustained) {
  // SL steps are 3 dB, SL 15 is 93 dB. Without EGT the level goes on falling
  // at the release rate once the decay ends.
  struct Case {
    int sl;
    bool egt;
    double heldDb;  // level 0.5 s after key-on; below -90 means silent
  } const kCases[] = {{1, true, -3}, {4, true, -12}, {9, true, -27}, {15, true, -100}, {4, false, -100}};
  auto level = [](uint8_t r20, uint8_t r60, uint8_t r80) {
    Opl2 chip;
    SetChannel(chip, 0, kSilentOp, {r20, 0x00, r60, r80});
    KeyOn(chip, 0, 512, 1);
    const std::vector<double> x = Render(chip, Opl2::kSampleRate / 2 + 4096);
    return Rms(x, Opl2::kSampleRate / 2, x.size());
  };
  for (const Case& c : kCases) {
    const uint8_t r20 = static_cast<uint8_t>((c.egt ? 0x20 : 0x00) | 0x08);
    const uint8_t r80 = static_cast<uint8_t>(c.sl << 4 | 0x0A);
    const double full = level(0x28, 0xF0, 0x00);
    const double held = level(r20, 0xFA, r80);
    if (c.heldDb < -90) {
      EXPECT_EQ(held, 0) << "sl " << c.sl;
    } else {
      EXPECT_NEAR(Db(held / full), c.heldDb, 0.3) << "sl " << c.sl;
    }
  }
}

TEST(Opl2Level, TotalLevelAndKeyScaleLevelAttenuate) {
  // KSL bits: 1 = 3 dB/octave, 2 = 1.5 dB/octave, 3 = 6 dB/octave. At 3
  // dB/octave the manual's table gives 0, 9, 12, 13.875 ... 21 dB by the top
  // four F-number bits in block 7, 3 dB less for each block below.
  struct Case {
    int ksl, tl, fnum, block;
    double dB;
  } const kCases[] = {
      {0, 1, 0x200, 4, 0.75}, {0, 16, 0x200, 4, 12.0}, {0, 63, 0x200, 4, 47.25}, {1, 0, 0x3FF, 7, 21.0},
      {2, 0, 0x3FF, 7, 10.5}, {3, 0, 0x3FF, 7, 42.0},  {1, 0, 0x200, 4, 9.0},    {3, 0, 0x200, 4, 18.0},
      {1, 0, 0x100, 2, 0.0},  {3, 0, 0x2C0, 5, 27.0},  {1, 0, 0x3FF, 0, 0.0},    {2, 0, 0x180, 6, 6.9375},
      {1, 0, 0x040, 7, 9.0},  {3, 8, 0x200, 4, 24.0},
  };
  for (const Case& c : kCases) {
    auto level = [&](int ksl, int tl) {
      Opl2 chip;
      SetChannel(chip, 0, kSilentOp, {0x21, static_cast<uint8_t>(ksl << 6 | tl)});
      KeyOn(chip, 0, c.fnum, c.block);
      const std::vector<double> x = Render(chip, 16384);
      return Rms(x, 0, x.size());
    };
    // The exponent stage truncates, so quiet levels come out a little lower.
    EXPECT_NEAR(Db(level(0, 0) / level(c.ksl, c.tl)), c.dB, 0.1 + 0.01 * c.dB)
        << "ksl " << c.ksl << " tl " << c.tl << " fnum " << c.fnum << " block " << c.block;
  }
}

TEST(Opl2Connection, AdditiveSumsBothOperatorsFmModulatesTheCarrier) {
  // Modulator at multiple 1, carrier at multiple 2, both full level; a
  // 1024-sample fundamental.
  auto render = [](uint8_t c0, const OpRegs& mod) {
    Opl2 chip;
    SetChannel(chip, 0, mod, {0x22}, c0);
    KeyOn(chip, 0, 512, 1);
    return Render(chip, 9 * 1024);
  };
  const OpRegs loudMod{0x21};
  const std::vector<double> additive = render(0x01, loudMod);
  const std::vector<double> fm = render(0x00, loudMod);
  const std::vector<double> plain = render(0x00, kSilentOp);
  auto h = [](const std::vector<double>& x, int k) { return Harmonic(x, 1024, 8192, 1024, k); };
  // Additive: the two sines at equal level and nothing else.
  EXPECT_NEAR(h(additive, 1), h(additive, 2), h(additive, 1) * 0.01);
  for (int k = 3; k <= 8; ++k) EXPECT_LT(h(additive, k), h(additive, 1) * 0.01) << k;
  // A silent modulator leaves a pure carrier.
  EXPECT_LT(h(plain, 1), h(plain, 2) * 0.01);
  EXPECT_LT(h(plain, 3), h(plain, 2) * 0.01);
  // FM: sidebands at the modulator's spacing around the carrier.
  double sidebands = 0;
  for (int k : {1, 3, 4, 5}) sidebands += h(fm, k);
  EXPECT_GT(sidebands, h(fm, 2));
}

TEST(Opl2Feedback, ModulatorFeedbackDepthDoublesPerStep) {
  // Feedback 1-7 phase-modulates the modulator by pi/16 ... 4 pi; for small
  // depths beta the second harmonic stands at beta/2 of the fundamental.
  auto secondHarmonic = [](int fb) {
    Opl2 chip;
    SetChannel(chip, 0, {0x21}, kSilentOp, static_cast<uint8_t>(fb << 1 | 1));
    KeyOn(chip, 0, 512, 1);
    const std::vector<double> x = Render(chip, 9 * 1024);
    return Harmonic(x, 1024, 8192, 1024, 2) / Harmonic(x, 1024, 8192, 1024, 1);
  };
  EXPECT_LT(secondHarmonic(0), 0.002);
  for (int fb = 1; fb <= 2; ++fb) {
    const double beta = kPi / 16 * std::pow(2.0, fb - 1);
    EXPECT_NEAR(secondHarmonic(fb), beta / 2, beta / 2 * 0.1) << "feedback " << fb;
  }
  // Deeper feedback keeps adding overtones on the way to noise.
  double previous = secondHarmonic(2);
  for (int fb = 3; fb <= 5; ++fb) {
    const double now = secondHarmonic(fb);
    EXPECT_GT(now, previous) << "feedback " << fb;
    previous = now;
  }
}

// The operator's data path as the chip's description gives it: a log-sine
// quarter-wave ROM, an exponent ROM with the shift, and a negative half made
// by inverting the bits. At full level, phase index `index`.
int DocumentedOperator(int index, bool onesComplement) {
  const int quarter = (index >> 8) & 3;
  const int j = index & 0xFF;
  auto logSin = [](int i) { return std::lround(-std::log2(std::sin((i + 0.5) * kPi / 512)) * 256); };
  const long t = (quarter & 1) != 0 ? logSin(255 - j) : logSin(j);
  const long expRom = std::lround((std::exp2(static_cast<double>((t & 0xFF) ^ 0xFF) / 256) - 1) * 1024);
  const int v = static_cast<int>(((expRom | 0x400) << 1) >> (t >> 8));
  if (quarter < 2) return v;
  return onesComplement ? ~v : -v;
}

// Samples of a full-level modulator with feedback `fb`, heard alone, as the
// chip's data path makes them: the phase index moves by `step` / 512 a sample
// and feedback adds the last two outputs shifted right by 9 - fb. The
// envelope reaches the output a sample late, so the key-on's own sample is
// heard at the level before it (silent) and feeds 0 into the history.
std::vector<int> DocumentedFeedbackVoice(int fb, uint32_t step, int frames, bool onesComplement,
                                         bool heardAtKeyOn) {
  std::vector<int> out;
  int o1 = 0, o2 = 0;
  for (int n = 0; n < frames; ++n) {
    const uint32_t phase = static_cast<uint32_t>(n) * step >> 9;
    const int index = static_cast<int>((phase + static_cast<uint32_t>((o1 + o2) >> (9 - fb))) & 1023);
    const int o = n == 0 && !heardAtKeyOn ? 0 : DocumentedOperator(index, onesComplement);
    o2 = o1;
    o1 = o;
    out.push_back(o);
  }
  return out;
}

TEST(Opl2Feedback, DeepFeedbackFollowsTheChipsDataPath) {
  // Feedback 1-7 (pi/16 ... 4 pi) on a modulator heard alone (additive,
  // silent carrier), from key-on. From feedback 5 on the loop is so sensitive
  // that what the key-on's first sample feeds back decides the waveform for
  // hundreds of samples, at some pitches for good.
  struct Case {
    int fb, fnum, block;
    uint8_t r20;    // sustained, the multiple in the low bits
    uint32_t step;  // phase step a sample, 1/512 index units
  } const kCases[] = {
      {1, 512, 1, 0x21, 512},   {3, 512, 1, 0x21, 512},     {5, 512, 1, 0x21, 512},
      {6, 512, 1, 0x21, 512},   {7, 512, 1, 0x21, 512},     {6, 345, 4, 0x21, 2760},
      {7, 345, 4, 0x21, 2760},  {6, 1023, 7, 0x24, 261888}, {7, 1023, 7, 0x24, 261888},
      {6, 580, 4, 0x2F, 69600}, {6, 400, 3, 0x20, 800},
  };
  constexpr int kFrames = 4096;
  for (const Case& c : kCases) {
    Opl2 chip;
    // The silent carrier on the half sine, which has no negative zero to add.
    chip.WriteReg(0x01, 0x20);
    OpRegs silent = kSilentOp;
    silent.rE0 = 1;
    SetChannel(chip, 0, {c.r20}, silent, static_cast<uint8_t>(c.fb << 1 | 1));
    KeyOn(chip, 0, c.fnum, c.block);
    const std::vector<double> x = Render(chip, kFrames);
    auto mismatches = [&](bool onesComplement, bool heardAtKeyOn) {
      const std::vector<int> want =
          DocumentedFeedbackVoice(c.fb, c.step, kFrames, onesComplement, heardAtKeyOn);
      int count = 0;
      for (size_t n = 0; n < want.size(); ++n) count += x[n] != want[n];
      return count;
    };
    EXPECT_EQ(mismatches(true, false), 0) << "feedback " << c.fb << " fnum " << c.fnum;
    if (c.fb >= 6) {
      EXPECT_GT(mismatches(false, false), 100) << "feedback " << c.fb << ": plain negation is another sound";
      EXPECT_GT(mismatches(true, true), 20)
          << "feedback " << c.fb << ": a full first sample is another sound";
    }
  }
}

// Level in dB of consecutive 256-sample windows of a 128-sample-period tone.
std::vector<double> WindowLevels(const std::vector<double>& x) {
  std::vector<double> db;
  for (size_t i = 0; i + 256 <= x.size(); i += 256) db.push_back(Db(Rms(x, i, i + 256)));
  return db;
}

// Frequency (Hz) of the strongest slow modulation of a per-window trace.
double ModulationHz(const std::vector<double>& trace, double windowSamples) {
  double mean = 0;
  for (double v : trace) mean += v;
  mean /= static_cast<double>(trace.size());
  double best = 0, bestHz = 0;
  for (double hz = 1.0; hz <= 12.0; hz += 0.01) {
    std::complex<double> sum = 0;
    for (size_t k = 0; k < trace.size(); ++k) {
      sum +=
          (trace[k] - mean) * std::polar(1.0, -2 * kPi * hz * static_cast<double>(k) * windowSamples / kRate);
    }
    if (std::abs(sum) > best) {
      best = std::abs(sum);
      bestHz = hz;
    }
  }
  return bestHz;
}

TEST(Opl2Lfo, TremoloDepthAndRate) {
  // AM: 4.8 dB (deep, BD bit 7) or 1 dB at about 3.7 Hz.
  struct Case {
    uint8_t bd;
    double depthDb;
  } const kCases[] = {{0x80, 4.875}, {0x00, 1.125}};
  for (const Case& c : kCases) {
    Opl2 chip;
    chip.WriteReg(0xBD, c.bd);
    SetChannel(chip, 0, kSilentOp, {0xA8});
    KeyOn(chip, 0, 512, 1);  // multiple 8: 128 samples a period
    const std::vector<double> db = WindowLevels(Render(chip, 2 * Opl2::kSampleRate));
    const auto [lo, hi] = std::minmax_element(db.begin(), db.end());
    EXPECT_NEAR(*hi - *lo, c.depthDb, 0.3) << int(c.bd);
    EXPECT_NEAR(ModulationHz(db, 256), 3.7, 0.1) << int(c.bd);
  }
}

TEST(Opl2Lfo, VibratoDepthAndRate) {
  // VIB: about 14 cents (deep, BD bit 6) or 7 cents at about 6.1 Hz.
  struct Case {
    uint8_t bd;
    double minCents, maxCents;
  } const kCases[] = {{0x40, 10, 15}, {0x00, 5, 7.5}};
  for (const Case& c : kCases) {
    Opl2 chip;
    chip.WriteReg(0xBD, c.bd);
    SetChannel(chip, 0, kSilentOp, {0x68});  // VIB, multiple 8
    KeyOn(chip, 0, 0x3FF, 3);
    const std::vector<double> x = Render(chip, 2 * Opl2::kSampleRate);
    const double centre = MeasureHz(x);
    std::vector<double> cents;
    for (size_t i = 0; i + 512 <= x.size(); i += 512) {
      const std::vector<double> part(x.begin() + static_cast<long>(i),
                                     x.begin() + static_cast<long>(i + 512));
      cents.push_back(1200 * std::log2(MeasureHz(part) / centre));
    }
    const auto [lo, hi] = std::minmax_element(cents.begin(), cents.end());
    EXPECT_GE(*hi, c.minCents) << int(c.bd);
    EXPECT_LE(*hi, c.maxCents) << int(c.bd);
    EXPECT_LE(*lo, -c.minCents) << int(c.bd);
    EXPECT_GE(*lo, -c.maxCents) << int(c.bd);
    EXPECT_NEAR(ModulationHz(cents, 512), 6.07, 0.15) << int(c.bd);
  }
}

// Channels 6-8 set up for rhythm: every operator sustained at full level on
// a 2048-sample period, key off.
Opl2 RhythmChip() {
  Opl2 chip;
  const OpRegs op{0x21};
  for (int ch = 6; ch <= 8; ++ch) {
    SetChannel(chip, ch, op, op);
    chip.WriteReg(static_cast<uint8_t>(0xA0 + ch), 0x00);
    chip.WriteReg(static_cast<uint8_t>(0xB0 + ch), 0x05);  // F-number 100h, block 1
  }
  return chip;
}

TEST(Opl2Rhythm, EachOfTheFiveVoicesSoundsOnItsOwnBit) {
  struct Case {
    const char* name;
    uint8_t bit;
    bool noisy;
  } const kCases[] = {{"bass drum", 0x10, false},
                      {"snare drum", 0x08, true},
                      {"tom-tom", 0x04, false},
                      {"top cymbal", 0x02, false},
                      {"hi-hat", 0x01, true}};
  constexpr size_t kPeriod = 2048;
  std::vector<std::vector<double>> voices;
  for (const Case& c : kCases) {
    Opl2 quiet = RhythmChip();
    quiet.WriteReg(0xBD, c.bit);  // rhythm mode off: the bit keys nothing
    EXPECT_EQ(Rms(Render(quiet, 8192), 0, 8192), 0) << c.name;

    Opl2 chip = RhythmChip();
    chip.WriteReg(0xBD, static_cast<uint8_t>(0x20 | c.bit));
    const std::vector<double> x = Render(chip, 4 * kPeriod);
    EXPECT_GT(Rms(x, 0, x.size()), 1000) << c.name;
    // The tonal voices repeat with their phase generators; the noise in
    // snare drum and hi-hat does not.
    double change = 0;
    for (size_t i = kPeriod; i < 3 * kPeriod; ++i) change += std::abs(x[i + kPeriod] - x[i]);
    change /= 2 * kPeriod;
    if (c.noisy) {
      EXPECT_GT(change, 500) << c.name;
    } else {
      EXPECT_EQ(change, 0) << c.name;
    }
    voices.push_back(x);
  }
  for (size_t a = 0; a < voices.size(); ++a) {
    for (size_t b = a + 1; b < voices.size(); ++b) {
      double diff = 0;
      for (size_t i = 0; i < voices[a].size(); ++i) diff += std::abs(voices[a][i] - voices[b][i]);
      EXPECT_GT(diff / static_cast<double>(voices[a].size()), 300)
          << kCases[a].name << " vs " << kCases[b].name;
    }
  }
}

TEST(Opl2Rhythm, BassDrumIsChannelSixAtTwiceTheLevel) {
  Opl2 melodic = RhythmChip();
  melodic.WriteReg(0xB6, 0x25);
  Opl2 rhythm = RhythmChip();
  rhythm.WriteReg(0xBD, 0x30);
  const std::vector<double> a = Render(melodic, 8192);
  const std::vector<double> b = Render(rhythm, 8192);
  // Give or take the silent drums' negative zeros (-1 each, doubled).
  for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(b[i], 2 * a[i], 9.0) << i;
}

TEST(Opl2Chip, StatusRegistersAndReset) {
  Opl2 chip;
  EXPECT_EQ(chip.ReadStatus(), 0x06);
  // Starting a timer changes nothing: the card never reports one expired.
  chip.WriteReg(0x02, 0xFF);
  chip.WriteReg(0x04, 0x21);
  Render(chip, 1000);
  EXPECT_EQ(chip.ReadStatus(), 0x06);

  for (int reg = 0x20; reg <= 0xF5; ++reg)
    chip.WriteReg(static_cast<uint8_t>(reg), static_cast<uint8_t>(reg ^ 0x5A));
  for (int reg = 0x20; reg <= 0xF5; ++reg) ASSERT_EQ(chip.Reg(static_cast<uint8_t>(reg)), reg ^ 0x5A) << reg;

  Opl2 playing;
  SetChannel(playing, 0, kSilentOp, {0x21});
  KeyOn(playing, 0, 0x200, 4);
  EXPECT_GT(Rms(Render(playing, 4096), 0, 4096), 1000);
  playing.Reset();
  EXPECT_EQ(playing.Reg(0xB0), 0);
  EXPECT_EQ(Rms(Render(playing, 4096), 0, 4096), 0);
}

TEST(Opl2Chip, KeyOffReleasesToSilenceAndKeyOnRestarts) {
  Opl2 chip;
  SetChannel(chip, 0, kSilentOp, {0x21, 0x00, 0xF0, 0x08});  // release rate 8
  KeyOn(chip, 0, 0x200, 4);
  const std::vector<double> held = Render(chip, 4096);
  KeyOff(chip, 0);
  const std::vector<double> released = Render(chip, 20000);
  EXPECT_GT(Rms(released, 0, 512), Rms(held, 0, 4096) * 0.3);
  EXPECT_EQ(Rms(released, 15000, 20000), 0);
  KeyOn(chip, 0, 0x200, 4);
  const std::vector<double> again = Render(chip, 4096);
  for (size_t i = 0; i < again.size(); ++i) ASSERT_EQ(again[i], held[i]) << i;
}

TEST(Opl2Chip, ChannelsAddUpAndClipAtSixteenBitsAsTheDacDoes) {
  // Each channel's full level is 4084: seven fit, nine reach the rails.
  for (int channels : {7, 9}) {
    Opl2 chip;
    for (int ch = 0; ch < channels; ++ch) {
      SetChannel(chip, ch, kSilentOp, {0x21}, 0x01);
      KeyOn(chip, ch, 0x200, 4);
    }
    const std::vector<double> x = Render(chip, 8192);
    const double peak = *std::max_element(x.begin(), x.end());
    const double trough = *std::min_element(x.begin(), x.end());
    if (channels == 7) {
      EXPECT_NEAR(peak, 7 * 4084, 7 * 4);
      EXPECT_NEAR(trough, -7 * 4085, 7 * 4 + 9);
    } else {
      EXPECT_EQ(peak, 32767);
      EXPECT_EQ(trough, -32768);
    }
  }
}

// Runs of register writes and the samples a cycle-exact model of the chip
// gives for them: key-on timing, the first steps of a release, a rate-63
// attack, feedback 7 and a note struck again right after its key-off, each
// checked sample for sample, rendered in pieces that end at the writes.
struct ReferenceWrite {
  int at;
  uint8_t reg, value;
};
struct ReferenceRun {
  const char* name;
  std::vector<ReferenceWrite> writes;
  size_t from;
  std::vector<int> samples;
};
const ReferenceRun kReferenceRuns[] = {
#include "opl2/reference_runs.inc"
};

TEST(Opl2Reference, RunsMatchACycleExactModelSampleForSample) {
  for (const ReferenceRun& run : kReferenceRuns) {
    SCOPED_TRACE(run.name);
    Opl2 chip;
    std::vector<int16_t> out;
    const size_t total = run.from + run.samples.size();
    size_t next = 0;
    while (out.size() < total) {
      while (next < run.writes.size() && static_cast<size_t>(run.writes[next].at) == out.size()) {
        chip.WriteReg(run.writes[next].reg, run.writes[next].value);
        ++next;
      }
      const size_t until = next < run.writes.size() ? static_cast<size_t>(run.writes[next].at) : total;
      const size_t at = out.size();
      out.resize(until);
      chip.Generate(out.data() + at, until - at);
    }
    int mismatches = 0;
    for (size_t i = 0; i < run.samples.size(); ++i) {
      if (out[run.from + i] == run.samples[i]) continue;
      if (mismatches++ == 0) {
        ADD_FAILURE() << "first difference at sample " << run.from + i << ": " << out[run.from + i]
                      << " where the chip gives " << run.samples[i];
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

}  // namespace

}  // namespace kolt
