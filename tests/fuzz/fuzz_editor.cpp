// EditField fed random key streams: it always returns or ends the program
// cleanly, and the text never outgrows what the field allows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/core/headless.h"
#include "input/editor.h"
#include "platform/machine.h"
#include "runtime/runtime.h"

using namespace kolt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const auto kind = static_cast<FieldKind>(data[0] % 7);
  const uint8_t width = static_cast<uint8_t>(data[1] % 60);
  const uint8_t column = static_cast<uint8_t>(1 + data[2] % 80);
  const bool upper = data[3] & 1;
  Machine m;
  HeadlessHost host;
  host.SetTail_us(50000);
  m.SetHost(&host);
  ConsoleOf(m).Init();
  // Keys in pairs (scan, ascii), 20 ms apart, after the field has opened.
  uint64_t t = 100000;
  for (size_t i = 4; i + 1 < size && i < 4 + 2 * 400; i += 2, t += 20000)
    host.AddKey(t, {data[i], data[i + 1]});
  EditorState state;
  std::string text;
  const std::string initial(data[3] % 5, 'a');
  try {
    EditField(m, state, text, initial, kind, width, column, 3, '.', false, upper);
  } catch (const ProgramEnd&) {
    return 0;  // input ran out before Enter or Esc
  }
  if (text.size() > std::max<size_t>(width, initial.size())) std::abort();
  return 0;
}
