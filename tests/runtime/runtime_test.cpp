// The run-time library apart from the PC: its heap, its break handler, its
// answer to a closed input and its error report for what DOS refused.
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include "platform/machine.h"

namespace kolt {

namespace {

TEST(HeapTest, AllocatesReleasesAndMerges) {
  Machine m(Machine::Options{.heapBytes = 200000});
  Heap& heap = RuntimeOf(m).heap;
  EXPECT_EQ(heap.MaxAvail(), 200000);
  const uint32_t a = heap.GetMem(65520);
  const uint32_t b = heap.GetMem(10);
  EXPECT_EQ(heap.MaxAvail(), 200000 - 65520 - 16);
  heap.FreeMem(a, 65520);
  heap.FreeMem(b, 10);
  EXPECT_EQ(heap.MaxAvail(), 200000);
  EXPECT_EQ(Heap::LinearAddress(Heap::FarPointer(12345)), 12345u);
}

TEST(HeapTest, AskingForMoreThanTheLargestBlockIsRunTimeError203) {
  Machine m(Machine::Options{.heapBytes = 64});
  Heap& heap = RuntimeOf(m).heap;
  heap.GetMem(40);
  try {
    heap.GetMem(32);
    FAIL() << "no error";
  } catch (const ProgramEnd& e) {
    EXPECT_EQ(e.code, 203);
    EXPECT_EQ(e.report, "Runtime error 203: Heap overflow error");
  }
}

// Each DOS error a file call can meet, as the run-time reports it.
TEST(RunErrorTest, ADosFailureBecomesTheRunTimeErrorReport) {
  const struct {
    int dosError;
    int code;
    const char* text;
  } cases[] = {
      {kDosFileNotFound, 2, "File not found"},       {kDosPathNotFound, 3, "Path not found"},
      {kDosTooManyFiles, 4, "Too many open files"},  {kDosAccessDenied, 5, "File access denied"},
      {kDosInvalidHandle, 6, "Invalid file handle"}, {kDosDiskFull, 101, "Disk write error"},
      {kDosWriteFault, 101, "Disk write error"},     {kDosReadFault, 100, "Disk read error"},
  };
  for (const auto& c : cases) {
    const int code = RunErrorFromDos(c.dosError);
    EXPECT_EQ(code, c.code) << c.dosError;
    try {
      RunError(code, "saving NEO.PPC: why");
      ADD_FAILURE() << "went on";
    } catch (const ProgramEnd& e) {
      EXPECT_EQ(e.code, c.code);
      EXPECT_EQ(e.report,
                "Runtime error " + std::to_string(c.code) + ": " + c.text + " (saving NEO.PPC: why)");
    }
  }
  // Without a reason the line ends after the text.
  try {
    RunError(kErrDiskRead, "");
  } catch (const ProgramEnd& e) {
    EXPECT_EQ(e.report, "Runtime error 100: Disk read error");
  }
}

// A file call that DOS refuses ends the program; nothing found is no failure.
TEST(RunErrorTest, TheFileCallsEndTheProgramOnADosFailure) {
  Machine m(Machine::Options{.directory = "/nonexistent/kolt"});
  Files& files = RuntimeOf(m).files;
  EXPECT_THROW(files.Create("Neo.PPC"), ProgramEnd);
  EXPECT_THROW(files.Write(Dos::kFirstFileHandle, "x", 1), ProgramEnd);
  EXPECT_THROW(files.Close(Dos::kFirstFileHandle), ProgramEnd);
  EXPECT_THROW(files.FindFirst("Neo.PPC", 0x3F), ProgramEnd);
  Machine here;
  EXPECT_FALSE(RuntimeOf(here).files.FindFirst("", 0x3F).has_value());
}

// The PC alone keeps a break pending; with the run-time resident the next
// frame boundary ends the program, whatever it is doing.
TEST(RuntimeTest, BreakReachesTheRunTimeAtTheNextFrame) {
  for (const bool resident : {false, true}) {
    SCOPED_TRACE(resident);
    Machine m;
    if (resident) ConsoleOf(m).Init();
    m.PressBreak();
    const uint64_t frameEnd = Machine::FrameStart_us(m.Frame() + 1);
    if (!resident) {
      m.Spend_us(100000);
      EXPECT_TRUE(m.keyboard().BreakPending());
      continue;
    }
    try {
      m.Out(0x3C8, 0);  // any port access may cross the frame boundary
      m.Spend_us(100000);
      FAIL() << "the break did not end the program";
    } catch (const ProgramEnd& e) {
      EXPECT_EQ(e.code, ProgramEnd::kBreakCode);
      EXPECT_EQ(e.report, "");
      EXPECT_EQ(m.Now_us(), frameEnd + 2 * Machine::kVideoCost_us);  // the ^C on the screen
      EXPECT_FALSE(m.keyboard().BreakPending());
    }
  }
}

class ClosedInput : public HostLink {
 public:
  bool InputClosed() const override { return true; }
};

// The BIOS only reports that no key will come; the console driver turns
// that into the run-time's read error, at once rather than waiting forever.
TEST(RuntimeTest, AClosedInputIsReportedByTheBiosAndEndsTheProgramInTheConsole) {
  Machine m;
  ClosedInput host;
  m.SetHost(&host);
  EXPECT_FALSE(m.bios().KeyStatus().has_value());
  EXPECT_TRUE(m.bios().InputClosed());
  EXPECT_FALSE(m.bios().ReadKey().has_value());
  ASSERT_TRUE(m.PressKey({0x1E, 'a'}));
  EXPECT_FALSE(m.bios().InputClosed());  // a key still in the buffer is read first
  EXPECT_EQ(m.bios().ReadKey()->ascii, 'a');

  struct Case {
    const char* name;
    void (*call)(Console&);
  } const kCases[] = {
      {"key test", [](Console& c) { c.KeyWaiting(); }},
      {"key read", [](Console& c) { c.ReadKeyByte(); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      c.call(ConsoleOf(m));
      FAIL() << "returned";
    } catch (const ProgramEnd& e) {
      EXPECT_EQ(e.code, 100);
      EXPECT_NE(e.report.find("input closed"), std::string::npos) << e.report;
    }
  }
  m.SetHost(nullptr);
}

}  // namespace

}  // namespace kolt
