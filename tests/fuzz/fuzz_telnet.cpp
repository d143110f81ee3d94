// The telnet layer on any byte stream from a caller. However the stream is
// split into reads it must give the same keys and the same answers, never
// more keys than bytes, never an answer to an answer (bounded replies), and
// escaped output must read back with every FFh as data and no command in it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/door/telnet.h"

using namespace kolt;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Telnet whole, single;
  whole.Opening();
  single.Opening();
  std::string keysWhole, keysSingle, repliesSingle;
  whole.Feed(bytes, keysWhole);
  const std::string repliesWhole = whole.TakeReplies();
  for (const char c : bytes) {
    single.Feed(std::string_view(&c, 1), keysSingle);
    repliesSingle += single.TakeReplies();
  }
  Check(keysWhole == keysSingle);
  Check(repliesWhole == repliesSingle);
  Check(keysWhole.size() <= size);
  // Each three-byte command gets at most one three-byte answer; a request
  // for the terminal type costs six.
  Check(repliesWhole.size() <= size * 2 + 6);
  Check(whole.TerminalTypes() == single.TerminalTypes());
  Check(whole.Size() == single.Size());
  for (const std::string& name : whole.TerminalTypes()) Check(name.size() <= Telnet::kMaxTerminalType);

  // What we send is read back as sent by a peer in binary mode: IAC doubled.
  std::string escaped;
  whole.Escape(bytes, escaped);
  Telnet peer;
  std::string back;
  peer.Feed(escaped, back);
  size_t iacs = 0, iacsBack = 0;
  for (const char c : bytes) iacs += static_cast<uint8_t>(c) == Telnet::kIac;
  for (const char c : back) iacsBack += static_cast<uint8_t>(c) == Telnet::kIac;
  Check(escaped.size() >= size + iacs);
  Check(iacsBack == iacs);
  Check(peer.TakeReplies().empty());
  return 0;
}
