// The start-up scrubs of the modelled heap and stack.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/screens.h"
#include "platform/machine.h"
#include "runtime/runtime.h"

namespace kolt {

namespace {

TEST(ScrubTest, FillsAllFreeHeapAndGivesItBack) {
  for (uint32_t heap : {400u * 1024, 65520u, 65521u + 7, 100u, 5u}) {
    Machine m(Machine::Options{.heapBytes = heap});
    Heap& h = RuntimeOf(m).heap;
    std::fill(h.Bytes(0), h.Bytes(0) + h.Size(), 0xAA);
    const int32_t before = h.MaxAvail();
    Program p(m);
    ScrubFreeMemory(p);
    EXPECT_EQ(h.MaxAvail(), before) << heap;
    const uint32_t scrubbed = before >= 6 ? static_cast<uint32_t>(before) : 0;
    EXPECT_EQ(std::count(h.Bytes(0), h.Bytes(0) + scrubbed, 0), static_cast<long>(scrubbed)) << heap;
    if (scrubbed < h.Size()) {
      EXPECT_EQ(*h.Bytes(scrubbed), 0xAA) << heap;
    }
  }
}

TEST(ScrubTest, LessThanSixFreeBytesAllocatesNothing) {
  Machine m(Machine::Options{.heapBytes = 32});
  Heap& h = RuntimeOf(m).heap;
  const uint32_t big = h.GetMem(24);  // 8 bytes stay free
  const uint32_t rest = h.GetMem(3);  // now nothing but 0 bytes
  (void)big;
  (void)rest;
  EXPECT_LT(h.MaxAvail(), 6);
  Program p(m);
  ScrubFreeMemory(p);
  EXPECT_LT(h.MaxAvail(), 6);
}

TEST(ScrubTest, StackIsFilledUpTo14BytesBelowTheStackPointer) {
  Machine m;
  Dos& dos = m.dos();
  std::fill(dos.StackBytes(), dos.StackBytes() + Dos::kStackBytes, 0xCC);
  dos.SetStackPointer(0x2000);
  Program p(m);
  ScrubStack(p);
  const uint8_t* s = dos.StackBytes();
  EXPECT_EQ(s[dos.StackLimit() - 1], 0xCC);
  EXPECT_EQ(std::count(s + dos.StackLimit(), s + 0x2000 - 14, 0), 0x2000 - 14 - dos.StackLimit());
  EXPECT_EQ(s[0x2000 - 14], 0xCC);
  EXPECT_EQ(s[0x2000 - 1], 0xCC);
}

}  // namespace

}  // namespace kolt
