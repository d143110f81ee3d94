// The run-time library's random generator: a 32-bit linear congruential one,
// seeded from the DOS clock by Randomize.
#pragma once

#include <cstdint>

namespace kolt {

class Machine;

class RandomGenerator {
 public:
  explicit RandomGenerator(Machine& m) : m_(m) {}

  void Randomize();
  // 0 <= result < range, from the high bits of the next seed.
  uint16_t Random(uint16_t range);
  uint32_t RandSeed() const { return randSeed_; }
  void SetRandSeed(uint32_t seed) { randSeed_ = seed; }

 private:
  Machine& m_;
  uint32_t randSeed_ = 0;
};

}  // namespace kolt
