// The terminal key decoder on any byte stream, split into writes with pauses
// between them. It must never stall (a deadline that Tick does not move on
// would make the host poll without sleeping), must settle once input stops,
// and must decode a stream the same however it was split at one instant.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/terminal/key_decoder.h"

using namespace kolt;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// After Tick(now) nothing may be due at or before now.
void TickAndCheck(KeyDecoder& d, uint64_t now) {
  d.Tick(now);
  const auto due = d.Deadline();
  Check(!due || *due > now);
  Check(d.Idle() == !due.has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Chunks: a header byte (bits 0-3 the length, bits 4-7 the pause before it
  // in steps of 10 ms), then that many bytes.
  KeyDecoder chunked;
  std::vector<KeyEvent> events;
  uint64_t now = 1000000;
  size_t fed = 0;
  size_t i = 0;
  while (i < size) {
    const uint8_t header = data[i++];
    const size_t length = std::min<size_t>(header & 15, size - i);
    now += static_cast<uint64_t>(header >> 4) * 10000;
    TickAndCheck(chunked, now);
    chunked.Feed(std::string_view(reinterpret_cast<const char*>(data + i), length), now);
    if (const auto due = chunked.Deadline()) Check(*due > now);
    i += length;
    fed += length;
    for (const KeyEvent& e : chunked.TakeEvents()) events.push_back(e);
  }
  // Input stops: everything pending settles within the longest wait, in a
  // few steps at most.
  for (int step = 0; step < 4 && chunked.Deadline(); ++step) TickAndCheck(chunked, *chunked.Deadline());
  Check(chunked.Idle() && !chunked.Deadline());
  for (const KeyEvent& e : chunked.TakeEvents()) events.push_back(e);
  // A lone Esc can turn into a key of its own, never more than one per byte.
  Check(events.size() <= fed);

  // The bytes of the stream (headers left out) at one instant: one write, or
  // one byte a write, decode alike.
  std::string bytes;
  for (size_t j = 0; j < size;) {
    const size_t length = std::min<size_t>(data[j] & 15, size - j - 1);
    bytes.append(reinterpret_cast<const char*>(data + j + 1), length);
    j += 1 + length;
  }
  KeyDecoder whole, single;
  whole.Feed(bytes, now);
  for (const char c : bytes) single.Feed(std::string_view(&c, 1), now);
  Check(whole.TakeEvents() == single.TakeEvents());
  Check(whole.Deadline() == single.Deadline());
  return 0;
}
