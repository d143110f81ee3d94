// The run-time library's heap: the memory DOS left the program, handed out in
// 8-byte granules from a free list kept in address order, merged on release.
// Addresses are offsets into the arena; a far pointer is seg:off of them.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/run_error.h"

namespace kolt {

class Heap {
 public:
  static constexpr uint16_t kGranule = 8;
  static constexpr int kOverflowError = kErrHeapOverflow;

  explicit Heap(uint32_t bytes);

  int32_t MaxAvail() const;        // the largest free block
  uint32_t GetMem(uint32_t size);  // its address; no block that big ends the program
  void FreeMem(uint32_t address, uint32_t size);
  uint32_t FreeBytes() const;
  uint8_t* Bytes(uint32_t address) { return &arena_.at(address); }
  uint32_t Size() const { return static_cast<uint32_t>(arena_.size()); }
  static uint32_t FarPointer(uint32_t address);  // seg << 16 | off, normalised
  static uint32_t LinearAddress(uint32_t farPointer);

 private:
  struct FreeBlock {
    uint32_t address, size;
  };

  std::vector<uint8_t> arena_;
  std::vector<FreeBlock> free_;
};

}  // namespace kolt
