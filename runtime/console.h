// The console text driver that comes with the run-time library: a cursor and
// a current attribute over the 80x25 colour page, output with wrap, scroll and
// control codes written straight to video memory, key reads with the held-back
// scan code of extended keys, a millisecond wait and the speaker tone.
#pragma once

#include <cstdint>
#include <string_view>

namespace kolt {

class Machine;

class Console {
 public:
  static constexpr int kColumns = 80, kRows = 25;

  explicit Console(Machine& m) : m_(m) {}

  // Start-up: the current attribute becomes the one under the cursor, blink off.
  void Init();

  void SetTextMode(uint8_t mode);
  void ClearScreen();
  void MoveCursor(int column, int row);  // 1-based; outside the screen is ignored
  int CursorColumn() const;              // 1-based
  int CursorRow() const;
  void SetForeground(int colour);
  void SetBackground(int colour);
  uint8_t TextAttr() const { return attr_; }
  uint8_t StartAttr() const { return startAttr_; }
  void PutText(uint8_t c);
  void PutText(std::string_view text);
  void EndLine();
  bool KeyWaiting();
  uint8_t ReadKeyByte();
  void WaitMs(uint16_t ms);
  void ToneOn(uint16_t hz);
  void ToneOff();

  // The break key: writes ^C and ends the program.
  [[noreturn]] void Break();
  // Input that will never come again: a read error ends the program.
  [[noreturn]] void InputClosed();

 private:
  void StoreChar(uint8_t c);
  void LineFeed();
  void SyncCursor();
  void CheckBreak();

  Machine& m_;
  int col_ = 0, row_ = 0;  // 0-based
  uint8_t attr_ = 0x07;
  uint8_t startAttr_ = 0x07;
  bool scanHeld_ = false;
  uint8_t heldScan_ = 0;
};

}  // namespace kolt
