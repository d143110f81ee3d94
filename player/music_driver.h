// The module player as the program has it: resident on the FM card's timer
// tick, with the three calls the program makes (play, stop, fade out). It
// sits above the PC: the sound device knows it only as its tick client.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/sound_device.h"
#include "player/hsc_player.h"

namespace kolt {

class Machine;

class MusicDriver : public SoundDevice::TickClient {
 public:
  explicit MusicDriver(SoundDevice& device);

  void PlayTune(const uint8_t* module, size_t size);
  void StopMusic();
  void FadeOutMusic();

  // What plays, for tests: the module started last and still playing, or null.
  const uint8_t* CurrentTune() const;
  uint32_t TunesStarted() const;
  // For playing a tune once: the player stops on the tick that would take it
  // back to an earlier order (see HscPlayer::Loops).
  void SetStopAtLoop(bool stop);

  // For tools that inspect the player (position, loops): runs `f` on it under
  // the device's lock.
  template <typename F>
  auto WithPlayer(F&& f) {
    return device_.Locked([&] { return f(player_); });
  }

  void OnTick() override;  // under the device's lock

 private:
  SoundDevice& device_;
  HscPlayer player_;
  const uint8_t* tune_ = nullptr;
  uint32_t started_ = 0;
  bool stopAtLoop_ = false;
};

// The player on this sound device (or PC), installed on first use.
MusicDriver& MusicOf(SoundDevice& device);
MusicDriver& MusicOf(Machine& m);

}  // namespace kolt
