/*
 * Program calls and timer ticks share one HscPlayer here. The public calls take the device's lock
 * themselves, while OnTick runs with it already held, which is why the player's port writes can go
 * straight to WriteChipLocked. The same lock guards tune_, started_ and stopAtLoop_.
 */
#include "player/music_driver.h"

#include <memory>
#include <stdexcept>

#include "platform/machine.h"

namespace kolt {

MusicDriver::MusicDriver(SoundDevice& device)
    : device_(device),
      player_([&device](uint16_t port, uint8_t value) { device.WriteChipLocked(port, value); }) {}

void MusicDriver::PlayTune(const uint8_t* module, size_t size) {
  device_.BeforeChange();
  device_.Locked([&] {
    // The tune playing fades out on its own rather than stopping dead.
    if (player_.Playing()) device_.FadeOutChipLocked();
    // Play stops the old tune before checking the new module, so one that is too short leaves
    // tune_ null, yet still counts in started_.
    tune_ = player_.Play(module, size) ? module : nullptr;
    ++started_;
    return 0;
  });
}

void MusicDriver::StopMusic() {
  device_.BeforeChange();
  device_.Locked([&] {
    if (player_.Playing()) device_.FadeOutChipLocked();
    player_.Stop();
    tune_ = nullptr;
    return 0;
  });
}

void MusicDriver::FadeOutMusic() {
  device_.BeforeChange();
  device_.Locked([&] {
    player_.FadeOut();
    return 0;
  });
}

const uint8_t* MusicDriver::CurrentTune() const {
  // OnTick can end a tune without clearing tune_, so the pointer counts only while the player is
  // playing.
  return device_.Locked([&] { return player_.Playing() ? tune_ : nullptr; });
}

uint32_t MusicDriver::TunesStarted() const {
  return device_.Locked([&] { return started_; });
}

void MusicDriver::SetStopAtLoop(bool stop) {
  device_.Locked([&] {
    stopAtLoop_ = stop;
    return 0;
  });
}

void MusicDriver::OnTick() {
  player_.Tick();
  if (stopAtLoop_ && player_.Loops() > 0) {
    device_.FadeOutChipLocked();
    player_.Stop();
  }
}

MusicDriver& MusicOf(SoundDevice& device) {
  if (!device.tickClient()) device.SetTickClient(std::make_unique<MusicDriver>(device));
  auto* driver = dynamic_cast<MusicDriver*>(device.tickClient());
  if (!driver) throw std::logic_error("another tick client drives the FM card");
  return *driver;
}

MusicDriver& MusicOf(Machine& m) { return MusicOf(m.sound()); }

}  // namespace kolt
