#include "runtime/runtime.h"

#include <stdexcept>

namespace kolt {

Runtime::Runtime(Machine& m) : console(m), files(m), heap(m.dos().ProgramMemory()), random(m) {}

Runtime& RuntimeOf(Machine& m) {
  if (!m.resident()) m.SetResident(std::make_unique<Runtime>(m));
  auto* runtime = dynamic_cast<Runtime*>(m.resident());
  if (!runtime) throw std::logic_error("another program is resident");
  return *runtime;
}

}  // namespace kolt
