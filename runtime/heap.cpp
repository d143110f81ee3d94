#include "runtime/heap.h"

#include <algorithm>

namespace kolt {

namespace {
constexpr uint16_t kArenaSegment = 0x2000;  // where the heap starts in the PC's memory
}  // namespace

Heap::Heap(uint32_t bytes) : arena_(bytes) {
  if (bytes) free_.push_back({0, bytes - bytes % kGranule});
}

int32_t Heap::MaxAvail() const {
  uint32_t best = 0;
  for (const auto& b : free_) best = std::max(best, b.size);
  return static_cast<int32_t>(best);
}

uint32_t Heap::FreeBytes() const {
  uint32_t sum = 0;
  for (const auto& b : free_) sum += b.size;
  return sum;
}

uint32_t Heap::GetMem(uint32_t size) {
  const uint32_t need = (size + kGranule - 1) / kGranule * kGranule;
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    if (it->size >= need) {
      const uint32_t addr = it->address;
      it->address += need;
      it->size -= need;
      if (it->size == 0) free_.erase(it);
      return addr;
    }
  }
  RunError(kOverflowError, "");
}

void Heap::FreeMem(uint32_t address, uint32_t size) {
  const uint32_t len = (size + kGranule - 1) / kGranule * kGranule;
  auto it = std::lower_bound(free_.begin(), free_.end(), address,
                             [](const FreeBlock& b, uint32_t a) { return b.address < a; });
  it = free_.insert(it, FreeBlock{address, len});
  if (auto next = it + 1; next != free_.end() && it->address + it->size == next->address) {
    it->size += next->size;
    free_.erase(next);
  }
  if (it != free_.begin()) {
    auto prev = it - 1;
    if (prev->address + prev->size == it->address) {
      prev->size += it->size;
      free_.erase(it);
    }
  }
}

uint32_t Heap::FarPointer(uint32_t address) {
  const uint32_t seg = kArenaSegment + address / 16;
  return seg << 16 | (address % 16);
}

uint32_t Heap::LinearAddress(uint32_t farPointer) {
  return ((farPointer >> 16) - kArenaSegment) * 16 + (farPointer & 0xFFFF);
}

}  // namespace kolt
