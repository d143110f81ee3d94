#include "screen/scroller.h"

#include "platform/machine.h"
#include "runtime/runtime.h"
#include "screen/palette.h"
#include "screen/resources.h"
#include "screen/video.h"

namespace kolt {

namespace {
constexpr uint8_t kRetraceBit = 0x08;
constexpr uint16_t kAttrPort = 0x3C0;
// Attribute register 13h (horizontal pel panning) with bit 5 set, so the
// display stays on while the controller is addressed.
constexpr uint8_t kPelPanningIndex = 0x33;
constexpr uint8_t kCrtcPresetRowScan = 0x08, kCrtcStartHigh = 0x0C, kCrtcStartLow = 0x0D;
constexpr uint16_t kCursorHidden = 0x2607, kCursorVisible = 0x0506;

struct Origin {
  uint16_t start;  // in cells for text modes, bytes for graphics
  uint8_t presetRowScan;
  uint8_t pan;
};

Origin ComputeOrigin(Machine& m, const ScreenState& s, int x, int y) {
  const BiosDataArea& bda = m.bda();
  const uint8_t mode = bda.VideoMode();
  if (mode > 7) {
    return {static_cast<uint16_t>(y * s.BytesPerRow + x / 8), 0, static_cast<uint8_t>(x % 8)};
  }
  const int width = (mode == 7 || bda.NineDot()) ? 9 : 8;
  // A zero character height is no text mode the BIOS sets; take the VGA's 16
  // rather than divide by it.
  const int height = bda.CharHeight() ? bda.CharHeight() : 16;
  const int column = x / width;
  int pan = x % width;
  // The 9-dot panning register counts 8, 0, 1, ..., 7 for shifts of 0 to 8 pixels.
  if (width == 9) pan = pan == 0 ? 8 : pan - 1;
  const int row = y / height;
  return {static_cast<uint16_t>(row * s.BytesPerRow / 2 + column), static_cast<uint8_t>(y % height),
          static_cast<uint8_t>(pan)};
}

void WriteCrtc(Machine& m, uint16_t port, uint8_t reg, uint8_t value) {
  m.Out(port, reg);
  m.Out(static_cast<uint16_t>(port + 1), value);
}
}  // namespace

void InitScroller(ScreenState& s) { s.BytesPerRow = 160; }

void SetScrollOrigin(Machine& m, const ScreenState& s, int16_t x, int16_t y) {
  const Origin o = ComputeOrigin(m, s, x, y);
  const auto crtc = m.bda().CrtcPort();
  const auto status = static_cast<uint16_t>(crtc + 6);

  // The start address is latched at the start of a frame, so it is changed
  // while one is being shown; the row scan and panning take effect at once,
  // so they go in during the next retrace, when nothing is drawn.
  while (!(m.In(status) & kRetraceBit)) {
  }
  while (m.In(status) & kRetraceBit) {
  }
  m.CliSti(false);
  WriteCrtc(m, crtc, kCrtcStartHigh, static_cast<uint8_t>(o.start >> 8));
  WriteCrtc(m, crtc, kCrtcStartLow, static_cast<uint8_t>(o.start));
  m.CliSti(true);
  while (!(m.In(status) & kRetraceBit)) {
  }
  m.CliSti(false);
  WriteCrtc(m, crtc, kCrtcPresetRowScan, o.presetRowScan);
  // The status read above left the attribute controller expecting an index.
  m.Out(kAttrPort, kPelPanningIndex);
  m.Out(kAttrPort, o.pan);
  m.CliSti(true);
}

void SmoothScroll(Machine& m, const ScreenState& s, int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  int x = x1, y = y1;
  const int stepX = x1 < x2 ? 1 : -1;
  const int stepY = y1 < y2 ? 1 : -1;
  while (x != x2 || y != y2) {
    if (x != x2) x += stepX;
    if (y != y2) y += stepY;
    SetScrollOrigin(m, s, static_cast<int16_t>(x), static_cast<int16_t>(y));
  }
}

void ScrollHome(Machine& m, const ScreenState& s) { SetScrollOrigin(m, s, 0, 0); }

void CursorOff(Machine& m) { m.bios().SetCursorShape(kCursorHidden); }

void CursorOn(Machine& m) { m.bios().SetCursorShape(kCursorVisible); }

namespace {
// The exit screen's motion, in scan lines. While the picture goes in, the
// origin shows blank buffer memory far below the page; the picture then
// drops from kDropStart, falling one line a step faster each 10 ms step, and
// bounces: each bounce starts at the speed kFirstBounce, slows by kBounceDrag
// a step, and starts kBounceLoss slower than the last.
constexpr int16_t kParkedRow = 1350;
constexpr int16_t kDropStart = 350;
constexpr uint16_t kDropStep_ms = 10;
constexpr int16_t kFirstBounce = 35;
constexpr int16_t kBounceDrag = 3;
constexpr int16_t kBounceLoss = 2;
}  // namespace

void ExitScroller(Machine& m, ScreenState& s) {
  for (int i = 0; i <= kLastDacEntry; ++i) {
    const auto at = static_cast<size_t>(i * 3);
    GetDacEntry(m, static_cast<uint8_t>(i), s.ExitPalette[at], s.ExitPalette[at + 1], s.ExitPalette[at + 2]);
  }
  CursorOff(m);
  // Show blank buffer memory far below the page while the picture goes in.
  SmoothScroll(m, s, 1, kParkedRow + 1, 0, kParkedRow);
  CopyToScreen(m, ImageCells(ExitImage), kScreenCellBytes);
  for (int i = 0; i <= kLastDacEntry; ++i) {
    const auto at = static_cast<size_t>(i * 3);
    SetDacEntry(m, static_cast<uint8_t>(i), s.ExitPalette[at], s.ExitPalette[at + 1], s.ExitPalette[at + 2]);
  }

  // A one-pixel SmoothScroll sets exactly its end position.
  auto setOrigin = [&m, &s](int16_t y) { SmoothScroll(m, s, 0, y, 0, static_cast<int16_t>(y + 1)); };

  // The drop: falling faster each step.
  s.ExitV = 0;
  s.ExitY = kDropStart;
  do {
    --s.ExitV;
    s.ExitY = static_cast<int16_t>(s.ExitY + s.ExitV);
    ConsoleOf(m).WaitMs(kDropStep_ms);
    if (s.ExitY >= 0) setOrigin(s.ExitY);
  } while (s.ExitY >= 0);
  ScrollHome(m, s);

  // The bounces, each lower than the last.
  s.ExitH = kFirstBounce;
  do {
    s.ExitV = s.ExitH;
    s.ExitY = 0;
    do {
      s.ExitV = static_cast<int16_t>(s.ExitV - kBounceDrag);
      s.ExitY = static_cast<int16_t>(s.ExitY + s.ExitV);
      if (s.ExitY >= 0) setOrigin(s.ExitY);
    } while (s.ExitY >= 0);
    s.ExitH = static_cast<int16_t>(s.ExitH - kBounceLoss);
  } while (s.ExitH > 0);
  SmoothScroll(m, s, 1, 1, 0, 0);

  // The key that ends the screen stays for the caller.
  while (!ConsoleOf(m).KeyWaiting()) {
  }
  m.bios().SetMode(3);
  CursorOn(m);
}

}  // namespace kolt
