// An OPL2-compatible FM synthesiser: 9 two-operator channels (or 6 plus the
// five rhythm instruments) producing mono samples at the chip's own rate
// (3.58 MHz / 72). It has no clock of its own: the caller writes registers
// and asks for samples, and everything happens at sample boundaries.
//
// Sample for sample as a cycle-exact model of the chip (tests/opl2 holds
// reference runs): envelope clock, key-on and key-off timing, the data path
// with its negative zero (-1). The output is the channels' plain sum, clipped
// at 16 bits. One difference is kept on purpose: an operator silent all
// through a block of samples adds 0 where the chip adds -1 on the negative
// half of a sine, so silence is silence.
//
// Not modelled: the two timers and CSM speech mode. The status register
// always reads 06h, what a card gives while no timer has expired: bits 7-5
// (IRQ, timer 1, timer 2) clear, bits 2-1 high as on the YM3812.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kolt {

class Opl2 {
 public:
  static constexpr int kSampleRate = 49716;

  Opl2();
  void Reset();  // all registers 0, every operator silent
  void WriteReg(uint8_t reg, uint8_t value);
  uint8_t ReadStatus() const;
  // Mono samples at kSampleRate; writes exactly `frames` samples to `out`.
  void Generate(int16_t* out, size_t frames);
  uint8_t Reg(uint8_t reg) const;  // last value written
  // Every operator at the bottom of its release at once, where the fastest
  // release gets it in under 3 ms; registers and key bits stay. For a sound
  // device that fades the chip's sound itself and wants the chip quiet
  // before new instruments come.
  void Quiet();

 private:
  enum class EnvState : uint8_t { kAttack, kDecay, kSustain, kRelease };
  // A key change waiting for its sample, the next one generated.
  enum class KeyEdge : uint8_t { kNone, kOn, kOff };

  struct Operator {
    // Decoded registers.
    uint8_t mult2 = 1;  // frequency multiplier times two (x0.5 ... x15)
    uint8_t kslCode = 0;
    uint8_t tl = 0;
    uint8_t ar = 0, dr = 0, sl = 0, rr = 0;
    uint8_t waveSel = 0;
    bool am = false, vib = false, egt = false, ksr = false;
    // Derived from the registers and the channel's frequency.
    uint32_t phaseInc = 0;
    int32_t tlKsl = 0;  // total level plus key scale level, envelope units
    int32_t slAtt = 0;  // sustain level, envelope units
    uint8_t ksrOffset = 0;
    const uint16_t* wave = nullptr;
    // Running state.
    uint32_t phase = 0;
    uint32_t keyOnPhase = 0;  // what a key-on's own sample still plays
    bool phaseHeld = false;
    int32_t env = 511;       // attenuation, 0.1875 dB units, 511 = silent
    int32_t heardEnv = 511;  // what the next sample hears: env one sample late
    EnvState state = EnvState::kRelease;
    KeyEdge edge = KeyEdge::kNone;
    uint8_t keys = 0;          // bit 0 channel key-on, bit 1 rhythm key-on
    int32_t fb0 = 0, fb1 = 0;  // last two outputs, for feedback
  };

  struct Channel {
    uint16_t fnum = 0;
    uint8_t block = 0;
    uint8_t feedback = 0;
    bool additive = false;
  };

  struct Tables;

  void Apply(uint8_t reg, uint8_t value);
  void UpdateChannelFreq(int ch);
  void UpdateOperatorFreq(Operator& op, const Channel& chan);
  void UpdateWave(Operator& op);
  void SetKey(Operator& op, uint8_t bit, bool on);
  int CurrentRate(const Operator& op) const;
  void EnvelopeStep(Operator& op, uint64_t counter) const;
  static bool EnvelopeEnding(const Operator& op);
  void FillAttenuation(Operator& op, uint16_t* att, int frames, const int32_t* tremolo);
  void FillPhase(Operator& op, const Channel& chan, uint16_t* index, int frames);
  static bool SilentThroughChunk(const Operator& op);
  void SilentFeedback(Operator& mod, const Channel& chan, int frames) const;
  uint32_t VibratoIncrement(const Operator& op, const Channel& chan, uint64_t now) const;
  void RenderChannels(int count, int32_t* acc, int frames, const int32_t* tremolo);
  void RenderRhythm(int32_t* acc, int frames, const int32_t* tremolo);

  uint8_t regs_[256] = {};
  // Writes waiting for a later sample (after a key-off), in order.
  struct Deferred {
    uint64_t at;
    uint8_t reg, value;
  };
  std::vector<Deferred> deferred_;
  static constexpr size_t kMaxDeferred = 1024;
  uint64_t writeAt_ = 0;  // the sample the next write lands before
  Operator ops_[18];
  Channel channels_[9];
  const int16_t* exp_ = nullptr;     // signed output by total log attenuation
  const uint16_t* waves_ = nullptr;  // 4 x 1024: log-sine attenuation, bit 13 sign
  uint64_t counter_ = 0;             // samples since reset; drives envelopes and LFOs
  uint32_t noise_ = 1;
  bool waveSelectEnable_ = false;
  bool noteSelect_ = false;
  bool rhythm_ = false;
  bool amDeep_ = false;
  bool vibDeep_ = false;
};

}  // namespace kolt
