// The module player for HSC-tracker modules: what ran from the timer-tick
// interrupt on the PC, driving the FM card through its two ports (388h index,
// 389h data). It has no clock of its own: whoever owns it calls Tick() 18.2065
// times a second (1,193,182 / 65,536 Hz), and every register write goes out
// through the port writer it was built with.
//
// Module layout:
//   0     128 instruments x 12 bytes: bytes 0-10 go to the operator registers
//         23h 20h 43h 40h 63h 60h 83h 80h C0h E3h E0h (carrier before
//         modulator, plus the channel's operator offsets), except that the
//         key-scale level codes in bits 7-6 of bytes 2 and 3 rank the other
//         way round from the chip's: 01 is the steepest (6 dB an octave), 10
//         1.5 and 11 3 dB an octave. The high nibble of byte 11 is a
//         fine-tune, 0-15 F-number steps up, added to every note of the
//         instrument.
//   1536  order list, 51 bytes: 00h-7Fh a pattern; 80h-B1h go on at the order
//         in the low bits; anything above ends the list (play starts over).
//   1587  patterns of 64 rows x 9 channels x (note, effect).
//
// Pattern cells:
//   note 00h       nothing new
//   note 01h-60h   key on (note - 1) = octave * 12 + semitone; 61h-7Eh are
//                  above the chip's eight octaves and ignored
//   note 7Fh       key off
//   note bit 7     the effect byte (bit 7 ignored) selects the instrument:
//                  the channel is keyed off and the instrument loaded; a
//                  note still ringing there is cut (both operators silent
//                  until the channel's next note)
//   effect 01h     pattern break: the next row is row 0 of the next order
//   effect 1x/2x   slide up/down by x F-number steps, once, on the row's
//                  tick; the block stays (F-number held within 0-1023)
//   effect 5x      percussion (other players of the format ignore it, so
//                  our tunes do without): 0 rhythm mode off; 1 bass drum, 2 snare,
//                  3 tom-tom, 4 cymbal, 5 hi-hat: rhythm mode on and that
//                  instrument struck (channels 6-8 give the drums their
//                  sounds and pitches, notes there only set the pitch)
//   effect 6x      feedback x (0-7) of the channel's modulator
//   effect Ax/Bx   carrier/modulator volume x: total level 4 * x, so 0 is
//                  the loudest and each step 3 dB quieter
//   effect Cx      instrument volume: the carrier, and the modulator too when
//                  it is heard (additive connection)
//   effect Dx      position jump: the next row is row 0 of order x
//   effect Fx      speed: x + 1 ticks a row, from this row on
// Volumes set by effects hold until the channel's next instrument change.
// Speed starts at 2 ticks a row; channel c starts on instrument c (the
// musician's 1-9).
//
// A module shorter than its order list plays nothing. A pattern cut short by
// the module's end is played up to its last whole row, and the tune then
// starts over as at the end of the order list; nothing past the end is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class HscPlayer {
 public:
  static constexpr size_t kInstrumentCount = 128;
  static constexpr size_t kInstrumentBytes = 12;
  static constexpr size_t kOrderOffset = kInstrumentCount * kInstrumentBytes;
  static constexpr int kOrderLength = 51;
  static constexpr size_t kPatternOffset = kOrderOffset + kOrderLength;
  static constexpr int kRows = 64;
  static constexpr int kChannels = 9;
  static constexpr size_t kRowBytes = size_t{kChannels} * 2;
  static constexpr size_t kPatternBytes = kRowBytes * kRows;
  static constexpr int kMaxPatterns = 50;
  static constexpr size_t kMaxModuleBytes = kPatternOffset + kPatternBytes * kMaxPatterns;  // 59,187
  static constexpr int kDefaultSpeed = 2;
  static constexpr int kFadeTicks = 63;
  // The timer tick: the PIT's 1,193,182 Hz divided by 65,536.
  static constexpr uint32_t kPitHz = 1193182;
  static constexpr uint32_t kTickDivisor = 65536;

  using PortWriter = std::function<void(uint16_t port, uint8_t value)>;

  explicit HscPlayer(PortWriter out);

  // Starts the module from its first order at full volume; the first row
  // plays on the next tick. The module is copied. False (and silence) when it
  // is too short to hold its instruments and order list.
  bool Play(const uint8_t* module, size_t size);
  // Silences the chip; no further ticks do anything. Nothing when not playing.
  void Stop();
  // From the next tick on, every tick lowers all channels one step; after
  // kFadeTicks the chip is silent and the tune runs on without sound.
  void FadeOut();
  void Tick();

  bool Playing() const { return playing_; }
  bool Muted() const { return muted_; }
  int FadeLevel() const { return fadeLevel_; }
  int Speed() const { return speed_; }

  struct Position {
    int order = 0;
    int pattern = 0;
    int row = 0;
  };
  // The row played most recently (valid once a row has played).
  Position Current() const { return current_; }
  uint64_t RowsPlayed() const { return rowsPlayed_; }
  // How often play has gone back: at the end of the order list, a jump to an
  // earlier order (in the list or by effect Dx), or a pattern cut short.
  uint32_t Loops() const { return loops_; }
  // The order the latest loop went back to.
  int LoopOrder() const { return loopOrder_; }
  // True once play reached a pattern or row the module no longer holds.
  bool Truncated() const { return truncated_; }
  // The instrument (0-127) channel ch plays with now.
  int ChannelInstrument(int ch) const { return channels_[ch].instrument; }
  // The module as copied by Play.
  const std::vector<uint8_t>& Module() const { return module_; }

 private:
  struct Channel {
    uint8_t instrument = 0;
    uint16_t fnum = 0;
    uint8_t block = 0;
    bool keyOn = false;
    uint8_t carrierTl = 0;  // total levels before the fade, 0-63
    uint8_t modulatorTl = 0;
    bool sounded = false;  // a note has been keyed on since the instrument came
    bool cut = false;      // silenced by an instrument change until the next note
  };

  void Write(uint8_t reg, uint8_t value);
  void Silence();
  void LoadInstrument(int ch, int instrument);
  void WriteLevels(int ch);
  bool ModulatorHeard(int ch) const;
  void NoteOn(int ch, int note);
  void KeyOff(int ch);
  void WriteFrequency(int ch);
  void Slide(int ch, int steps);
  void Percussion(int x);
  void PlayRow();
  bool FindRow();
  void GoBack(int order);
  const uint8_t* Instrument(int instrument) const;

  PortWriter out_;
  std::vector<uint8_t> module_;
  uint8_t regs_[256] = {};  // what the player last wrote, for read-modify-write
  Channel channels_[kChannels];
  bool playing_ = false;
  bool muted_ = false;
  bool fading_ = false;
  int fadeLevel_ = 0;
  int speed_ = kDefaultSpeed;
  int countdown_ = 0;
  int order_ = 0;  // where the next row comes from
  int row_ = 0;
  bool back_ = false;  // the next row is reached by going back
  Position current_;
  uint64_t rowsPlayed_ = 0;
  uint32_t loops_ = 0;
  int loopOrder_ = 0;
  bool truncated_ = false;
};
