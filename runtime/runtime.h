// The program's language run-time: what its compiler's library brings along,
// resident in the PC's memory while the program runs. The PC knows it only as
// a Resident, through its break vector.
#pragma once

#include "platform/machine.h"
#include "runtime/console.h"
#include "runtime/files.h"
#include "runtime/heap.h"
#include "runtime/random.h"
#include "runtime/run_error.h"

namespace kolt {

class Runtime : public Resident {
 public:
  explicit Runtime(Machine& m);

  // Ctrl-Break ends the program at once, on whatever screen it is.
  void OnBreak() override { console.Break(); }
  // Nobody is there to answer: the end a key read on the closed input would make.
  void OnHangUp() override { console.InputClosed(); }

  Console console;
  Files files;
  Heap heap;
  RandomGenerator random;
};

// The run-time of the program on this PC, loaded on first use (the program's
// start-up, or a test driving a routine on a bare Machine).
Runtime& RuntimeOf(Machine& m);
inline Console& ConsoleOf(Machine& m) { return RuntimeOf(m).console; }

}  // namespace kolt
