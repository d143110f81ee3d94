#include "runtime/console.h"

#include "platform/machine.h"
#include "runtime/run_error.h"

namespace kolt {

void Console::Init() {
  col_ = m_.bios().CursorColumn();
  row_ = m_.bios().CursorRow();
  const uint8_t under = m_.ColourBuffer()[(row_ * kColumns + col_) * 2 + 1];
  m_.VideoCells(1);
  startAttr_ = under & 0x7F;
  attr_ = startAttr_;
  scanHeld_ = false;
}

void Console::SetTextMode(uint8_t mode) {
  m_.bios().SetMode(mode);
  col_ = row_ = 0;
  attr_ = startAttr_;
  SyncCursor();
}

void Console::ClearScreen() {
  uint8_t* vram = m_.ColourBuffer();
  for (int i = 0; i < kColumns * kRows; ++i) {
    vram[i * 2] = 0x20;
    vram[i * 2 + 1] = attr_;
  }
  m_.VideoCells(kColumns * kRows);
  col_ = row_ = 0;
  SyncCursor();
  m_.Spend_us(Machine::kBiosCost_us);
}

void Console::MoveCursor(int column, int row) {
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return;
  col_ = column - 1;
  row_ = row - 1;
  SyncCursor();
  m_.Spend_us(Machine::kBiosCost_us);
}

int Console::CursorColumn() const { return col_ + 1; }
int Console::CursorRow() const { return row_ + 1; }

void Console::SetForeground(int colour) { attr_ = static_cast<uint8_t>((attr_ & 0x70) | (colour & 0x0F)); }

void Console::SetBackground(int colour) {
  attr_ = static_cast<uint8_t>((attr_ & 0x8F) | ((colour & 0x07) << 4));
}

void Console::StoreChar(uint8_t c) {
  switch (c) {
    case 7: return;  // bell: the driver sounds nothing the program relies on
    case 8:
      if (col_ > 0) --col_;
      return;
    case 10: LineFeed(); return;
    case 13: col_ = 0; return;
    default: break;
  }
  uint8_t* cell = m_.ColourBuffer() + (row_ * kColumns + col_) * 2;
  cell[0] = c;
  cell[1] = attr_;
  m_.VideoCells(1);
  if (++col_ == kColumns) {
    col_ = 0;
    LineFeed();
  }
}

void Console::LineFeed() {
  if (row_ < kRows - 1) {
    ++row_;
    return;
  }
  uint8_t* vram = m_.ColourBuffer();
  for (int i = 0; i < kColumns * (kRows - 1) * 2; ++i) vram[i] = vram[i + kColumns * 2];
  for (int c = 0; c < kColumns; ++c) {
    vram[((kRows - 1) * kColumns + c) * 2] = 0x20;
    vram[((kRows - 1) * kColumns + c) * 2 + 1] = attr_;
  }
  // Each cell of the rows below the top is read and written again, the last row blanked.
  m_.VideoCells(2 * kColumns * (kRows - 1) + kColumns);
}

void Console::SyncCursor() {
  m_.bios().SetCursorPosition(static_cast<uint8_t>(col_), static_cast<uint8_t>(row_));
}

void Console::PutText(uint8_t c) {
  StoreChar(c);
  SyncCursor();
  m_.Spend_us(Machine::kBiosCost_us);
}

void Console::PutText(std::string_view text) {
  for (const char ch : text) StoreChar(static_cast<uint8_t>(ch));
  SyncCursor();
  m_.Spend_us(Machine::kBiosCost_us);
}

void Console::EndLine() { PutText(std::string_view("\r\n", 2)); }

void Console::CheckBreak() {
  if (m_.keyboard().BreakPending()) Break();
}

void Console::Break() {
  m_.keyboard().TakeBreak();
  StoreChar('^');
  StoreChar('C');
  SyncCursor();
  throw ProgramEnd{ProgramEnd::kBreakCode, ""};
}

// A program waiting for a key on a closed input would wait forever: the
// run-time ends it with a read error instead.
void Console::InputClosed() { RunError(kErrDiskRead, "input closed"); }

bool Console::KeyWaiting() {
  CheckBreak();
  if (scanHeld_) return true;
  const bool waiting = m_.bios().KeyStatus().has_value();
  if (!waiting && m_.bios().InputClosed()) InputClosed();
  return waiting;
}

uint8_t Console::ReadKeyByte() {
  CheckBreak();
  if (scanHeld_) {
    scanHeld_ = false;
    return heldScan_;
  }
  const std::optional<KeyPair> key = m_.bios().ReadKey();
  if (!key) InputClosed();
  const KeyPair k = *key;
  CheckBreak();
  if (k.ascii == 0) {
    scanHeld_ = true;
    heldScan_ = k.scan;
  }
  return k.ascii;
}

void Console::WaitMs(uint16_t ms) { m_.Spend_us(uint64_t{ms} * 1000); }

void Console::ToneOn(uint16_t hz) {
  if (hz == 0) return;
  const uint32_t divisor = 1193182u / hz;
  m_.Out(0x43, 0xB6);
  m_.Out(0x42, static_cast<uint8_t>(divisor));
  m_.Out(0x42, static_cast<uint8_t>(divisor >> 8));
  m_.Out(0x61, static_cast<uint8_t>(m_.In(0x61) | 3));
}

void Console::ToneOff() { m_.Out(0x61, static_cast<uint8_t>(m_.In(0x61) & 0xFC)); }

}  // namespace kolt
