#include "screen/transitions.h"

#include "platform/machine.h"
#include "runtime/runtime.h"
#include "screen/video.h"

namespace kolt {

namespace {
constexpr int kColumns = 80, kRows = 25;
constexpr uint16_t kCollapseBlank = 0x0700;
constexpr uint8_t kGrey = 0x08;
constexpr int kCollapsePasses = 12;
constexpr int kMiddleRow = 12;

uint16_t CellIndex(int row, int column) { return static_cast<uint16_t>(row * kColumns + column); }

// Row 25 lies below the page: it reads as blank and takes no stores, so the
// collapse never touches memory past the screen.
uint16_t ReadCell(Machine& m, const ScreenState& s, int row, int column) {
  return row < kRows ? GetCell(m, s, CellIndex(row, column)) : kCollapseBlank;
}
void WriteCell(Machine& m, const ScreenState& s, int row, int column, uint16_t word) {
  if (row < kRows) PutCell(m, s, CellIndex(row, column), word);
}
}  // namespace

void ChooseClosingEffect(Machine& m, ScreenState& s, const Palette& screenPalette) {
  switch (RuntimeOf(m).random.Random(3)) {
    case 1: FadeOut(m, screenPalette, 0, kLastDacEntry, kClosingFadeSteps); break;
    case 2: CollapseScreen(m, s); break;
    default: WipeToGrey(m); break;
  }
}

void CollapsePass(Machine& m, const ScreenState& s) {
  for (int r = kMiddleRow; r >= 0; --r) {
    for (int c = 0; c < kColumns; ++c) {
      WriteCell(m, s, r + 1, c, ReadCell(m, s, r, c));
      WriteCell(m, s, r, c, kCollapseBlank);
    }
    for (int c = 0; c < kColumns; ++c) {
      WriteCell(m, s, 24 - r, c, ReadCell(m, s, 25 - r, c));
      WriteCell(m, s, 25 - r, c, kCollapseBlank);
    }
  }
}

void CollapseScreen(Machine& m, ScreenState& s) {
  s.ColourVideo = DetectVideoSegment(m);
  // The passes run flat out: the slide is as fast as the cell accesses.
  for (int pass = 0; pass < kCollapsePasses; ++pass) CollapsePass(m, s);
  Console& con = ConsoleOf(m);
  con.WaitMs(100);
  // Then the remaining line shrinks from both ends to the middle.
  for (int c = 0; c < kColumns / 2; ++c) {
    WriteCell(m, s, kMiddleRow, c, kCollapseBlank);
    WriteCell(m, s, kMiddleRow, kColumns - 1 - c, kCollapseBlank);
    con.WaitMs(10);
  }
}

void WipeToGrey(Machine& m) {
  uint8_t* vram = m.ColourBuffer();
  auto greyRow = [&m, vram](int row) {
    for (int c = 0; c < kColumns; ++c) vram[CellIndex(row, c) * 2 + 1] = kGrey;
    m.VideoCells(kColumns);
  };
  greyRow(kRows - 1);
  for (int r = kRows - 1; r >= 0; --r) {
    for (int c = 0; c < kColumns; ++c) vram[CellIndex(r, c) * 2] = ' ';
    m.VideoCells(kColumns);
    // The row above shows its text in grey for one step before it is blanked.
    if (r > 0) greyRow(r - 1);
    ConsoleOf(m).WaitMs(100);
  }
}

}  // namespace kolt
