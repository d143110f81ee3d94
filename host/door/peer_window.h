// What a TCP caller's kernel holds for it that its client has not read yet.
// The peer's kernel acknowledges our bytes into its receive buffer whether
// or not the client reads them, so our own unsent count stays small while
// frames pile up there; a client that stops reading for a while would then
// read a few hundred kilobytes of old frames before the current page. Each
// acknowledgement says how much room the peer has left, and from that how
// much it holds: the largest room it has offered minus the room it offers
// now, or, while its room keeps shrinking, all we have had acknowledged
// since it last had its room back (its buffer may grow meanwhile, which
// the room alone does not show).
#pragma once

#include <cstdint>

namespace kolt {

class PeerWindow {
 public:
  // `fd` need not be a socket: anything but TCP is not bounded here.
  explicit PeerWindow(int fd);

  [[nodiscard]] bool Tcp() const { return tcp_; }
  // Looks at the connection afresh: false if it cannot say.
  bool Sample();
  // Bytes the peer has taken and its client not read, as the last Sample
  // saw them (an estimate).
  [[nodiscard]] int Unread() const { return static_cast<int>(unread_); }
  // The connection's smoothed round trip.
  [[nodiscard]] int64_t RoundTrip_us() const { return rtt_us_; }
  // The peer's room now is taken as all it has, nothing held: for a peer
  // whose buffer shrank for good, which would otherwise seem never to read.
  void Rebase();

 private:
  int fd_;
  bool tcp_ = false;
  uint32_t largest_ = 0, window_ = 0;
  uint64_t acked_ = 0;
  uint64_t markAcked_ = 0, markUnread_ = 0;  // when its room last stopped shrinking
  uint64_t unread_ = 0;
  int64_t rtt_us_ = 0;
};

}  // namespace kolt
