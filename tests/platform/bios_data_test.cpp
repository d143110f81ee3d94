// The typed BIOS data area against its bytes: each field at the PC's offset,
// little-endian, as a program peeking at segment 40h reads it.
#include "platform/bios_data.h"

#include <gtest/gtest.h>

#include "platform/machine.h"

namespace kolt {

namespace {

TEST(BiosDataTest, FieldsAreTheBytesAtTheirOffsets) {
  Machine m;  // power-on: mode 3
  m.bios().SetCursorPosition(7, 12);
  m.bda().SetTickCount(0x01020304);
  struct Case {
    const char* field;
    uint32_t value;
    uint16_t offset;
    int bytes;
  } const kCases[] = {
      {"video mode", m.bda().VideoMode(), 0x49, 1},
      {"columns", m.bda().Columns(), 0x4A, 2},
      {"cursor column", m.bda().CursorColumn(), 0x50, 1},
      {"cursor row", m.bda().CursorRow(), 0x51, 1},
      {"cursor shape", m.bda().CursorShape(), 0x60, 2},
      {"CRTC port", m.bda().CrtcPort(), 0x63, 2},
      {"ticks", m.bda().TickCount(), 0x6C, 4},
      {"last row", m.bda().LastRow(), 0x84, 1},
      {"character height", m.bda().CharHeight(), 0x85, 2},
      {"VGA flags", m.bda().VgaFlags(), 0x89, 1},
  };
  for (const Case& c : kCases) {
    uint32_t raw = 0;
    for (int i = 0; i < c.bytes; ++i)
      raw |= uint32_t{m.PeekByte(BiosDataArea::kSegment, static_cast<uint16_t>(c.offset + i))} << (8 * i);
    EXPECT_EQ(raw, c.value) << c.field;
  }
  EXPECT_EQ(m.bda().VideoMode(), 3);
  EXPECT_EQ(m.bda().Columns(), 80);
  EXPECT_EQ(m.bda().CrtcPort(), 0x3D4);
  EXPECT_EQ(m.bda().CursorShape(), 0x0D0E);
  EXPECT_EQ(m.bda().CharHeight(), 16);
  EXPECT_TRUE(m.bda().NineDot());
}

}  // namespace

}  // namespace kolt
