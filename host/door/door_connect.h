// The door's own connection to the board: boards that keep the caller's
// connection to themselves wait on a port of their own (or a Unix socket) for
// the door to connect back, and bridge the caller to it as a raw stream.
#pragma once

#include <string>

namespace kolt {

// `where` is HOST:PORT ([HOST]:PORT for an IPv6 address) or the path of a Unix
// stream socket. HOST must be this machine (loopback) unless `anyHost`.
// Returns the connected descriptor; throws std::runtime_error saying why not.
int ConnectToBoard(const std::string& where, bool anyHost, int timeout_ms);

}  // namespace kolt
