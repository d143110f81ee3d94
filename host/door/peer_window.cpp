// <linux/tcp.h> has the fields glibc's <netinet/tcp.h> lacks, and the two
// cannot be included together: this file keeps it to itself.
#include "host/door/peer_window.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>

namespace kolt {

PeerWindow::PeerWindow(int fd) : fd_(fd) { tcp_ = Sample(); }

bool PeerWindow::Sample() {
  tcp_info info{};
  socklen_t len = sizeof info;
  // Kernels before 5.4 do not say what room the peer offers.
  if (getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
      len < offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd) {
    return false;
  }
  const uint32_t previous = window_;
  window_ = info.tcpi_snd_wnd;
  acked_ = info.tcpi_bytes_acked;
  largest_ = std::max(largest_, window_);
  const uint64_t short_of_largest = largest_ - window_;
  if (window_ > previous || window_ == largest_) {
    markAcked_ = acked_;
    markUnread_ = short_of_largest;
  }
  unread_ = std::max(short_of_largest, markUnread_ + (acked_ - markAcked_));
  rtt_us_ = info.tcpi_rtt;
  return true;
}

void PeerWindow::Rebase() {
  largest_ = window_;
  markAcked_ = acked_;
  markUnread_ = unread_ = 0;
}

}  // namespace kolt
