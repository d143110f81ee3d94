// The SDL audio output on SDL's own stand-in drivers: the device thread pulls
// samples through the sound device, and a missing device is quiet.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "host/window/audio_sdl.h"
#include "platform/machine.h"

namespace kolt {

namespace {

class DriverScope {
 public:
  explicit DriverScope(const char* driver) { setenv("SDL_AUDIODRIVER", driver, 1); }
  ~DriverScope() { unsetenv("SDL_AUDIODRIVER"); }
};

TEST(SdlAudioTest, DeviceThreadRendersThroughTheSoundDeviceUntilStopped) {
  DriverScope driver("dummy");
  Machine m;
  SdlAudioOutput out;
  out.Start(m);
  ASSERT_TRUE(out.Open());
  EXPECT_LE(out.DeviceFrames(), 1024);
  // Wait (without a time limit worth asserting) for the callback to pull.
  for (int i = 0; i < 500 && m.sound().SamplesRendered() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GT(m.sound().SamplesRendered(), 0u);
  out.Stop();
  EXPECT_FALSE(out.Open());
  const uint64_t after = m.sound().SamplesRendered();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(m.sound().SamplesRendered(), after) << "nothing plays once stopped";
}

TEST(SdlAudioTest, NoDeviceMeansSilenceAndNoMessages) {
  DriverScope driver("no-such-driver");
  Machine m;
  SdlAudioOutput out;
  testing::internal::CaptureStderr();
  out.Start(m);
  const bool open = out.Open();
  out.Stop();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(open);
  EXPECT_EQ(m.sound().SamplesRendered(), 0u);
}

}  // namespace

}  // namespace kolt
