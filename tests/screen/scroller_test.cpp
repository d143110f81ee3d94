// Hardware smooth scrolling and the exit scroller, on the modelled CRT
// controller, attribute controller and BIOS data area.
#include "screen/scroller.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/core/headless.h"
#include "platform/machine.h"
#include "screen/palette.h"
#include "screen/resources.h"
#include "screen/video.h"
#include "support/port_recorder.h"

namespace kolt {

namespace {

void SetNineDot(Machine& m, bool nine) {
  auto& flags = m.BiosData()[Bios::kVgaFlags];
  flags = static_cast<uint8_t>(nine ? flags | 1 : flags & ~1);
}

TEST(ScrollerTest, SetScrollOriginProgramsTheRegisters) {
  struct Case {
    int16_t x, y;
    bool nineDot;
    uint8_t mode;
    uint16_t start;
    uint8_t rowScan, pan;
  };
  const Case kCases[] = {
      {0, 0, true, 3, 0, 0, 8},
      {0, 1350, true, 3, 6720, 6, 8},
      {1, 0, true, 3, 0, 0, 0},
      {8, 0, true, 3, 0, 0, 7},
      {9, 0, true, 3, 1, 0, 8},
      {13, 0, false, 3, 1, 0, 5},
      {0, 0, false, 3, 0, 0, 0},
      {8, 17, false, 3, 81, 1, 0},
      {2303, 4095, true, 3, 255 * 80 + 255, 15, 7},
      {9, 0, false, 7, 1, 0, 8},
      {13, 2, true, 0x12, 2 * 160 + 1, 0, 5},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "x=" << c.x << " y=" << c.y << (c.nineDot ? " 9-dot" : " 8-dot")
                                    << " mode " << int(c.mode));
    Machine m;
    ScreenState s;
    InitScroller(s);
    SetNineDot(m, c.nineDot);
    m.BiosData()[Bios::kVideoMode] = c.mode;
    m.crtc().SetReg(0x08, 0x6F);  // other bits of the row scan register are cleared
    m.Spend_us(3000);
    PortRecorder rec(m);
    SetScrollOrigin(m, s, c.x, c.y);
    EXPECT_EQ(m.crtc().StartAddress(), c.start);
    EXPECT_EQ(m.crtc().Reg(0x08), c.rowScan);
    EXPECT_EQ(m.attr().Reg(0x13), c.pan);
    EXPECT_TRUE(m.attr().DisplayOn());
    ASSERT_EQ(rec.origins.size(), 1u);
    EXPECT_TRUE(rec.origins[0].startOutsideRetrace);
    EXPECT_TRUE(rec.origins[0].scanInRetrace);
    EXPECT_TRUE(rec.origins[0].interruptsOff);
    // Returns right at the start of a retrace, with interrupts on again.
    EXPECT_TRUE(m.InRetrace());
    EXPECT_TRUE(m.InterruptsEnabled());
  }
}

TEST(ScrollerTest, CallsBackToBackMoveTheOriginOncePerFrame) {
  Machine m;
  ScreenState s;
  ScrollHome(m, s);
  PortRecorder rec(m);
  const uint64_t start = m.Frame();
  for (int16_t y = 1; y <= 30; ++y) SetScrollOrigin(m, s, 0, y);
  ASSERT_EQ(rec.origins.size(), 30u);
  for (size_t i = 0; i < rec.origins.size(); ++i) EXPECT_EQ(rec.origins[i].frame, start + i + 1);
}

struct Origin {
  uint16_t start;
  uint8_t rowScan, pan;
  bool operator==(const Origin&) const = default;
};

std::vector<Origin> Origins(const PortRecorder& rec) {
  std::vector<Origin> out;
  for (const OriginWrite& w : rec.origins) out.push_back({w.start, w.presetRowScan, w.pan});
  return out;
}

TEST(ScrollerTest, SmoothScrollSetsEveryPositionButTheFirst) {
  struct Case {
    int16_t x1, y1, x2, y2;
    std::vector<Origin> want;  // 9-dot characters, 16 scan lines
  };
  const Case kCases[] = {
      {0, 0, 3, 1, {{0, 1, 0}, {0, 1, 1}, {0, 1, 2}}},
      {5, 5, 5, 5, {}},
      {0, 0, 1, 0, {{0, 0, 0}}},
      // diagonal until x arrives, then y alone
      {0, 0, 2, 5, {{0, 1, 0}, {0, 2, 1}, {0, 3, 1}, {0, 4, 1}, {0, 5, 1}}},
      // backwards on both axes
      {3, 20, 1, 17, {{80, 3, 1}, {80, 2, 0}, {80, 1, 0}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "(" << c.x1 << "," << c.y1 << ") to (" << c.x2 << "," << c.y2 << ")");
    Machine m;
    ScreenState s;
    PortRecorder rec(m);
    SmoothScroll(m, s, c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(Origins(rec), c.want);
  }
}

TEST(ScrollerTest, CursorShapes) {
  Machine m;
  CursorOff(m);
  EXPECT_EQ(m.crtc().CursorStart(), 0x26);
  EXPECT_EQ(m.crtc().CursorEnd(), 0x07);
  CursorOn(m);
  EXPECT_EQ(m.crtc().CursorStart(), 0x05);
  EXPECT_EQ(m.crtc().CursorEnd(), 0x06);
}

// The exit scroller, decoded into (x, y) scroll origins with their frames.
struct ExitRun {
  struct Pos {
    int x, y;
    uint64_t frame;
  };
  std::vector<Pos> positions;
  uint64_t startFrame = 0, endFrame = 0;  // endFrame counts from startFrame
  bool paletteBackAtDrop = false, imageInPlaceAtDrop = false, cursorOffAtDrop = false;
};

ExitRun RunExitScroller(uint64_t keyAt_us, KeyPair key) {
  Machine m;
  HeadlessHost host;
  host.AddKey(keyAt_us, key);
  m.SetHost(&host);
  Palette custom{};
  for (size_t i = 0; i < custom.size(); ++i) custom[i] = static_cast<uint8_t>(i * 7 % 64);
  SetDacBlock(m, custom, 0, 255);
  WaitRetrace(m);
  ScreenState s;
  InitScroller(s);

  ExitRun run;
  const uint64_t start = m.Frame();
  run.startFrame = start;
  PortRecorder rec(m);
  auto previous = m.portTrace;
  m.portTrace = [&](uint16_t port, uint8_t value, uint64_t t) {
    previous(port, value, t);
    // The first drop position: the image and the palette are in place by now.
    if (port == 0x3C0 && rec.origins.size() == 2 && run.positions.empty()) {
      run.paletteBackAtDrop = m.dac().Entries() == custom;
      run.imageInPlaceAtDrop = std::equal(m.ColourBuffer(), m.ColourBuffer() + 4000, ImageCells(ExitImage));
      run.cursorOffAtDrop = m.crtc().CursorStart() == 0x26;
      run.positions.push_back({-1, -1, 0});
    }
  };
  ExitScroller(m, s);
  m.portTrace = nullptr;
  run.positions.clear();
  for (const OriginWrite& w : rec.origins) {
    const int x = w.pan == 8 ? 0 : w.pan + 1;
    const int y = w.start / 80 * 16 + w.presetRowScan;
    run.positions.push_back({x, y, w.frame - start});
  }
  run.endFrame = m.Frame() - start;

  // Ends in a fresh mode 3 with a visible cursor and the key still waiting.
  EXPECT_EQ(m.crtc().StartAddress(), 0);
  EXPECT_EQ(m.crtc().CursorStart(), 0x05);
  EXPECT_EQ(m.crtc().CursorEnd(), 0x06);
  EXPECT_NE(m.dac().Entries(), custom);
  EXPECT_EQ(m.keyboard().Count(), 1);
  EXPECT_EQ(m.keyboard().Peek(), key);
  m.SetHost(nullptr);
  return run;
}

TEST(ScrollerTest, ExitScrollerDropsBouncesAndWaitsForAKey) {
  const KeyPair enter{0x1C, 0x0D};
  const ExitRun run = RunExitScroller(300000, enter);  // pressed during the drop
  EXPECT_TRUE(run.paletteBackAtDrop);
  EXPECT_TRUE(run.imageInPlaceAtDrop);
  EXPECT_TRUE(run.cursorOffAtDrop);

  const std::vector<int> kDrop = {350, 348, 345, 341, 336, 330, 323, 315, 306, 296, 285, 273, 260,
                                  246, 231, 215, 198, 180, 161, 141, 120, 98,  75,  51,  26};
  const std::vector<int> kFirstBounce = {33,  62,  88,  111, 131, 148, 162, 173, 181, 186, 188,
                                         187, 183, 176, 166, 153, 137, 118, 96,  71,  43,  12};
  constexpr size_t kBouncePositions = 193;
  ASSERT_EQ(run.positions.size(), 1 + kDrop.size() + 1 + kBouncePositions + 1);
  for (const auto& p : run.positions) EXPECT_EQ(p.x, 0);

  // Off the page first, two frames in.
  EXPECT_EQ(run.positions[0].y, 1350);
  EXPECT_EQ(run.positions[0].frame, 2u);
  // The drop: one position every two frames (the 10 ms wait and the call).
  for (size_t i = 0; i < kDrop.size(); ++i) {
    EXPECT_EQ(run.positions[1 + i].y, kDrop[i]) << i;
    EXPECT_EQ(run.positions[1 + i].frame, 4 + 2 * i) << i;
  }
  // Home after the last wait of the drop, then the bounces, one position a frame.
  const size_t home = 1 + kDrop.size();
  EXPECT_EQ(run.positions[home].y, 0);
  EXPECT_EQ(run.positions[home].frame, 54u);
  std::vector<int> bounces;
  for (size_t i = home + 1; i < home + 1 + kBouncePositions; ++i) {
    bounces.push_back(run.positions[i].y);
    EXPECT_EQ(run.positions[i].frame, run.positions[i - 1].frame + 1) << i;
  }
  EXPECT_EQ(std::vector<int>(bounces.begin(), bounces.begin() + 22), kFirstBounce);
  // The last bounces: h = 7 sets 5, 6, 4; h = 5 sets 3, 2; h = 3 sets 1; h = 1 nothing.
  EXPECT_EQ(std::vector<int>(bounces.end() - 6, bounces.end()), (std::vector<int>{5, 6, 4, 3, 2, 1}));
  std::vector<int> peaks;
  for (size_t i = 1; i + 1 < bounces.size(); ++i) {
    if (bounces[i] > bounces[i - 1] && bounces[i] >= bounces[i + 1]) peaks.push_back(bounces[i]);
  }
  EXPECT_EQ(peaks, (std::vector<int>{188, 166, 146, 127, 109, 93, 78, 64, 52, 41, 31, 23, 16, 10, 6}));
  for (const int y : bounces) EXPECT_GE(y, 1);
  // At rest: (0, 0) from (1, 1), one frame after the last bounce.
  EXPECT_EQ(run.positions.back().x, 0);
  EXPECT_EQ(run.positions.back().y, 0);
  EXPECT_EQ(run.positions.back().frame, 248u);
  // The key pressed early does not shorten anything and ends the wait at once.
  EXPECT_EQ(run.endFrame, 248u);
}

TEST(ScrollerTest, ExitScrollerWaitsForALateKey) {
  const KeyPair f1{0x3B, 0};
  const ExitRun run = RunExitScroller(6000000, f1);
  EXPECT_EQ(run.positions.back().frame, 248u);
  // 6 s is 420.5 frames after power-on: the key shows at frame 421.
  EXPECT_EQ(run.startFrame + run.endFrame, 421u);
}

}  // namespace

}  // namespace kolt
