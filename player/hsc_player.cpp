#include "player/hsc_player.h"

#include <algorithm>
#include <utility>

namespace kolt {

namespace {

// Register offset of each channel's modulator; its carrier sits 3 above.
constexpr uint8_t kModulatorOffset[HscPlayer::kChannels] = {0, 1, 2, 8, 9, 10, 16, 17, 18};
constexpr uint8_t kCarrierDelta = 3;

// F-numbers of C ... B within one block.
constexpr uint16_t kFnum[12] = {363, 385, 408, 432, 458, 485, 514, 544, 577, 611, 647, 686};
constexpr int kHighestNote = 8 * 12;  // B of block 7

constexpr int kMaxFnum = 1023;

// BDh: bit 5 rhythm mode; bits 4-0 bass drum, snare, tom-tom, cymbal, hi-hat.
constexpr uint8_t kRhythmOn = 0x20;
constexpr uint8_t kDepthBits = 0xC0;
constexpr uint8_t kKeyOn = 0x20;  // B0h-B8h bit 5
constexpr uint8_t kMaxTl = 0x3F;

uint8_t LevelOfVolume(int x) { return static_cast<uint8_t>(4 * x); }

// A module's key-scale level code (bits 7-6) as the chip's: the format ranks
// 01 steepest and 11 next, where the chip has 11 and 01.
uint8_t ChipKsl(uint8_t moduleByte) {
  constexpr uint8_t kChipCode[4] = {0, 3, 2, 1};
  return static_cast<uint8_t>(kChipCode[moduleByte >> 6] << 6);
}

}  // namespace

HscPlayer::HscPlayer(PortWriter out) : out_(std::move(out)) {}

void HscPlayer::Write(uint8_t reg, uint8_t value) {
  regs_[reg] = value;
  if (muted_) return;
  out_(0x388, reg);
  out_(0x389, value);
}

const uint8_t* HscPlayer::Instrument(int instrument) const {
  return module_.data() + static_cast<size_t>(instrument & 0x7F) * kInstrumentBytes;
}

bool HscPlayer::Play(const uint8_t* module, size_t size) {
  Stop();
  if (module == nullptr || size < kPatternOffset) return false;
  module_.assign(module, module + size);
  for (Channel& c : channels_) c = Channel{};
  std::fill(std::begin(regs_), std::end(regs_), uint8_t{0});
  muted_ = false;
  fading_ = false;
  fadeLevel_ = 0;
  speed_ = kDefaultSpeed;
  countdown_ = 1;
  order_ = 0;
  row_ = 0;
  back_ = false;
  current_ = Position{};
  rowsPlayed_ = 0;
  loops_ = 0;
  loopOrder_ = 0;
  truncated_ = false;

  Write(0x01, 0x20);  // let E0h-F5h pick waveforms
  Write(0x08, 0x00);
  Write(0xBD, 0x00);
  for (int ch = 0; ch < kChannels; ++ch) {
    Write(static_cast<uint8_t>(0xA0 + ch), 0);
    Write(static_cast<uint8_t>(0xB0 + ch), 0);
    LoadInstrument(ch, ch);
  }
  playing_ = true;
  return true;
}

// Key off alone would leave each note's release ringing, and a release rate
// of 0 never ends: every operator goes to its lowest level with the fastest
// release first, so the chip is quiet within a few milliseconds.
void HscPlayer::Silence() {
  for (int ch = 0; ch < kChannels; ++ch) {
    for (uint8_t op : {kModulatorOffset[ch], static_cast<uint8_t>(kModulatorOffset[ch] + kCarrierDelta)}) {
      Write(static_cast<uint8_t>(0x40 + op), kMaxTl);
      Write(static_cast<uint8_t>(0x80 + op), static_cast<uint8_t>(regs_[0x80 + op] | 0x0F));
    }
    Write(static_cast<uint8_t>(0xB0 + ch), static_cast<uint8_t>(regs_[0xB0 + ch] & ~kKeyOn));
    channels_[ch].keyOn = false;
  }
  Write(0xBD, 0x00);
}

void HscPlayer::Stop() {
  if (!playing_) return;
  // After a whole fade the chip is silent already, and stays so.
  if (!muted_) Silence();
  muted_ = false;
  playing_ = false;
}

void HscPlayer::FadeOut() {
  if (playing_) fading_ = true;
}

bool HscPlayer::ModulatorHeard(int ch) const {
  // Additive connection, or a rhythm-mode channel whose two operators are
  // separate drums (hi-hat and snare, tom-tom and cymbal).
  return (regs_[0xC0 + ch] & 1) != 0 || ((regs_[0xBD] & kRhythmOn) != 0 && ch >= 7);
}

void HscPlayer::WriteLevels(int ch) {
  const Channel& c = channels_[ch];
  const uint8_t mod = kModulatorOffset[ch];
  const uint8_t car = static_cast<uint8_t>(mod + kCarrierDelta);
  auto faded = [this, &c](uint8_t tl) {
    return static_cast<uint8_t>(c.cut ? kMaxTl : std::min<int>(kMaxTl, tl + fadeLevel_));
  };
  Write(static_cast<uint8_t>(0x40 + car),
        static_cast<uint8_t>((regs_[0x40 + car] & 0xC0) | faded(c.carrierTl)));
  const uint8_t modTl = ModulatorHeard(ch) || c.cut ? faded(c.modulatorTl) : c.modulatorTl;
  Write(static_cast<uint8_t>(0x40 + mod), static_cast<uint8_t>((regs_[0x40 + mod] & 0xC0) | modTl));
}

void HscPlayer::LoadInstrument(int ch, int instrument) {
  Channel& c = channels_[ch];
  KeyOff(ch);
  // A note of the old instrument may still be releasing: it stops here.
  c.cut = c.sounded;
  c.sounded = false;
  c.instrument = static_cast<uint8_t>(instrument & 0x7F);
  const uint8_t* p = Instrument(instrument);
  const uint8_t mod = kModulatorOffset[ch];
  const uint8_t car = static_cast<uint8_t>(mod + kCarrierDelta);
  c.carrierTl = p[2] & kMaxTl;
  c.modulatorTl = p[3] & kMaxTl;
  Write(static_cast<uint8_t>(0x20 + car), p[0]);
  Write(static_cast<uint8_t>(0x20 + mod), p[1]);
  // The levels wait for C0h: whether the modulator is heard decides its fade.
  regs_[0x40 + car] = ChipKsl(p[2]);
  regs_[0x40 + mod] = ChipKsl(p[3]);
  regs_[0xC0 + ch] = p[8];
  WriteLevels(ch);
  Write(static_cast<uint8_t>(0x60 + car), p[4]);
  Write(static_cast<uint8_t>(0x60 + mod), p[5]);
  Write(static_cast<uint8_t>(0x80 + car), p[6]);
  Write(static_cast<uint8_t>(0x80 + mod), p[7]);
  Write(static_cast<uint8_t>(0xC0 + ch), p[8]);
  Write(static_cast<uint8_t>(0xE0 + car), p[9]);
  Write(static_cast<uint8_t>(0xE0 + mod), p[10]);
}

void HscPlayer::KeyOff(int ch) {
  Channel& c = channels_[ch];
  if (!c.keyOn) return;
  c.keyOn = false;
  Write(static_cast<uint8_t>(0xB0 + ch), static_cast<uint8_t>(regs_[0xB0 + ch] & ~kKeyOn));
}

void HscPlayer::WriteFrequency(int ch) {
  const Channel& c = channels_[ch];
  Write(static_cast<uint8_t>(0xA0 + ch), static_cast<uint8_t>(c.fnum & 0xFF));
  Write(static_cast<uint8_t>(0xB0 + ch),
        static_cast<uint8_t>((c.keyOn ? kKeyOn : 0) | c.block << 2 | c.fnum >> 8));
}

void HscPlayer::NoteOn(int ch, int note) {
  if (note > kHighestNote) return;
  Channel& c = channels_[ch];
  const int n = note - 1;
  const int fine = Instrument(c.instrument)[11] >> 4;
  c.fnum = static_cast<uint16_t>(kFnum[n % 12] + fine);
  c.block = static_cast<uint8_t>(n / 12);
  // In rhythm mode channels 6-8 only tune the drums; a key-on there would
  // sound the channel's operators as well.
  const bool drumPitch = (regs_[0xBD] & kRhythmOn) != 0 && ch >= 6;
  KeyOff(ch);  // the envelope restarts only on a fresh key-on
  if (c.cut) {
    c.cut = false;
    WriteLevels(ch);
  }
  c.keyOn = !drumPitch;
  c.sounded = c.sounded || c.keyOn;
  WriteFrequency(ch);
}

void HscPlayer::Slide(int ch, int steps) {
  if (steps == 0) return;
  Channel& c = channels_[ch];
  c.fnum = static_cast<uint16_t>(std::clamp(c.fnum + steps, 0, kMaxFnum));
  WriteFrequency(ch);
}

void HscPlayer::Percussion(int x) {
  const uint8_t bd = regs_[0xBD];
  if (x == 0) {
    Write(0xBD, bd & kDepthBits);
  } else if (x <= 5) {
    const uint8_t bit = static_cast<uint8_t>(0x10 >> (x - 1));
    // Clear first: a drum is struck on its bit's rising edge.
    Write(0xBD, static_cast<uint8_t>((bd | kRhythmOn) & ~bit));
    Write(0xBD, static_cast<uint8_t>(bd | kRhythmOn | bit));
  }
}

void HscPlayer::GoBack(int order) {
  order_ = order;
  row_ = 0;
  back_ = true;
}

// Resolves the next row to play, following the order list's jumps and ends.
// Each pass either plays or moves the position, and no chain of moves needs
// more steps than the list has entries, so a list of nothing but jumps, or a
// module whose first pattern is missing, ends the tune instead of hanging.
bool HscPlayer::FindRow() {
  for (int steps = 0; steps <= kOrderLength + 1; ++steps) {
    if (order_ >= kOrderLength) {
      GoBack(0);
      continue;
    }
    const uint8_t entry = module_[kOrderOffset + static_cast<size_t>(order_)];
    if (entry >= 0x80) {
      const int target = entry & 0x7F;
      if (entry > 0xB1) {
        GoBack(0);
      } else if (target <= order_) {
        GoBack(target);
      } else {
        order_ = target;
      }
      continue;
    }
    const size_t offset = kPatternOffset + entry * kPatternBytes + static_cast<size_t>(row_) * kRowBytes;
    if (offset + kRowBytes > module_.size()) {
      truncated_ = true;
      GoBack(0);
      continue;
    }
    if (back_) {
      ++loops_;
      loopOrder_ = order_;
      back_ = false;
    }
    current_ = Position{order_, entry, row_};
    return true;
  }
  return false;
}

void HscPlayer::PlayRow() {
  if (!FindRow()) {
    Stop();
    return;
  }
  ++rowsPlayed_;
  const uint8_t* cells = module_.data() + kPatternOffset +
                         static_cast<size_t>(current_.pattern) * kPatternBytes +
                         static_cast<size_t>(current_.row) * kRowBytes;
  bool patternBreak = false;
  int jump = -1;
  for (int ch = 0; ch < kChannels; ++ch) {
    Channel& c = channels_[ch];
    const uint8_t note = cells[2 * ch];
    const uint8_t effect = cells[2 * ch + 1];
    if (note & 0x80) {
      LoadInstrument(ch, effect);
      continue;
    }
    if (note == 0x7F) {
      c.keyOn = true;  // write the key-off even when the note has ended
      KeyOff(ch);
    } else if (note != 0) {
      NoteOn(ch, note);
    }
    const int x = effect & 0x0F;
    switch (effect >> 4) {
      case 0x0: patternBreak = patternBreak || effect == 0x01; break;
      case 0x1: Slide(ch, x); break;
      case 0x2: Slide(ch, -x); break;
      case 0x5: Percussion(x); break;
      case 0x6:
        Write(static_cast<uint8_t>(0xC0 + ch),
              static_cast<uint8_t>((regs_[0xC0 + ch] & ~0x0E) | (x & 7) << 1));
        break;
      case 0xA:
        c.carrierTl = LevelOfVolume(x);
        WriteLevels(ch);
        break;
      case 0xB:
        c.modulatorTl = LevelOfVolume(x);
        WriteLevels(ch);
        break;
      case 0xC:
        c.carrierTl = LevelOfVolume(x);
        if (ModulatorHeard(ch)) c.modulatorTl = LevelOfVolume(x);
        WriteLevels(ch);
        break;
      case 0xD: jump = x; break;
      case 0xF: speed_ = x + 1; break;
      default: break;
    }
  }

  if (jump >= 0) {
    if (jump <= current_.order) {
      GoBack(jump);
    } else {
      order_ = jump;
      row_ = 0;
    }
  } else if (patternBreak) {
    order_ = current_.order + 1;
    row_ = 0;
  } else if (++row_ == kRows) {
    row_ = 0;
    ++order_;
  }
}

void HscPlayer::Tick() {
  if (!playing_) return;
  if (fading_ && fadeLevel_ < kFadeTicks) {
    ++fadeLevel_;
    if (fadeLevel_ == kFadeTicks) {
      Silence();
      muted_ = true;
    } else {
      for (int ch = 0; ch < kChannels; ++ch) WriteLevels(ch);
    }
  }
  if (--countdown_ <= 0) {
    PlayRow();
    if (!playing_) return;
    countdown_ = speed_;
  }
}

}  // namespace kolt
