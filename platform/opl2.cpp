#include "platform/opl2.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace kolt {

namespace {

constexpr int kChunkFrames = 256;
// Channels rendered side by side in one pass (see RenderLanes).
constexpr int kLanesAPass = 4;
// One operator through one chunk: waveform index before modulation and
// total attenuation, sample by sample.
struct OperatorStream {
  uint16_t index[kChunkFrames];
  uint16_t att[kChunkFrames + 8];  // room for FillAttenuation's overrun
};

constexpr int32_t kEnvMax = 511;
// Total log attenuation (log-sine plus envelope << 3) from which the
// exponent stage shifts everything out: the operator outputs exact zero.
constexpr int32_t kSilentLog = 12 * 256;
// Log value in the waveform tables for the parts a waveform leaves at zero.
constexpr uint16_t kZeroLog = 0x0FFF;
// Waveform entries carry the sign here: the negative half of the output
// table starts at this index.
constexpr uint16_t kNegative = 0x2000;

// Register offsets 00h-15h within the operator banks to operator slot
// numbers 0-17; -1 for the holes.
constexpr int kSlotOfOffset[32] = {0,  1,  2,  3,  4,  5,  -1, -1, 6,  7,  8,  9,  10, 11, -1, -1,
                                   12, 13, 14, 15, 16, 17, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

constexpr int ChannelOfSlot(int slot) { return (slot / 6) * 3 + slot % 3; }
constexpr int ModulatorSlot(int ch) { return (ch / 3) * 6 + ch % 3; }
constexpr int CarrierSlot(int ch) { return ModulatorSlot(ch) + 3; }

// MULT 0-15 as multiples of one half.
constexpr uint8_t kMult2[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};

// Key scale level at 3 dB/octave for block 7 by the top four F-number bits,
// in 0.375 dB: 0, 9, 12, 13.875 ... 21 dB. Each lower block takes 3 dB off.
constexpr uint8_t kKslBase[16] = {0, 24, 32, 37, 40, 43, 45, 47, 48, 50, 51, 52, 53, 54, 55, 56};
// KSL bits 7-6 of 40h-55h: 00 off, 01 3 dB/oct, 10 1.5 dB/oct, 11 6 dB/oct.
constexpr uint8_t kKslShift[4] = {8, 1, 2, 0};

// An envelope rate's two low bits pick how many of every eight steps move
// the level: 4, 5, 6 or 7 of 8.
constexpr uint8_t kStepPattern[4][8] = {
    {0, 1, 0, 1, 0, 1, 0, 1}, {0, 1, 0, 1, 1, 1, 0, 1}, {0, 1, 1, 1, 0, 1, 1, 1}, {0, 1, 1, 1, 1, 1, 1, 1}};

// Tremolo: a 210-step triangle (0 ... 105 ... 1), one step every 64 samples,
// about 3.7 Hz. Its top is 26 envelope units (4.875 dB) deep, 6 (1.1 dB)
// shallow.
int32_t TremoloAt(uint64_t counter, bool deep) {
  const int pos = static_cast<int>((counter >> 6) % 210);
  const int tri = pos < 105 ? pos : 210 - pos;
  return tri >> (deep ? 2 : 4);
}

// Vibrato: eight positions of 1024 samples (about 6.1 Hz), moving the
// F-number by up to its top three bits (about 14 cents), or half that.
int VibratoOffset(int fnum, uint64_t counter, bool deep) {
  const int pos = static_cast<int>((counter >> 10) & 7);
  int range = (fnum >> 7) & 7;
  if (!deep) range >>= 1;
  int offset = (pos & 3) == 2 ? range : ((pos & 1) != 0 ? range >> 1 : 0);
  return pos >= 4 ? -offset : offset;
}

uint32_t PhaseIncrement(int fnum, int block, int mult2) {
  return ((static_cast<uint32_t>(fnum << block) >> 1) * static_cast<uint32_t>(mult2)) >> 1;
}

}  // namespace

// The chip's two ROMs folded for speed: a log-sine quarter wave unfolded into
// the four waveforms, and the exponent table with its shift applied for every
// total attenuation an operator can reach, once positive and once negative,
// so that an operator's output is two look-ups and an add.
struct Opl2::Tables {
  uint16_t waves[4 * 1024];
  int16_t exp[2 * 8192];

  Tables() {
    uint16_t logSin[256];
    for (int i = 0; i < 256; ++i) {
      const double s = std::sin((i + 0.5) * std::numbers::pi / 512.0);
      logSin[i] = static_cast<uint16_t>(std::lround(-std::log2(s) * 256.0));
    }
    uint16_t expRom[256];
    for (int i = 0; i < 256; ++i) {
      expRom[i] = static_cast<uint16_t>(std::lround((std::exp2(i / 256.0) - 1.0) * 1024.0));
    }
    for (int t = 0; t < 8192; ++t) {
      const int shift = t >> 8;
      const int mantissa = (expRom[(t & 0xFF) ^ 0xFF] | 0x400) << 1;
      exp[t] = static_cast<int16_t>(shift >= 16 ? 0 : mantissa >> shift);
      // The chip negates by inverting the bits: a negative half is one below
      // the positive one, which high feedback feels in its harmonics. A
      // silent operator stays exactly 0, so silence is silence.
      exp[kNegative + t] = static_cast<int16_t>(~exp[t]);
    }
    for (int i = 0; i < 1024; ++i) {
      const int quarter = i >> 8;
      const int j = i & 0xFF;
      const uint16_t rising = logSin[j];
      const uint16_t falling = logSin[255 - j];
      const uint16_t sine = (quarter & 1) != 0 ? falling : rising;
      const uint16_t sign = quarter >= 2 ? kNegative : 0;
      waves[i] = sine | sign;                                    // sine
      waves[1024 + i] = quarter >= 2 ? kZeroLog : sine;          // half sine
      waves[2048 + i] = sine;                                    // absolute sine
      waves[3072 + i] = (quarter & 1) != 0 ? kZeroLog : rising;  // pulse sine
    }
  }
};

Opl2::Opl2() {
  static const Tables tables;
  exp_ = tables.exp;
  waves_ = tables.waves;
  Reset();
}

void Opl2::Reset() {
  std::memset(regs_, 0, sizeof(regs_));
  deferred_.clear();
  writeAt_ = 0;
  for (Operator& op : ops_) {
    op = Operator{};
    op.wave = waves_;
  }
  for (Channel& chan : channels_) chan = Channel{};
  counter_ = 0;
  noise_ = 1;
  waveSelectEnable_ = false;
  noteSelect_ = false;
  rhythm_ = false;
  amDeep_ = false;
  vibDeep_ = false;
  for (int ch = 0; ch < 9; ++ch) UpdateChannelFreq(ch);
}

uint8_t Opl2::ReadStatus() const { return 0x06; }

void Opl2::Quiet() {
  for (Operator& op : ops_) {
    op.env = op.heardEnv = kEnvMax;
    op.state = EnvState::kRelease;
    op.fb0 = op.fb1 = 0;
  }
}

uint8_t Opl2::Reg(uint8_t reg) const { return regs_[reg]; }

void Opl2::UpdateOperatorFreq(Operator& op, const Channel& chan) {
  op.phaseInc = PhaseIncrement(chan.fnum, chan.block, op.mult2);
  const int keyScale = chan.block * 2 + ((chan.fnum >> (noteSelect_ ? 8 : 9)) & 1);
  op.ksrOffset = static_cast<uint8_t>(op.ksr ? keyScale : keyScale >> 2);
  const int ksl = std::max(0, kKslBase[chan.fnum >> 6] - 8 * (7 - chan.block));
  op.tlKsl = (op.tl << 2) + ((ksl << 2) >> kKslShift[op.kslCode]);
}

void Opl2::UpdateChannelFreq(int ch) {
  UpdateOperatorFreq(ops_[ModulatorSlot(ch)], channels_[ch]);
  UpdateOperatorFreq(ops_[CarrierSlot(ch)], channels_[ch]);
}

void Opl2::UpdateWave(Operator& op) { op.wave = waves_ + (waveSelectEnable_ ? op.waveSel : 0) * 1024; }

void Opl2::SetKey(Operator& op, uint8_t bit, bool on) {
  const bool wasOn = op.keys != 0;
  op.keys = on ? (op.keys | bit) : (op.keys & ~bit);
  const bool isOn = op.keys != 0;
  if (isOn == wasOn) return;
  if (isOn) {
    // Key-on restarts the phase and attacks from wherever the level is; the
    // fastest rates jump to full level at once. Its own sample moves the
    // envelope no further. A key-off in the same sample counts as done: the
    // CPU's port writes are further apart than a sample on a real card.
    // The phase restarts after the key-on's own sample, which still plays on
    // from the old one.
    op.keyOnPhase = op.phase;
    op.phaseHeld = true;
    op.phase = 0;
    op.state = EnvState::kAttack;
    if (CurrentRate(op) >= 60) op.env = 0;
    op.edge = KeyEdge::kOn;
  } else {
    // The sample of a key-off still runs the phase it was in.
    op.edge = KeyEdge::kOff;
  }
}

// A key-off and the write after it are one bus write apart on a card, and
// the chip sees the note end before the next key-on; writes that come in
// one go here would all land on one sample. So everything written after a
// key-off lands a sample later (as the VGM export writes it), and a note
// struck again right after its key-off restarts.
void Opl2::WriteReg(uint8_t reg, uint8_t value) {
  const uint8_t keyBits = reg == 0xBD ? 0x1F : (reg >= 0xB0 && reg <= 0xB8 ? 0x20 : 0);
  const bool keyOff = (regs_[reg] & keyBits & ~value) != 0;
  regs_[reg] = value;
  if (deferred_.empty() && writeAt_ <= counter_) {
    Apply(reg, value);
  } else {
    // Written to for long with no samples taken, the chip moves on anyway.
    if (deferred_.size() >= kMaxDeferred) {
      for (const Deferred& d : deferred_) Apply(d.reg, d.value);
      deferred_.clear();
    }
    deferred_.push_back({std::max(writeAt_, counter_), reg, value});
  }
  if (keyOff) writeAt_ = std::max(writeAt_, counter_) + 1;
}

void Opl2::Apply(uint8_t reg, uint8_t value) {
  const int bank = reg & 0xE0;
  if (bank >= 0x20 && bank <= 0x80) {
    const int slot = kSlotOfOffset[reg & 0x1F];
    if (slot < 0) return;
    Operator& op = ops_[slot];
    switch (bank) {
      // 20-35 x------- AM   -x------ VIB   --x----- EGT (sustain)
      //       ---x---- KSR  ----xxxx MULT
      case 0x20:
        op.am = (value & 0x80) != 0;
        op.vib = (value & 0x40) != 0;
        op.egt = (value & 0x20) != 0;
        op.ksr = (value & 0x10) != 0;
        op.mult2 = kMult2[value & 0x0F];
        break;
      // 40-55 xx------ KSL  --xxxxxx TL (0.75 dB)
      case 0x40:
        op.kslCode = value >> 6;
        op.tl = value & 0x3F;
        break;
      // 60-75 xxxx---- AR   ----xxxx DR
      case 0x60:
        op.ar = value >> 4;
        op.dr = value & 0x0F;
        return;
      // 80-95 xxxx---- SL (3 dB, 15 = 93 dB)  ----xxxx RR
      case 0x80:
        op.sl = value >> 4;
        op.rr = value & 0x0F;
        op.slAtt = (op.sl == 15 ? 31 : op.sl) << 4;
        return;
      default: return;
    }
    UpdateOperatorFreq(op, channels_[ChannelOfSlot(slot)]);
    return;
  }
  // E0-F5 ------xx WS (only with WSE set in 01h)
  if (reg >= 0xE0) {
    const int slot = kSlotOfOffset[reg & 0x1F];
    if (reg > 0xF5 || slot < 0) return;
    ops_[slot].waveSel = value & 0x03;
    UpdateWave(ops_[slot]);
    return;
  }
  const int ch = reg & 0x0F;
  switch (reg & 0xF0) {
    // 01 --x----- WSE   08 x------- CSM  -x------ NTS
    case 0x00:
      if (reg == 0x01) {
        waveSelectEnable_ = (value & 0x20) != 0;
        for (Operator& op : ops_) UpdateWave(op);
      } else if (reg == 0x08) {
        noteSelect_ = (value & 0x40) != 0;
        for (int c = 0; c < 9; ++c) UpdateChannelFreq(c);
      }
      return;
    // A0-A8 xxxxxxxx F-number bits 7-0
    case 0xA0:
      if (ch > 8) return;
      channels_[ch].fnum = static_cast<uint16_t>((channels_[ch].fnum & 0x300) | value);
      UpdateChannelFreq(ch);
      return;
    // B0-B8 --x----- KEY-ON  ---xxx-- BLOCK  ------xx F-number bits 9-8
    // BD    x------- AM depth  -x------ VIB depth  --x----- rhythm
    //       ---x---- BD  ----x--- SD  -----x-- TOM  ------x- TC  -------x HH
    case 0xB0:
      if (ch <= 8) {
        channels_[ch].fnum = static_cast<uint16_t>((channels_[ch].fnum & 0xFF) | ((value & 3) << 8));
        channels_[ch].block = (value >> 2) & 7;
        UpdateChannelFreq(ch);
        const bool on = (value & 0x20) != 0;
        SetKey(ops_[ModulatorSlot(ch)], 1, on);
        SetKey(ops_[CarrierSlot(ch)], 1, on);
      } else if (reg == 0xBD) {
        amDeep_ = (value & 0x80) != 0;
        vibDeep_ = (value & 0x40) != 0;
        rhythm_ = (value & 0x20) != 0;
        const uint8_t keys = rhythm_ ? value : 0;
        SetKey(ops_[ModulatorSlot(6)], 2, (keys & 0x10) != 0);
        SetKey(ops_[CarrierSlot(6)], 2, (keys & 0x10) != 0);
        SetKey(ops_[CarrierSlot(7)], 2, (keys & 0x08) != 0);
        SetKey(ops_[ModulatorSlot(8)], 2, (keys & 0x04) != 0);
        SetKey(ops_[CarrierSlot(8)], 2, (keys & 0x02) != 0);
        SetKey(ops_[ModulatorSlot(7)], 2, (keys & 0x01) != 0);
      }
      return;
    // C0-C8 ----xxx- FB  -------x CNT (1 = additive)
    case 0xC0:
      if (ch > 8) return;
      channels_[ch].feedback = (value >> 1) & 7;
      channels_[ch].additive = (value & 1) != 0;
      return;
    default: return;
  }
}

// Effective rate 0-63 of the operator's current envelope phase; 0 when the
// level cannot move.
int Opl2::CurrentRate(const Operator& op) const {
  int reg = 0;
  switch (op.state) {
    case EnvState::kAttack: reg = op.ar; break;
    case EnvState::kDecay: reg = op.dr; break;
    case EnvState::kSustain: reg = op.egt ? 0 : op.rr; break;
    case EnvState::kRelease: reg = op.rr; break;
  }
  if (reg == 0 || (op.state >= EnvState::kSustain && op.env >= kEnvMax)) return 0;
  return std::min(63, reg * 4 + op.ksrOffset);
}

namespace {

// The envelope clock: the chip's envelope generator runs on a counter that
// moves every other sample and, from reset, three samples behind ours.
constexpr uint64_t EnvelopeClock(uint64_t counter) { return counter - 3; }

// How far the level moves on sample `counter` at `rate` (0 when this sample
// is not one of the rate's steps), as a power of two: 1 << (shift - 1), or
// for the attack an eighth, a quarter or a half of what remains.
int StepShift(int rate, uint64_t counter) {
  if (rate == 0) return 0;
  const int hi = rate >> 2;
  const int lo = rate & 3;
  const uint64_t c = EnvelopeClock(counter);
  if (hi < 12) {
    if ((c & ((uint64_t{1} << (12 - hi)) - 1)) != 0) return 0;
    return kStepPattern[lo][(c >> (12 - hi)) & 7];
  }
  // From 48 on every sample may step: the rate's top bits give the size,
  // doubled on some of every four counter values by its low bits, and rate
  // 48's single steps fall on every other sample in between.
  const int t = static_cast<int>(((c + 1) >> 1) & 3);
  const bool doubled = (lo == 1 && t == 0) || (lo == 2 && (t & 1) == 0) || (lo == 3 && t != 3);
  int shift = std::min(3, (hi & 3) + (doubled ? 1 : 0));
  if (shift == 0 && (c & 1) == 0) shift = 1;
  return shift;
}

// Outside the attack, a level within the last eight steps is taken as silence.
constexpr int32_t kEnvOff = 0x1F8;

}  // namespace

// One sample of the envelope generator. A phase ends on the sample after
// its level got there (the attack at 0, the decay at the sustain level),
// whatever the rate's steps.
void Opl2::EnvelopeStep(Operator& op, uint64_t counter) const {
  const int rate = CurrentRate(op);
  const int shift = StepShift(rate, counter);
  const int inc = shift == 0 ? 0 : 1 << (shift - 1);
  if (op.state == EnvState::kAttack) {
    if (op.env == 0) {
      op.state = EnvState::kDecay;
    } else if (inc != 0 && rate < 60) {
      // Each step takes a part of the remaining attenuation, at least 1.
      // At 60-63 only a key-on's jump moves it.
      op.env += ~op.env >> (4 - shift);
    }
    return;
  }
  const bool off = op.env >= kEnvOff;
  if (op.state == EnvState::kDecay && op.env >= op.slAtt) {
    op.state = EnvState::kSustain;
  } else if (!off) {
    op.env += inc;
  }
  if (off) op.env = kEnvMax;
}

bool Opl2::EnvelopeEnding(const Operator& op) {
  switch (op.state) {
    case EnvState::kAttack: return op.env == 0;
    case EnvState::kDecay: return op.env >= op.slAtt || op.env >= kEnvOff;
    default: return op.env >= kEnvOff && op.env < kEnvMax;
  }
}

namespace {

// Samples from `now` to the next envelope tick after it that moves the level
// (ticks whose pattern entry is 0 change nothing, so no segment ends there).
int SamplesToNextStep(int rate, uint64_t now) {
  const int hi = rate >> 2;
  const int lo = rate & 3;
  if (hi >= 12) return 1;
  const int shift = 12 - hi;
  const uint64_t period = uint64_t{1} << shift;
  const uint64_t c = EnvelopeClock(now);
  uint64_t next = (c | (period - 1)) + 1;
  if (kStepPattern[lo][(next >> shift) & 7] == 0) next += period;
  return static_cast<int>(next - c);
}

}  // namespace

// Steps the operator's envelope through the next `frames` samples and, if
// `att` is given (with room for 8 more), writes its total attenuation
// (log-table units) for each.
void Opl2::FillAttenuation(Operator& op, uint16_t* att, int frames, const int32_t* tremolo) {
  // The output hears the level the envelope had a sample earlier: a key-on's
  // first sample still has the old level, and every step lands one late.
  if (att != nullptr) {
    int32_t level = op.heardEnv + op.tlKsl;
    if (op.am) level += tremolo[0];
    att[0] = static_cast<uint16_t>(std::min(level, kEnvMax) << 3);
    ++att;  // the loop below writes what the sample after each step hears
  }
  int pos = 0;
  while (pos < frames) {
    const uint64_t now = counter_ + static_cast<uint64_t>(pos);
    int end = frames;
    if (op.edge != KeyEdge::kNone) {
      // A key edge's own sample: a key-on's holds the level, a key-off's
      // runs the old phase once more before the release.
      if (op.edge == KeyEdge::kOff) {
        EnvelopeStep(op, now);
        op.state = EnvState::kRelease;
      }
      op.edge = KeyEdge::kNone;
      end = pos + 1;
    } else {
      // Segments begin where the level may move: step it, then find the
      // next such sample.
      EnvelopeStep(op, now);
      if (EnvelopeEnding(op)) {
        end = pos + 1;
      } else if (const int rate = CurrentRate(op); rate != 0) {
        end = std::min(end, pos + SamplesToNextStep(rate, now));
      }
    }
    if (att != nullptr) {
      int32_t level = op.env + op.tlKsl;
      if (op.am) {
        // Tremolo is not late: it follows the sample that hears this level.
        end = std::min(end, pos + static_cast<int>(64 - ((now + 1) & 63)));
        level += tremolo[((now + 1) >> 6) - (counter_ >> 6)];
      }
      // Whole blocks of eight, running over into the next segment (or the
      // padding): segments are short and this keeps them to a store or two.
      const auto value = static_cast<uint16_t>(std::min(level, kEnvMax) << 3);
      for (int i = pos; i < end; i += 8) {
        for (int j = 0; j < 8; ++j) att[i + j] = value;
      }
    }
    pos = end;
  }
  op.heardEnv = op.env;
}

// Advances the operator's phase through the next `frames` samples and, if
// `index` is given, writes the waveform index (before modulation) for each.
void Opl2::FillPhase(Operator& op, const Channel& chan, uint16_t* index, int frames) {
  int pos = 0;
  while (pos < frames) {
    // Vibrato moves the increment every 1024 samples.
    const uint64_t now = counter_ + static_cast<uint64_t>(pos);
    const int end = op.vib ? std::min(frames, pos + static_cast<int>(1024 - (now & 1023))) : frames;
    const uint32_t inc = VibratoIncrement(op, chan, now);
    if (index != nullptr) {
      uint32_t phase = op.phase;
      for (int i = pos; i < end; ++i) {
        index[i] = static_cast<uint16_t>((phase >> 9) & 1023);
        phase += inc;
      }
    }
    op.phase += inc * static_cast<uint32_t>(end - pos);
    pos = end;
  }
  if (op.phaseHeld) {
    if (index != nullptr && frames > 0) index[0] = static_cast<uint16_t>((op.keyOnPhase >> 9) & 1023);
    op.phaseHeld = false;
  }
}

// Attenuation at or above kSilentLog all through the chunk: outside the
// attack the attenuation never falls, and tremolo only adds to it.
bool Opl2::SilentThroughChunk(const Operator& op) {
  return op.state != EnvState::kAttack &&
         (std::min(std::min(op.env, op.heardEnv) + op.tlKsl, kEnvMax) << 3) >= kSilentLog;
}

namespace {

inline int32_t OperatorOut(const uint16_t* wave, const int16_t* expTable, uint32_t index, uint32_t att) {
  return expTable[wave[index & 1023] + att];
}

// One two-operator channel inside the inner loop; its operators' phase
// indices and attenuations come from the chunk's streams.
struct Lane {
  const uint16_t* modWave;
  const uint16_t* carWave;
  int32_t fb0, fb1;
  int32_t fbShift;  // modulation = (fb0 + fb1) >> fbShift, kept by fbMask (0 without feedback)
  int32_t fbMask;
  int32_t fmMask;   // all ones: the modulator drives the carrier's phase
  int32_t addMask;  // all ones: the modulator is heard beside the carrier
};

// The feedback loop through the modulator is a chain of two table look-ups
// per sample, whose latency one channel alone waits out; all the channels
// side by side fill that wait with each other's work. Lane c reads streams
// 2c (modulator) and 2c + 1 (carrier). Without additive lanes the masks
// that tell the connections apart are left out.
template <int kLanes, bool kMixed>
void RenderLanes(const int16_t* expTable, Lane* lanes, const OperatorStream* streams, int32_t* acc, int n) {
  Lane l[kLanes];
  for (int c = 0; c < kLanes; ++c) l[c] = lanes[c];
  for (int i = 0; i < n; ++i) {
    int32_t sum = 0;
#pragma GCC unroll 4
    for (int c = 0; c < kLanes; ++c) {
      const OperatorStream& mod = streams[2 * c];
      const OperatorStream& car = streams[2 * c + 1];
      const int32_t fm = ((l[c].fb0 + l[c].fb1) >> l[c].fbShift) & l[c].fbMask;
      const int32_t o1 =
          OperatorOut(l[c].modWave, expTable, mod.index[i] + static_cast<uint32_t>(fm), mod.att[i]);
      l[c].fb0 = l[c].fb1;
      l[c].fb1 = o1;
      if constexpr (kMixed) {
        sum += OperatorOut(l[c].carWave, expTable, car.index[i] + static_cast<uint32_t>(o1 & l[c].fmMask),
                           car.att[i]) +
               (o1 & l[c].addMask);
      } else {
        sum += OperatorOut(l[c].carWave, expTable, car.index[i] + static_cast<uint32_t>(o1), car.att[i]);
      }
    }
    acc[i] += sum;
  }
  for (int c = 0; c < kLanes; ++c) lanes[c] = l[c];
}

template <bool kMixed>
void RenderLaneCount(const int16_t* expTable, Lane* lanes, int count, const OperatorStream* streams,
                     int32_t* acc, int n) {
  static_assert(kLanesAPass == 4);
  switch (count) {
    case 1: RenderLanes<1, kMixed>(expTable, lanes, streams, acc, n); break;
    case 2: RenderLanes<2, kMixed>(expTable, lanes, streams, acc, n); break;
    case 3: RenderLanes<3, kMixed>(expTable, lanes, streams, acc, n); break;
    case 4: RenderLanes<4, kMixed>(expTable, lanes, streams, acc, n); break;
    default: break;
  }
}

}  // namespace

// A silent operator still gives the chip's negative zero, -1, on a sine's
// negative half, and a modulator feeds that back: the history a note starts
// from after a silent block. Worked out over the block's last samples (the
// feedback moves the index by at most one, which matters only on the edge).
void Opl2::SilentFeedback(Operator& mod, const Channel& chan, int frames) const {
  constexpr int kTail = 6;
  const int from = std::max(0, frames - kTail);
  uint32_t phase[kTail];
  uint32_t p = mod.phase;
  for (int n = frames - 1; n >= from; --n) {
    p -= VibratoIncrement(mod, chan, counter_ + static_cast<uint64_t>(n));
    phase[n - from] = p;
  }
  const int shift = chan.feedback != 0 ? 9 - chan.feedback : 0;
  const int32_t mask = chan.feedback != 0 ? -1 : 0;
  auto negativeZero = [&mod](uint32_t index) { return (mod.wave[index & 1023] & kNegative) != 0 ? -1 : 0; };
  // A short block goes on from the history before it.
  int32_t fb0 = from == 0 ? mod.fb0 : 0, fb1 = from == 0 ? mod.fb1 : 0;
  for (int n = from; n < frames; ++n) {
    const int32_t fm = ((fb0 + fb1) >> shift) & mask;
    const int32_t o = negativeZero((phase[n - from] >> 9) + static_cast<uint32_t>(fm));
    fb0 = fb1;
    fb1 = o;
  }
  mod.fb0 = fb0;
  mod.fb1 = fb1;
}

uint32_t Opl2::VibratoIncrement(const Operator& op, const Channel& chan, uint64_t now) const {
  if (!op.vib) return op.phaseInc;
  return PhaseIncrement(chan.fnum + VibratoOffset(chan.fnum, now, vibDeep_), chan.block, op.mult2);
}

void Opl2::RenderChannels(int count, int32_t* acc, int frames, const int32_t* tremolo) {
  // Channels that stay silent only move their envelopes and phases on; the
  // others become lanes.
  OperatorStream streams[18];
  Lane lane[9];
  int laneCh[9];
  int lanes = 0;
  for (int ch = 0; ch < count; ++ch) {
    Operator& mod = ops_[ModulatorSlot(ch)];
    Operator& car = ops_[CarrierSlot(ch)];
    const Channel& chan = channels_[ch];
    // The modulator matters while audible, or through its feedback history.
    if (SilentThroughChunk(car) && (SilentThroughChunk(mod) || (!chan.additive && chan.feedback == 0))) {
      for (Operator* op : {&mod, &car}) {
        FillAttenuation(*op, nullptr, frames, tremolo);
        FillPhase(*op, chan, nullptr, frames);
      }
      SilentFeedback(mod, chan, frames);
      continue;
    }
    const int k = lanes++;
    laneCh[k] = ch;
    FillAttenuation(mod, streams[2 * k].att, frames, tremolo);
    FillAttenuation(car, streams[2 * k + 1].att, frames, tremolo);
    FillPhase(mod, chan, streams[2 * k].index, frames);
    FillPhase(car, chan, streams[2 * k + 1].index, frames);
    const bool feedback = chan.feedback != 0;
    lane[k] = {mod.wave,
               car.wave,
               mod.fb0,
               mod.fb1,
               feedback ? 9 - chan.feedback : 0,
               feedback ? -1 : 0,
               chan.additive ? 0 : -1,
               chan.additive ? -1 : 0};
  }
  // Passes of a few lanes: enough to overlap their chains, few enough to
  // keep each lane's state in registers.
  for (int first = 0; first < lanes; first += kLanesAPass) {
    const int inPass = std::min(kLanesAPass, lanes - first);
    bool mixed = false;
    for (int k = first; k < first + inPass; ++k) mixed = mixed || lane[k].addMask != 0;
    if (mixed) {
      RenderLaneCount<true>(exp_, lane + first, inPass, streams + 2 * first, acc, frames);
    } else {
      RenderLaneCount<false>(exp_, lane + first, inPass, streams + 2 * first, acc, frames);
    }
  }
  for (int k = 0; k < lanes; ++k) {
    Operator& mod = ops_[ModulatorSlot(laneCh[k])];
    mod.fb0 = lane[k].fb0;
    mod.fb1 = lane[k].fb1;
  }
}

// Channels 6-8 in rhythm mode. The bass drum is channel 6 as usual; the other
// four instruments are single operators: tom-tom (channel 8 modulator) plays
// its own phase, while hi-hat, snare drum and top cymbal take phases built
// from bits of the hi-hat's and cymbal's phase generators and a noise bit.
// Every rhythm instrument sounds at twice an ordinary operator's level.
void Opl2::RenderRhythm(int32_t* acc, int frames, const int32_t* tremolo) {
  Operator& bdMod = ops_[ModulatorSlot(6)];
  Operator& bdCar = ops_[CarrierSlot(6)];
  Operator& hh = ops_[ModulatorSlot(7)];
  Operator& sd = ops_[CarrierSlot(7)];
  Operator& tom = ops_[ModulatorSlot(8)];
  Operator& tc = ops_[CarrierSlot(8)];
  const Channel& bdChan = channels_[6];
  Operator* const ops[6] = {&bdMod, &bdCar, &hh, &sd, &tom, &tc};
  const Channel* const opChan[6] = {&channels_[6], &channels_[6], &channels_[7],
                                    &channels_[7], &channels_[8], &channels_[8]};
  uint16_t att[6][kChunkFrames + 8];
  for (int k = 0; k < 6; ++k) FillAttenuation(*ops[k], att[k], frames, tremolo);
  const int fbShift = bdChan.feedback != 0 ? 9 - bdChan.feedback : 0;
  const int32_t fbMask = bdChan.feedback != 0 ? -1 : 0;
  uint32_t inc[6];
  // A key-on's own sample still plays the old phase.
  auto PhaseOut = [](const Operator& op, int i) {
    return (i == 0 && op.phaseHeld ? op.keyOnPhase : op.phase) >> 9;
  };
  for (int i = 0; i < frames; ++i) {
    const uint64_t now = counter_ + static_cast<uint64_t>(i);
    if (i == 0 || (now & 1023) == 0) {
      for (int k = 0; k < 6; ++k) inc[k] = VibratoIncrement(*ops[k], *opChan[k], now);
    }
    const int32_t mod = ((bdMod.fb0 + bdMod.fb1) >> fbShift) & fbMask;
    const int32_t o1 =
        OperatorOut(bdMod.wave, exp_, PhaseOut(bdMod, i) + static_cast<uint32_t>(mod), att[0][i]);
    bdMod.fb0 = bdMod.fb1;
    bdMod.fb1 = o1;
    // The bass drum's connection bit drops the modulator instead of adding it.
    const uint32_t bdIndex = PhaseOut(bdCar, i) + (bdChan.additive ? 0 : static_cast<uint32_t>(o1));
    int32_t sum = OperatorOut(bdCar.wave, exp_, bdIndex, att[1][i]);

    const uint32_t hhBits = PhaseOut(hh, i);
    const uint32_t tcBits = PhaseOut(tc, i);
    const uint32_t noise = noise_ & 1;
    const uint32_t ring = (((hhBits >> 2) ^ (hhBits >> 7)) | ((hhBits >> 3) ^ (tcBits >> 5)) |
                           ((tcBits >> 3) ^ (tcBits >> 5))) &
                          1;
    const uint32_t hhIndex = (ring << 9) | ((ring ^ noise) != 0 ? 0xD0 : 0x34);
    const uint32_t hhBit8 = (hhBits >> 8) & 1;
    const uint32_t sdIndex = (hhBit8 << 9) | ((hhBit8 ^ noise) << 8);
    const uint32_t tcIndex = (ring << 9) | 0x80;
    sum += OperatorOut(hh.wave, exp_, hhIndex, att[2][i]);
    sum += OperatorOut(sd.wave, exp_, sdIndex, att[3][i]);
    sum += OperatorOut(tom.wave, exp_, PhaseOut(tom, i), att[4][i]);
    sum += OperatorOut(tc.wave, exp_, tcIndex, att[5][i]);
    acc[i] += 2 * sum;

    for (int k = 0; k < 6; ++k) ops[k]->phase += inc[k];
    // 23-bit maximal-length shift register (x^23 + x^18 + 1).
    noise_ = ((noise_ << 1) | (((noise_ >> 22) ^ (noise_ >> 17)) & 1)) & 0x7FFFFF;
  }
  for (Operator* op : ops) op->phaseHeld = false;
}

void Opl2::Generate(int16_t* out, size_t frames) {
  int32_t acc[kChunkFrames];
  int32_t tremolo[kChunkFrames / 64 + 2];
  while (frames > 0) {
    size_t applied = 0;
    while (applied < deferred_.size() && deferred_[applied].at <= counter_) {
      Apply(deferred_[applied].reg, deferred_[applied].value);
      ++applied;
    }
    if (applied > 0)
      deferred_.erase(deferred_.begin(), deferred_.begin() + static_cast<std::ptrdiff_t>(applied));
    size_t upTo = frames;
    if (!deferred_.empty())
      upTo = static_cast<size_t>(std::min<uint64_t>(upTo, deferred_.front().at - counter_));
    const int n = static_cast<int>(std::min<size_t>(upTo, kChunkFrames));
    const uint64_t firstBlock = counter_ >> 6;
    // One block further: FillAttenuation also writes the sample after the chunk.
    const uint64_t lastBlock = (counter_ + static_cast<uint64_t>(n)) >> 6;
    for (uint64_t b = firstBlock; b <= lastBlock; ++b) tremolo[b - firstBlock] = TremoloAt(b << 6, amDeep_);
    std::fill(acc, acc + n, 0);
    RenderChannels(rhythm_ ? 6 : 9, acc, n, tremolo);
    if (rhythm_) RenderRhythm(acc, n, tremolo);
    // The channels' plain sum, clipped at 16 bits as the chip's DAC does.
    for (int i = 0; i < n; ++i) out[i] = static_cast<int16_t>(std::clamp(acc[i], -32768, 32767));
    counter_ += static_cast<uint64_t>(n);
    out += n;
    frames -= static_cast<size_t>(n);
  }
}

}  // namespace kolt
