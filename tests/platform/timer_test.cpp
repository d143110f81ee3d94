// The timer block: channel 0's tick on the model clock (and the module player
// it drives, whatever listens), channel 2 and port 61h for the speaker, and
// the BIOS's full-buffer beep through that gate.
#include "platform/timer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "music/music.h"
#include "platform/machine.h"
#include "player/music_driver.h"
#include "runtime/runtime.h"
#include "screen/resources.h"

namespace kolt {

namespace {

constexpr double kTick_us = 65536.0 * 1e6 / 1193182.0;  // 54,925.4

TEST(TimerTest, TicksComeEvery65536InputCyclesWithNoDrift) {
  Machine m;
  m.AdvanceTo_us(3600ull * 1000000);
  // An hour: 65,543 whole ticks (3,600 x 18.2065), none lost to rounding.
  EXPECT_EQ(m.timer().Ticks(), 65543u);
  EXPECT_EQ(m.sound().TicksRun(), 65543u);
  // The BIOS counts them in its data area.
  const auto& bda = m.BiosData();
  EXPECT_EQ(bda[0x6C] | bda[0x6D] << 8 | bda[0x6E] << 16, 65543);
  // The next is due at the first microsecond at or after its exact time.
  EXPECT_EQ(m.timer().NextTick_us(), static_cast<uint64_t>(std::ceil(65544 * kTick_us)));
}

TEST(TimerTest, ChannelZeroTakesANewCountAfterBothBytesAtTheEndOfItsPeriod) {
  Machine m;
  m.Out(0x43, 0x36);  // channel 0, low then high, mode 3
  m.Out(0x40, 0x00);
  EXPECT_EQ(m.timer().NextTick_us(), static_cast<uint64_t>(std::ceil(kTick_us))) << "half a count";
  m.Out(0x40, 0x80);  // 8000h: twice the rate
  EXPECT_EQ(m.timer().NextTick_us(), static_cast<uint64_t>(std::ceil(kTick_us)));
  m.AdvanceTo_us(1000000);
  // The first period at the old count, then 32,768 cycles each.
  EXPECT_EQ(m.timer().Ticks(), 1u + static_cast<uint64_t>((1e6 - kTick_us) / (kTick_us / 2)));
}

TEST(TimerTest, SpeakerSoundsChannelTwoWhileBothGateBitsAreSet) {
  Machine m;
  struct Case {
    const char* what;
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    bool on;
    uint32_t hz;
  } const kCases[] = {
      {"count, then gate and data", {{0x43, 0xB6}, {0x42, 0xA9}, {0x42, 0x04}, {0x61, 0x03}}, true, 1000},
      {"gate alone", {{0x61, 0x01}}, false, 1000},
      {"data alone", {{0x61, 0x02}}, false, 1000},
      {"both again", {{0x61, 0x03}}, true, 1000},
      // Half a count changes nothing; the high byte brings the new pitch.
      {"low byte only", {{0x43, 0xB6}, {0x42, 0x54}}, true, 1000},
      {"then the high byte", {{0x42, 0x02}}, true, 2001},             // 0254h
      {"high byte access", {{0x43, 0xA6}, {0x42, 0x09}}, true, 517},  // 0900h
      {"gate closed", {{0x61, 0x00}}, false, 517},
  };
  for (const Case& c : kCases) {
    for (auto [port, value] : c.writes) m.Out(port, value);
    EXPECT_EQ(m.sound().SpeakerOn(), c.on) << c.what;
    EXPECT_EQ(m.sound().SpeakerHz(), c.hz) << c.what;
    EXPECT_EQ(m.In(0x61) & 3, m.timer().Port61() & 3) << c.what;
  }
}

TEST(TimerTest, ChannelZeroCountReadsBackThroughTheLatch) {
  Machine m;
  m.AdvanceTo_us(static_cast<uint64_t>(kTick_us / 4));
  m.Out(0x43, 0x00);  // latch channel 0
  const uint64_t at = m.Now_us();
  m.AdvanceTo_us(at + 5000);  // the latch holds while time goes on
  const int count = m.In(0x40) | m.In(0x40) << 8;
  EXPECT_NEAR(count, 65536 - static_cast<double>(at) * 1.193182, 2);
}

TEST(TimerTest, FullBufferBeepLeavesTheProgramsToneOnAfterwards) {
  Machine m;
  ConsoleOf(m).ToneOn(440);
  const uint32_t programHz = m.sound().SpeakerHz();
  for (int i = 0; i < 15; ++i) m.bios().KeyboardInterrupt({0x1E, 'a'});
  EXPECT_FALSE(m.bios().KeyboardInterrupt({0x1E, 'z'}));
  EXPECT_TRUE(m.sound().SpeakerOn());
  EXPECT_EQ(m.sound().SpeakerHz(), 1000u) << "the beep's own pitch";
  m.AdvanceTo_us(m.Now_us() + 200000);
  EXPECT_TRUE(m.sound().SpeakerOn()) << "the program's tone is still on";
  EXPECT_EQ(m.sound().SpeakerHz(), programHz);

  // A tone the program turns off during the beep stays off.
  m.bios().KeyboardInterrupt({0x1E, 'z'});
  ConsoleOf(m).ToneOff();
  m.AdvanceTo_us(m.Now_us() + 200000);
  EXPECT_FALSE(m.sound().SpeakerOn());
}

// The music runs from the timer tick on the model clock: a bare Machine with
// no audio output at all plays the tune on the virtual clock.
TEST(TimerTest, TuneTicksOnTheVirtualClockWithNoAudioOutput) {
  Machine m;
  std::vector<uint64_t> keyOns;
  m.sound().SetRegisterTap([&](uint8_t reg, uint8_t value, uint64_t) {
    if (reg >= 0xB0 && reg <= 0xB8 && (value & 0x20)) keyOns.push_back(m.Now_us());
  });
  m.AdvanceTo_us(30000);  // between two ticks
  PlayIntroTune(m);
  m.AdvanceTo_us(2000000);
  EXPECT_EQ(m.sound().SamplesRendered(), 0u) << "nothing listens";
  EXPECT_EQ(m.sound().TicksRun(), 36u);
  const uint64_t rows = MusicOf(m).WithPlayer([](HscPlayer& p) { return p.RowsPlayed(); });
  EXPECT_GT(rows, 10u);
  // The first row sounds on the first tick after the call.
  ASSERT_FALSE(keyOns.empty());
  EXPECT_EQ(keyOns.front(), static_cast<uint64_t>(std::ceil(kTick_us)));
}

// With interrupts off (a retrace wait) the tick waits, then runs at once.
TEST(TimerTest, TickHeldWhileInterruptsAreOff) {
  Machine m;
  m.CliSti(false);
  m.AdvanceTo_us(60000);
  EXPECT_EQ(m.sound().TicksRun(), 0u);
  m.CliSti(true);
  EXPECT_EQ(m.sound().TicksRun(), 1u);
  m.AdvanceTo_us(120000);
  EXPECT_EQ(m.sound().TicksRun(), 2u);
}

}  // namespace

}  // namespace kolt
