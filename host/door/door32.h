// The DOOR32.SYS drop file a board writes for a door: eleven lines, one value
// each. Everything in it comes from outside, so every field is checked, none
// of them names a file or a command, and the comm handle is used only once it
// is shown to be an open connection of the right kind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kolt {

struct Door32 {
  enum class Comm : uint8_t { kLocal = 0, kSerial = 1, kTelnet = 2 };
  enum class Emulation : uint8_t { kAscii = 0, kAnsi = 1, kAvatar = 2, kRip = 3, kMaxGraphics = 4 };
  // Larger files are not drop files.
  static constexpr size_t kMaxBytes = 4096;
  static constexpr size_t kMaxText = 100;

  Comm comm = Comm::kLocal;
  // Handle -1: no descriptor is handed over; the board bridges the caller to
  // the door's standard input and output itself, a raw stream.
  static constexpr int kStandardIo = -1;
  int handle = kStandardIo;  // an inherited file descriptor
  uint32_t baud = 0;
  std::string bbs;  // the board's software name and version
  uint32_t userRecord = 0;
  std::string realName, alias;
  uint32_t security = 0;
  uint32_t minutesLeft = 0;
  Emulation emulation = Emulation::kAnsi;
  uint32_t node = 0;
};

// Reads the drop file's text. Returns an error for the sysop, empty when good.
std::string ParseDoor32(std::string_view text, Door32& out);
// Reads and parses the file at `path` (a regular file of at most kMaxBytes).
std::string ReadDoor32(const std::string& path, Door32& out);
// For serial and telnet: the handle is an open descriptor of a stream socket
// (telnet), or of a stream socket or a terminal device open for reading and
// writing (serial). Returns an error, empty when good.
std::string CheckCommHandle(const Door32& d);

}  // namespace kolt
