/*
 * Text-mode helpers that work the display through its ports and reach screen memory either one
 * character-and-attribute word at a time or as a block. PutCell and GetCell choose their segment
 * by ColourVideo, which CollapseScreen sets from DetectVideoSegment before it moves cells;
 * CopyToScreen writes the colour buffer whatever that flag says.
 */
#include "screen/video.h"

#include <cstring>

#include "platform/machine.h"
#include "platform/vga_status.h"
#include "runtime/runtime.h"

namespace kolt {

void HideCursor(Machine& m) {
  m.Out(0x3D4, 0x0A);
  const uint8_t start = m.In(0x3D5);
  // Bit 5 of the cursor start register turns the cursor off; the other bits keep its start line.
  m.Out(0x3D5, static_cast<uint8_t>(start | 0x20));
}

void WaitRetrace(Machine& m) {
  m.CliSti(false);
  // Lets a retrace already under way run out, so the return falls at the start of a fresh one.
  while (m.In(InputStatus::kPort) & InputStatus::kRetrace) {
  }
  while (!(m.In(InputStatus::kPort) & InputStatus::kRetrace)) {
  }
  m.CliSti(true);
}

void DrainBiosKeys(Machine& m) {
  while (m.bios().KeyStatus()) m.bios().ReadKey();
}

bool DetectVideoSegment(Machine& m) {
  Console& con = ConsoleOf(m);
  // Console positions are 1-based: row 2, column 3 gives (80 + 2) * 2 = 164.
  const auto offset = static_cast<uint16_t>(((con.CursorRow() - 1) * 80 + (con.CursorColumn() - 1)) * 2);
  const uint16_t savedMono = m.PeekWord(kMonoSegment, offset);
  const uint16_t savedColour = m.PeekWord(kColourSegment, offset);
  con.PutText("A\b");
  const uint16_t mono = m.PeekWord(kMonoSegment, offset);
  const uint16_t colour = m.PeekWord(kColourSegment, offset);
  m.PokeWord(kMonoSegment, offset, savedMono);
  m.PokeWord(kColourSegment, offset, savedColour);
  if ((mono & 0xFF) == 'A') return false;
  // Neither buffer showing the probe still means colour: it is the only one a VGA backs.
  (void)colour;
  return true;
}

void PutCell(Machine& m, const ScreenState& s, uint16_t index, uint16_t word) {
  m.PokeWord(s.ColourVideo ? kColourSegment : kMonoSegment, static_cast<uint16_t>(index * 2), word);
}

uint16_t GetCell(Machine& m, const ScreenState& s, uint16_t index) {
  return m.PeekWord(s.ColourVideo ? kColourSegment : kMonoSegment, static_cast<uint16_t>(index * 2));
}

void CopyToScreen(Machine& m, const uint8_t* cells, uint16_t bytes) {
  std::memcpy(m.ColourBuffer(), cells, bytes);
  m.VideoCells(bytes / 2u);
}

}  // namespace kolt
