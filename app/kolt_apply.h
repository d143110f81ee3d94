// The program's entry: start-up, the intro and the main cycle. Never returns;
// the program ends by throwing ProgramEnd from the DOS end-of-program service.
#pragma once

namespace kolt {

class Machine;

[[noreturn]] void KoltApply(Machine& m);

}  // namespace kolt
