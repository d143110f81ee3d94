// The BIOS data area at 0040:0000 as the fields the BIOS and the program use.
// The offsets are the PC's, and the bytes stay addressable as memory
// (PeekByte(0x40, offset)), so a program reading them raw sees the same.
//
//   49h  byte   video mode
//   4Ah  word   text columns
//   50h  2 x byte  cursor column, row of page 0
//   60h  word   cursor shape: end line (low), start line (high)
//   63h  word   CRT controller base port (3D4h colour)
//   6Ch  dword  timer ticks since midnight
//   70h  byte   midnight passed
//   84h  byte   text rows - 1
//   85h  word   character height in scan lines
//   89h  byte   VGA flags: bit 0 9-dot characters, bit 4 400 scan lines
#pragma once

#include <array>
#include <cstdint>

namespace kolt {

class BiosDataArea {
 public:
  static constexpr uint16_t kSegment = 0x40;
  static constexpr int kVideoMode = 0x49, kColumns = 0x4A, kCursorPos = 0x50, kCursorShape = 0x60,
                       kCrtcPort = 0x63, kTickCount = 0x6C, kMidnight = 0x70, kRows = 0x84,
                       kCharHeight = 0x85, kVgaFlags = 0x89;
  static constexpr uint8_t kNineDot = 0x01, kFourHundredLines = 0x10;

  uint8_t VideoMode() const { return bytes_[kVideoMode]; }
  void SetVideoMode(uint8_t v) { bytes_[kVideoMode] = v; }
  uint16_t Columns() const { return Word(kColumns); }
  void SetColumns(uint16_t v) { SetWord(kColumns, v); }
  uint8_t CursorColumn() const { return bytes_[kCursorPos]; }
  uint8_t CursorRow() const { return bytes_[kCursorPos + 1]; }
  void SetCursor(uint8_t column, uint8_t row) {
    bytes_[kCursorPos] = column;
    bytes_[kCursorPos + 1] = row;
  }
  uint16_t CursorShape() const { return Word(kCursorShape); }
  void SetCursorShape(uint16_t v) { SetWord(kCursorShape, v); }
  uint16_t CrtcPort() const { return Word(kCrtcPort); }
  void SetCrtcPort(uint16_t v) { SetWord(kCrtcPort, v); }
  uint32_t TickCount() const { return Word(kTickCount) | uint32_t{Word(kTickCount + 2)} << 16; }
  void SetTickCount(uint32_t v) {
    SetWord(kTickCount, static_cast<uint16_t>(v));
    SetWord(kTickCount + 2, static_cast<uint16_t>(v >> 16));
  }
  bool Midnight() const { return bytes_[kMidnight] != 0; }
  void SetMidnight(bool v) { bytes_[kMidnight] = v ? 1 : 0; }
  uint8_t LastRow() const { return bytes_[kRows]; }
  void SetLastRow(uint8_t v) { bytes_[kRows] = v; }
  uint16_t CharHeight() const { return Word(kCharHeight); }
  void SetCharHeight(uint16_t v) { SetWord(kCharHeight, v); }
  uint8_t VgaFlags() const { return bytes_[kVgaFlags]; }
  void SetVgaFlags(uint8_t v) { bytes_[kVgaFlags] = v; }
  bool NineDot() const { return (bytes_[kVgaFlags] & kNineDot) != 0; }

  std::array<uint8_t, 256>& Bytes() { return bytes_; }
  const std::array<uint8_t, 256>& Bytes() const { return bytes_; }

 private:
  uint16_t Word(int at) const { return static_cast<uint16_t>(bytes_[at] | bytes_[at + 1] << 8); }
  void SetWord(int at, uint16_t v) {
    bytes_[at] = static_cast<uint8_t>(v);
    bytes_[at + 1] = static_cast<uint8_t>(v >> 8);
  }

  std::array<uint8_t, 256> bytes_{};
};

}  // namespace kolt
