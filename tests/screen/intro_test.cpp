// The intro, run headless: fade-in, the bouncing prompt, the key that ends it.
#include "screen/intro.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "host/core/headless.h"
#include "platform/machine.h"
#include "player/music_driver.h"
#include "runtime/runtime.h"
#include "screen/resources.h"
#include "support/port_recorder.h"

namespace kolt {

namespace {

constexpr int kRow25 = 24 * 80;

// Watches row 25 at every frame: where the prompt stands (the cell of its
// "H", one right of the column it was written at), 0 while there is none.
class PromptWatcher : public HeadlessHost {
 public:
  void OnFrame(Machine& m, uint64_t frame) override {
    HeadlessHost::OnFrame(m, frame);
    int column = 0;
    for (int c = 0; c < 80; ++c) {
      if (m.ColourBuffer()[(kRow25 + c) * 2] == 'H') column = c;  // 0-based H = 1-based prompt column
    }
    columns.push_back({frame, column});
    if (column != 0) lastRow25.assign(m.ColourBuffer() + kRow25 * 2, m.ColourBuffer() + (kRow25 + 80) * 2);
  }
  struct Seen {
    uint64_t frame;
    int column;
  };
  std::vector<Seen> columns;
  std::vector<uint8_t> lastRow25;
};

struct IntroRun {
  std::vector<PromptWatcher::Seen> prompt;  // frames from the first prompt to the fade-out
  std::vector<DacWrite> dac;
  uint64_t firstFadeOutFrame = 0;
};

IntroRun RunIntro(Machine& m, PromptWatcher& host) {
  m.SetHost(&host);
  Palette screenPalette{};
  PortRecorder rec(m);
  ShowIntro(m, screenPalette);
  m.SetHost(nullptr);
  IntroRun run;
  run.dac = rec.dac;
  // Black-out, 65 fade-in writes, then the fade-out.
  EXPECT_EQ(rec.dac.size(), 1u + 65u + 81u);
  if (rec.dac.size() < 67) return run;
  run.firstFadeOutFrame = rec.dac[66].frame;
  for (const auto& seen : host.columns) {
    if (seen.column != 0 && seen.frame <= run.firstFadeOutFrame) run.prompt.push_back(seen);
  }
  EXPECT_EQ(screenPalette, m.dac().Entries());  // the start-up palette, back after the mode set
  return run;
}

TEST(IntroTest, PromptGlidesOneColumnAFrameAndTurnsAt46And4) {
  Machine m;
  ConsoleOf(m).Init();
  PromptWatcher host;
  host.AddKey(Machine::FrameStart_us(300) + 1, {0x39, ' '});
  const IntroRun run = RunIntro(m, host);

  std::vector<int> want;
  for (int c = 6; c <= 46; ++c) want.push_back(c);
  for (int round = 0; round < 3; ++round) {
    for (int c = 45; c >= 4; --c) want.push_back(c);
    for (int c = 5; c <= 46; ++c) want.push_back(c);
  }
  ASSERT_GT(run.prompt.size(), 200u);
  // The first prompt shows in the frame after the 65 fade-in writes, then one per frame.
  EXPECT_EQ(run.prompt.front().frame, run.dac[65].frame + 1);
  for (size_t i = 0; i < run.prompt.size(); ++i) {
    ASSERT_LT(i, want.size());
    EXPECT_EQ(run.prompt[i].column, want[i]) << "frame " << run.prompt[i].frame;
    EXPECT_EQ(run.prompt[i].frame, run.prompt.front().frame + i);
  }
  // The key came at frame 301; the fade-out starts there, the prompt stops.
  EXPECT_EQ(run.firstFadeOutFrame, 301u);
  EXPECT_EQ(run.prompt.back().frame, 301u);
}

TEST(IntroTest, PromptColoursAndNoTrail) {
  for (const int background : {0, 1}) {
    SCOPED_TRACE(background);
    Machine m;
    ConsoleOf(m).Init();
    ConsoleOf(m).SetBackground(background);
    PromptWatcher host;
    // Stop while moving left, one frame after the turn at 46, so both ends have moved.
    host.AddKey(Machine::FrameStart_us(66 + 45) + 1, {0x1C, 0x0D});
    const IntroRun run = RunIntro(m, host);
    ASSERT_FALSE(run.prompt.empty());
    const int column = run.prompt.back().column;  // 1-based
    EXPECT_EQ(column, 41);
    const std::string chars = ".H.I.T. .A.N.Y. .K.E.Y. .!.!. ";
    const std::string colours = "FF777777FF777777FF777777FF7777";
    const std::vector<uint8_t>& row = host.lastRow25;
    ASSERT_EQ(row.size(), 160u);
    for (int c = 0; c < 80; ++c) {
      const uint8_t ch = row[c * 2], attr = row[c * 2 + 1];
      const int i = c - (column - 1);
      if (i >= 0 && i < 30) {
        EXPECT_EQ(ch, chars[i] == '.' ? 0 : chars[i]) << "col " << c + 1;
        EXPECT_EQ(attr, background << 4 | std::stoi(colours.substr(i, 1), nullptr, 16)) << "col " << c + 1;
      } else {
        // Old prompts leave blanks behind: on the picture's background, nothing shows.
        EXPECT_TRUE(ch == ' ' || ch == 0) << "col " << c + 1;
        if (background == 0) {
          EXPECT_EQ(attr & 0x70, 0) << "col " << c + 1;
        }
      }
    }
  }
}

TEST(IntroTest, KeyBeforeStartEndsAfterFadeInAndOneFrame) {
  struct Case {
    const char* name;
    KeyPair key;
  };
  const Case kCases[] = {{"typed key", {0x1E, 'a'}}, {"function key", {0x3B, 0}}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Machine m;
    ConsoleOf(m).Init();
    PromptWatcher host;
    host.AddKey(0, c.key);
    host.AddKey(Machine::FrameStart_us(100), {0x1F, 's'});  // during the fade-out
    const IntroRun run = RunIntro(m, host);
    ASSERT_EQ(run.dac.size(), 147u);
    EXPECT_EQ(run.firstFadeOutFrame, run.dac[65].frame + 1);
    std::set<int> columns;
    for (const auto& seen : run.prompt) columns.insert(seen.column);
    EXPECT_EQ(columns, std::set<int>{6});

    // Drained: nothing reaches whoever reads keys next.
    EXPECT_EQ(m.keyboard().Count(), 0);
    EXPECT_FALSE(ConsoleOf(m).KeyWaiting());
    // Text mode 3 again: a blank page, the cursor hidden, the music silent.
    for (int i = 0; i < 80 * 25; ++i) {
      ASSERT_EQ(m.ColourBuffer()[i * 2], ' ');
      ASSERT_EQ(m.ColourBuffer()[i * 2 + 1], 0x07);
    }
    EXPECT_TRUE(m.crtc().CursorStart() & 0x20);
    EXPECT_EQ(MusicOf(m).CurrentTune(), nullptr);
    EXPECT_EQ(MusicOf(m).TunesStarted(), 1u);
  }
}

}  // namespace

}  // namespace kolt
