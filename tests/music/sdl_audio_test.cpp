// The SDL audio output on SDL's own stand-in drivers: the device thread pulls
// samples through the sound device, and a missing device is quiet.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "host/window/audio_sdl.h"
#include "platform/machine.h"
#include "platform/sound_device.h"

namespace kolt {

namespace {

class DriverScope {
 public:
  explicit DriverScope(const char* driver) { setenv("SDL_AUDIODRIVER", driver, 1); }
  ~DriverScope() { unsetenv("SDL_AUDIODRIVER"); }
};

TEST(SdlAudioTest, ProgramRendersOnTheModelClockAndTheDevicePlaysIt) {
  DriverScope driver("dummy");
  Machine m;
  SdlAudioOutput out;
  out.Start(m);
  ASSERT_TRUE(out.Open());
  EXPECT_TRUE(out.Live());  // a host must keep every frame on time
  EXPECT_LE(out.DeviceFrames(), 1024);
  // Nothing is made until model time passes, whatever the device wants.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(m.sound().SamplesRendered(), 0u);
  m.AdvanceTo_us(200000);
  out.UpTo(m, m.Now_us());
  EXPECT_EQ(m.sound().SamplesRendered(), SampleAt_us(200000));
  const size_t queued = out.Queued();
  // 0.2 s at the device's rate, less what the resampler's filter still holds.
  EXPECT_LE(queued, static_cast<size_t>(0.2 * out.DeviceRate_hz()));
  EXPECT_GE(queued, static_cast<size_t>(0.17 * out.DeviceRate_hz()));
  // Wait (without a time limit worth asserting) for the device to play some.
  for (int i = 0; i < 500 && out.Queued() == queued; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LT(out.Queued(), queued);
  out.Stop();
  EXPECT_FALSE(out.Open());
  EXPECT_FALSE(out.Live());
}

TEST(SdlAudioTest, ASoundDeviceOnItsOwnIsRenderedAndTickedByTheDevice) {
  DriverScope driver("dummy");
  SoundDevice sound;
  SdlAudioOutput out;
  out.StartDevice(sound);
  ASSERT_TRUE(out.Open());
  for (int i = 0; i < 500 && sound.TicksRun() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GT(sound.TicksRun(), 0u);
  out.Stop();
  EXPECT_FALSE(out.Open());
  const uint64_t after = sound.SamplesRendered();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sound.SamplesRendered(), after) << "nothing plays once stopped";
}

TEST(SdlAudioTest, NoDeviceMeansSilenceAndNoMessages) {
  DriverScope driver("no-such-driver");
  Machine m;
  SdlAudioOutput out;
  testing::internal::CaptureStderr();
  out.Start(m);
  const bool open = out.Open();
  EXPECT_FALSE(out.Live());  // nothing plays: a host may nap
  out.Stop();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(open);
  EXPECT_EQ(m.sound().SamplesRendered(), 0u);
}

}  // namespace

}  // namespace kolt
