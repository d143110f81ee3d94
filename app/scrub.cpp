#include <algorithm>
#include <cstring>

#include "app/screens.h"
#include "platform/machine.h"
#include "runtime/runtime.h"

namespace kolt {

namespace {
constexpr uint8_t kScrubByte = 0;
constexpr int32_t kLinkHeader = 6;  // far pointer to the next block, 16-bit size
constexpr int32_t kLargestBlock = 65520;
}  // namespace

void ScrubFreeMemory(Program& p) {
  Heap& heap = RuntimeOf(p.m).heap;
  uint32_t head = 0;  // far pointer; 0 ends the chain
  while (heap.MaxAvail() >= kLinkHeader) {
    const auto size = static_cast<uint16_t>(std::min(heap.MaxAvail(), kLargestBlock));
    const uint32_t address = heap.GetMem(size);
    uint8_t* block = heap.Bytes(address);
    for (int i = 0; i < 4; ++i) block[i] = static_cast<uint8_t>(head >> (8 * i));
    block[4] = static_cast<uint8_t>(size);
    block[5] = static_cast<uint8_t>(size >> 8);
    head = Heap::FarPointer(address);
  }
  while (head != 0) {
    const uint32_t address = Heap::LinearAddress(head);
    uint8_t* block = heap.Bytes(address);
    const uint32_t link = block[0] | block[1] << 8 | block[2] << 16 | static_cast<uint32_t>(block[3]) << 24;
    const uint16_t size = static_cast<uint16_t>(block[4] | block[5] << 8);
    std::memset(block, kScrubByte, size);
    heap.FreeMem(address, size);
    head = link;
  }
}

void ScrubStack(Program& p) {
  Dos& dos = p.m.dos();
  // The fill stops 14 bytes below this routine's stack pointer, short of the
  // fill operation's own frame.
  const uint16_t sp = dos.StackPointer();
  const uint16_t limit = dos.StackLimit();
  if (sp < limit + 14) return;
  std::memset(dos.StackBytes() + limit, kScrubByte, sp - 14u - limit);
}

}  // namespace kolt
