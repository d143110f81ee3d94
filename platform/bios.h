// The BIOS services the program and the console driver use: video (int 10h
// functions 00h, 01h, 02h, 03h, 0Fh), keyboard (int 16h functions 0 and 1),
// wait (int 15h function 86h), and the keyboard interrupt that fills the buffer.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/bios_data.h"
#include "platform/keyboard.h"

namespace kolt {

class Machine;

class Bios {
 public:
  // Data area offsets in segment 40h (see BiosDataArea).
  static constexpr int kTickCount = BiosDataArea::kTickCount, kMidnight = BiosDataArea::kMidnight;
  static constexpr int kVideoMode = BiosDataArea::kVideoMode, kColumns = BiosDataArea::kColumns,
                       kCursorPos = BiosDataArea::kCursorPos, kCursorShape = BiosDataArea::kCursorShape,
                       kCrtcPort = BiosDataArea::kCrtcPort, kRows = BiosDataArea::kRows,
                       kCharHeight = BiosDataArea::kCharHeight, kVgaFlags = BiosDataArea::kVgaFlags;
  static constexpr uint32_t kFullBufferBeep_hz = 1000;
  static constexpr uint64_t kFullBufferBeep_us = 100000;

  explicit Bios(Machine& m) : m_(m) {}

  // Power-on: mode 3, data area filled in.
  void Reset();

  // int 10h
  void SetMode(uint8_t mode);                        // AH=00h
  void SetCursorShape(uint16_t cx);                  // AH=01h
  void SetCursorPosition(uint8_t col, uint8_t row);  // AH=02h, 0-based
  uint8_t CursorColumn() const;                      // AH=03h
  uint8_t CursorRow() const;
  uint8_t GetMode();  // AH=0Fh

  // int 16h
  // Both report a closed input (no key will ever come) as no key, at once;
  // InputClosed tells that apart from an empty buffer.
  std::optional<KeyPair> KeyStatus();  // AH=01h, does not remove
  std::optional<KeyPair> ReadKey();    // AH=00h, waits for a key
  bool InputClosed();
  // The program is spinning on the key status without reading keys (a
  // "hit any key" wait), as of its last keyboard call within `within_us`:
  // a host may then turn a tap into a key.
  bool WaitingForAnyKey(uint64_t within_us) const;

  // int 15h AH=86h: wait CX:DX microseconds. Returns the carry flag (false: done).
  bool Wait(uint32_t us);

  // Keyboard interrupt: a key from the keyboard. A full buffer beeps and drops it.
  // Hosts hand keys through Machine::PressKey, which keeps what does not fit.
  bool KeyboardInterrupt(KeyPair k);
  // The full-buffer beep for a key that is dropped: the speaker gate opens on
  // the timer's channel 2 for a moment, then the speaker is left as the
  // program had it.
  void RefuseKey();
  // Called at frame boundaries to end the full-buffer beep.
  void Tick();
  // Timer interrupt (IRQ 0): the tick count at 40:6Ch, 1,573,040 ticks a day.
  void TimerTick();

 private:
  Machine& m_;
  uint64_t beepEnds_us_ = 0;
  bool beeping_ = false;
  uint32_t savedCount_ = 0;
  uint8_t saved61_ = 0;
  uint64_t speakerWritesAtBeep_ = 0;
  uint64_t keyStatusAt_us_ = 0, keyReadAt_us_ = 0;
};

}  // namespace kolt
