// The module player for HSC-tracker modules: what ran from the timer-tick
// interrupt on the PC, driving the FM card through its two ports (388h index,
// 389h data). It has no clock of its own: whoever owns it calls Tick() 18.2065
// times a second (1,193,182 / 65,536 Hz), and every register write goes out
// through the port writer it was built with.
// The module format is described in hsc_format.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "player/hsc_format.h"

namespace kolt {

class HscPlayer {
 public:
  static constexpr size_t kInstrumentCount = hsc::kInstrumentCount;
  static constexpr size_t kInstrumentBytes = hsc::kInstrumentBytes;
  static constexpr size_t kOrderOffset = hsc::kOrderOffset;
  static constexpr int kOrderLength = hsc::kOrderLength;
  static constexpr size_t kPatternOffset = hsc::kPatternOffset;
  static constexpr int kRows = hsc::kRows;
  static constexpr int kChannels = hsc::kChannels;
  static constexpr size_t kRowBytes = hsc::kRowBytes;
  static constexpr size_t kPatternBytes = hsc::kPatternBytes;
  static constexpr int kMaxPatterns = hsc::kMaxPatterns;
  static constexpr size_t kMaxModuleBytes = hsc::kMaxModuleBytes;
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

}  // namespace kolt
