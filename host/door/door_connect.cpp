/*
 * Opens the door's stream connection to the board and returns a descriptor that the caller then
 * owns. ConnectToBoard reads its setting as a Unix socket path if it begins with a slash, and
 * otherwise as a host and port that it resolves and tries address by address. Loopback filters
 * those addresses, and ConnectWithin makes each attempt, leaving its reason in a string that goes
 * into the exception's message.
 */
#include "host/door/door_connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kolt {

namespace {

bool Loopback(const sockaddr* a) {
  if (a->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(a);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (a->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a);
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
    return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

// Connects within `timeout_ms`; the descriptor is blocking again afterwards.
int ConnectWithin(int family, const sockaddr* addr, socklen_t len, int timeout_ms, std::string& why) {
  // Non-blocking, so connect returns at once and poll can bound the wait.
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  int err = 0;
  if (connect(fd, addr, len) != 0) {
    err = errno;
    if (err == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int ready;
      while ((ready = poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
      }
      // Writable only means the attempt has ended; SO_ERROR tells how, and sets err to 0 on
      // success.
      socklen_t errLen = sizeof err;
      if (ready == 0) {
        err = ETIMEDOUT;
      } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) != 0) {
        err = errno;
      }
    }
  }
  if (err != 0) {
    why = std::strerror(err);
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

int ConnectToBoard(const std::string& where, bool anyHost, int timeout_ms) {
  const std::string what = "KOLT_DOOR_CONNECT=" + where + ": ";
  std::string why;
  if (!where.empty() && where[0] == '/') {
    sockaddr_un addr{};
    if (where.size() >= sizeof addr.sun_path)
      throw std::runtime_error(what + "the socket's path is too long");
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, where.data(), where.size());
    const int fd =
        ConnectWithin(AF_UNIX, reinterpret_cast<const sockaddr*>(&addr), sizeof addr, timeout_ms, why);
    if (fd < 0) throw std::runtime_error(what + "cannot connect: " + why);
    return fd;
  }
  // The last colon, so [::1]:2323 splits into [::1] and 2323.
  const size_t colon = where.rfind(':');
  if (colon == std::string::npos || colon == 0)
    throw std::runtime_error(what + "must be HOST:PORT or the path of a Unix socket");
  std::string host = where.substr(0, colon);
  const std::string port = where.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // At most five digits, all checked before std::stoul runs, so it can neither throw nor overflow.
  bool portOk = !port.empty() && port.size() <= 5;
  for (const char c : port) portOk = portOk && c >= '0' && c <= '9';
  if (!portOk || std::stoul(port) < 1 || std::stoul(port) > 65535)
    throw std::runtime_error(what + "the port must be a number from 1 to 65535");

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int e = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); e != 0)
    throw std::runtime_error(what + "cannot find the host: " + gai_strerror(e));
  int fd = -1;
  bool refusedHost = false;
  for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    // The caller's session goes only to a board on this machine unless the
    // sysop says otherwise: a setting must not send it anywhere.
    if (!anyHost && !Loopback(a->ai_addr)) {
      refusedHost = true;
      continue;
    }
    // Each address gets the full timeout, so two that do not answer take twice as long.
    fd = ConnectWithin(a->ai_family, a->ai_addr, a->ai_addrlen, timeout_ms, why);
  }
  freeaddrinfo(found);
  if (fd >= 0) return fd;
  // An empty reason means no address was tried. If a loopback address was tried and failed, its
  // error is reported instead.
  if (refusedHost && why.empty())
    throw std::runtime_error(what + "not this machine; a board elsewhere needs KOLT_DOOR_CONNECT_ANY=yes");
  throw std::runtime_error(what + "cannot connect: " + why);
}

}  // namespace kolt
