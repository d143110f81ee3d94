// The stream host's first moments on any bytes from a caller: the options
// and terminal type asked for, keys typed meanwhile, the first frame. The
// first byte repeats the rest (up to two megabytes, so a short input is a
// flood), the second says how the connection behaves (a raw line, a caller
// that never reads). However much comes, what the host keeps stays bounded,
// the machine is handed no more keys than it holds, and the phase ends on
// its deadline (libFuzzer's -timeout catches one that does not).
#include <fcntl.h>
#include <sanitizer/allocator_interface.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/door/stream_host.h"
#include "platform/machine.h"

using namespace kolt;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr size_t kMaxInput = 2u << 20;
// The machine itself, a page, the answers owed to a caller who does not read
// them and the keys the machine can take fit well; a flood's worth does not.
constexpr size_t kMaxKept = 2u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t repeats = (data[0] + 1u) * 2;
  const uint8_t how = data[1];
  const std::string pattern(reinterpret_cast<const char*>(data + 2), size - 2);

  // The caller's bytes wait in a file: read whole, then the end of input.
  const int in = memfd_create("caller", MFD_CLOEXEC);
  Check(in >= 0);
  for (size_t i = 0; i < repeats && i * pattern.size() < kMaxInput; ++i)
    Check(write(in, pattern.data(), pattern.size()) == static_cast<ssize_t>(pattern.size()));
  lseek(in, 0, SEEK_SET);
  // Our bytes go nowhere, or to a caller who never reads them.
  int out = -1, peer = -1;
  if (how & 1) {
    int pair[2];
    Check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
    out = pair[0];
    peer = pair[1];
    const int small = 4096;
    setsockopt(out, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  } else {
    out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  }
  Check(out >= 0);

  const size_t before = __sanitizer_get_current_allocated_bytes();
  {
    StreamSettings s;
    s.inFd = in;
    s.outFd = out;
    s.telnet = (how & 2) == 0;
    s.negotiation_us = 50000;  // long enough to read most of a flood
    s.probeTimeout_us = 20000;
    Machine m;
    auto host = MakeStreamHost(s);
    m.SetHost(host.get());
    try {
      host->Start(m);
      host->OnFrame(m, 1);
    } catch (const ProgramEnd&) {
      // A client that names itself dumb is told so and let go.
    }
    Check(__sanitizer_get_current_allocated_bytes() < before + kMaxKept);
    Check(m.PendingKeys() <= Machine::kMaxPendingKeys);
  }
  close(in);
  close(out);
  if (peer >= 0) close(peer);
  return 0;
}
