#include "runtime/random.h"

#include "platform/machine.h"

namespace kolt {

void RandomGenerator::Randomize() { randSeed_ = m_.dos().ClockHundredths(); }

uint16_t RandomGenerator::Random(uint16_t range) {
  randSeed_ = randSeed_ * 134775813u + 1;
  return static_cast<uint16_t>((uint64_t{randSeed_} * range) >> 32);
}

}  // namespace kolt
