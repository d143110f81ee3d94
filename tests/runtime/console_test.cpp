// The console driver over its operation table and edge cases.
#include <gtest/gtest.h>

#include <string>

#include "platform/machine.h"
#include "runtime/runtime.h"

namespace kolt {

namespace {

// Drives the console through its public calls and checks the result in the modelled hardware:
// character and attribute bytes, the CRT controller, the DAC, the speaker and the clock. Screen
// positions are 1-based, and the two cell readers turn them into byte offsets in the colour
// buffer, character first and attribute after it. The fixture initialises one console before each
// test; tests about start-up state build a fresh machine instead, because the attribute must be in
// memory before Init reads it. Keys enter through the keyboard or BIOS model and come out as bytes
// from ReadKeyByte.
uint8_t CharAt(Machine& m, int col, int row) { return m.ColourBuffer()[((row - 1) * 80 + col - 1) * 2]; }
uint8_t AttrAt(Machine& m, int col, int row) { return m.ColourBuffer()[((row - 1) * 80 + col - 1) * 2 + 1]; }

// The console reference is bound from the machine, so m has to be declared before con.
struct ConsoleTest : ::testing::Test {
  Machine m;
  Console& con = ConsoleOf(m);
  void SetUp() override { con.Init(); }
};

TEST_F(ConsoleTest, StartupAttributeIsTheOneUnderTheCursorWithoutBlink) {
  Machine fresh;
  fresh.ColourBuffer()[1] = 0x9E;  // blinking yellow on blue under (1,1)
  ConsoleOf(fresh).Init();
  EXPECT_EQ(ConsoleOf(fresh).TextAttr(), 0x1E);
  ConsoleOf(fresh).SetForeground(2);
  // Setting the mode drops the foreground just chosen and returns to the attribute found at Init:
  // 0x9E without its blink bit 0x80, which is 0x1E.
  ConsoleOf(fresh).SetTextMode(3);
  EXPECT_EQ(ConsoleOf(fresh).TextAttr(), 0x1E);
}

TEST_F(ConsoleTest, ForegroundAndBackgroundBitRules) {
  // The foreground replaces the low four bits and keeps the background. The background keeps just
  // three bits of the colour, so 8 turns 0x4C into 0x0C and 15 turns 0x07 into 0x77, with the
  // blink bit left clear.
  struct Case {
    uint8_t before;
    bool foreground;
    int colour;
    uint8_t after;
  } cases[] = {
      {0x17, true, 4, 0x14},  {0x4C, false, 8, 0x0C}, {0x1F, true, 3, 0x13},
      {0x0F, false, 1, 0x1F}, {0x07, true, 15, 0x0F}, {0x07, false, 15, 0x77},
  };
  for (const auto& c : cases) {
    Machine fresh;
    fresh.ColourBuffer()[1] = c.before;
    ConsoleOf(fresh).Init();
    if (c.foreground) {
      ConsoleOf(fresh).SetForeground(c.colour);
    } else {
      ConsoleOf(fresh).SetBackground(c.colour);
    }
    EXPECT_EQ(ConsoleOf(fresh).TextAttr(), c.after) << std::hex << int(c.before) << " " << c.colour;
  }
}

TEST_F(ConsoleTest, PutTextWrapsAtColumn80AndScrollsBelowRow25) {
  con.MoveCursor(79, 1);
  con.PutText("ab");
  EXPECT_EQ(CharAt(m, 79, 1), 'a');
  EXPECT_EQ(CharAt(m, 80, 1), 'b');
  // The wrap happens as soon as column 80 is filled, not when the next character arrives.
  EXPECT_EQ(con.CursorColumn(), 1);
  EXPECT_EQ(con.CursorRow(), 2);

  con.MoveCursor(1, 1);
  con.PutText("top");
  con.MoveCursor(1, 2);
  con.PutText("q");
  con.SetForeground(2);
  con.SetBackground(1);
  con.MoveCursor(80, 25);
  con.PutText("x");  // the 80th character of the last row scrolls the page
  EXPECT_EQ(CharAt(m, 80, 24), 'x');
  EXPECT_EQ(CharAt(m, 1, 1), 'q');  // row 2 moved up; "top" is gone
  EXPECT_EQ(CharAt(m, 1, 25), ' ');
  // The row freed by the scroll takes the current attribute, background 1 and foreground 2, so
  // 0x12.
  EXPECT_EQ(AttrAt(m, 1, 25), 0x12);
  EXPECT_EQ(con.CursorColumn(), 1);
  EXPECT_EQ(con.CursorRow(), 25);
}

TEST_F(ConsoleTest, ControlCodesAndCharacterZero) {
  con.MoveCursor(5, 3);
  con.PutText(std::string("A\bB", 3));
  // The backspace only steps back from column 6 to 5; it is the B that overwrites the A.
  EXPECT_EQ(CharAt(m, 5, 3), 'B');
  con.MoveCursor(1, 3);
  con.PutText("\b");
  EXPECT_EQ(con.CursorColumn(), 1);  // not past column 1
  con.PutText(std::string("\a", 1));
  EXPECT_EQ(con.CursorColumn(), 1);
  EXPECT_EQ(CharAt(m, 1, 3), ' ');
  con.MoveCursor(10, 3);
  con.PutText(std::string("\r\n", 2));
  EXPECT_EQ(con.CursorColumn(), 1);
  EXPECT_EQ(con.CursorRow(), 4);
  con.SetForeground(5);
  con.PutText(uint8_t{0});
  EXPECT_EQ(CharAt(m, 1, 4), 0);  // stored, shows blank
  EXPECT_EQ(AttrAt(m, 1, 4), 0x05);
  EXPECT_EQ(con.CursorColumn(), 2);
  con.MoveCursor(1, 25);
  con.PutText("\n");
  EXPECT_EQ(con.CursorRow(), 25);
}

TEST_F(ConsoleTest, MoveCursorOutsideTheScreenIsIgnored) {
  con.MoveCursor(7, 9);
  for (auto [c, r] : {std::pair{0, 1}, {81, 1}, {1, 0}, {1, 26}, {-3, -3}}) {
    con.MoveCursor(c, r);
    // A bad coordinate rejects the whole move: (81, 1) has a valid row, yet the row stays 9.
    EXPECT_EQ(con.CursorColumn(), 7);
    EXPECT_EQ(con.CursorRow(), 9);
  }
  EXPECT_EQ(m.crtc().CursorLocation(), 8 * 80 + 6);  // the hardware cursor follows
}

TEST_F(ConsoleTest, ClearScreenUsesTheCurrentAttribute) {
  con.SetBackground(1);
  con.MoveCursor(40, 12);
  con.ClearScreen();
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(m.ColourBuffer()[i * 2], ' ');
    ASSERT_EQ(m.ColourBuffer()[i * 2 + 1], 0x17);
  }
  EXPECT_EQ(con.CursorColumn(), 1);
  EXPECT_EQ(con.CursorRow(), 1);
}

TEST_F(ConsoleTest, SetTextModeRestoresPaletteCursorAndPage) {
  // Blacken the DAC and set the cursor's hide bit (0x20 within 0x2D), so the checks below can pass
  // only if the mode set restores both.
  m.dac().Entries().fill(0);
  m.crtc().SetReg(0x0A, 0x2D);
  con.MoveCursor(10, 10);
  con.PutText("zz");
  con.SetTextMode(3);
  EXPECT_EQ(m.dac().Entries()[7 * 3], 42);
  EXPECT_EQ(m.dac().Entries()[63 * 3 + 2], 63);
  EXPECT_EQ(m.crtc().CursorStart() & 0x20, 0);
  EXPECT_EQ(CharAt(m, 10, 10), ' ');
  EXPECT_EQ(con.CursorColumn(), 1);
  EXPECT_EQ(con.CursorRow(), 1);
  EXPECT_EQ(m.attr().PaletteReg(6), 0x14);
}

TEST_F(ConsoleTest, ExtendedKeyGivesZeroThenItsScanCode) {
  m.keyboard().Push({0x44, 0});  // F10
  m.keyboard().Push({0x1E, 'a'});
  EXPECT_TRUE(con.KeyWaiting());
  EXPECT_EQ(con.ReadKeyByte(), 0);
  EXPECT_TRUE(con.KeyWaiting());  // the held-back scan code counts as waiting
  // This takes the 'a' out of the buffer, so the key still reported as waiting can only be the
  // held-back scan code.
  m.bios().ReadKey();             // below the driver: the BIOS buffer moves on
  EXPECT_TRUE(con.KeyWaiting());
  EXPECT_EQ(con.ReadKeyByte(), 0x44);
  EXPECT_FALSE(con.KeyWaiting());
}

TEST_F(ConsoleTest, BufferHoldsFifteenKeysAndTheSixteenthBeeps) {
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(m.bios().KeyboardInterrupt({0x1E, static_cast<uint8_t>('a' + i)}));
  EXPECT_FALSE(m.bios().KeyboardInterrupt({0x1E, 'z'}));
  EXPECT_TRUE(m.sound().SpeakerOn());
  for (int i = 0; i < 15; ++i) EXPECT_EQ(con.ReadKeyByte(), 'a' + i);
  // The beep is timed by the model clock, so it ends only once that clock has moved on.
  con.WaitMs(200);
  EXPECT_FALSE(m.sound().SpeakerOn());
}

TEST_F(ConsoleTest, BreakWritesCaretCAndEnds) {
  con.MoveCursor(3, 2);
  m.keyboard().RaiseBreak();
  try {
    con.ReadKeyByte();
    FAIL() << "break did not end the program";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.code, 130);
    EXPECT_TRUE(end.report.empty());
  }
  // The ^C is written at the cursor, (3,2), before the exception leaves ReadKeyByte.
  EXPECT_EQ(CharAt(m, 3, 2), '^');
  EXPECT_EQ(CharAt(m, 4, 2), 'C');
}

TEST_F(ConsoleTest, ToneOnProgramsTheTimerAndSpeakerGate) {
  con.ToneOn(300);
  EXPECT_TRUE(m.sound().SpeakerOn());
  // The timer divides its clock by a whole number, so the pitch is only close to the one asked
  // for.
  EXPECT_NEAR(m.sound().SpeakerHz(), 300, 1);
  con.ToneOff();
  EXPECT_FALSE(m.sound().SpeakerOn());
}

TEST_F(ConsoleTest, WaitMsMovesTheClock) {
  const uint64_t t = m.Now_us();
  con.WaitMs(30);
  EXPECT_EQ(m.Now_us() - t, 30000u);
}

}  // namespace

}  // namespace kolt
