// The telnet protocol over a caller's connection, as a plain byte parser: fed
// what came in, it hands back the caller's keystrokes with the protocol taken
// out and queues the answers the protocol owes. It offers to echo and to
// suppress go-ahead (so the caller's client sends every key at once and shows
// only what we draw), asks for the terminal type and the window size, and
// uses binary mode both ways where the client agrees. No clock, no I/O.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolt {

class Telnet {
 public:
  static constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251;
  static constexpr uint8_t kSb = 250, kGa = 249, kEl = 248, kEc = 247, kAyt = 246, kAo = 245;
  static constexpr uint8_t kIp = 244, kBrk = 243, kDm = 242, kNop = 241, kSe = 240;
  static constexpr uint8_t kBinary = 0, kEcho = 1, kSuppressGoAhead = 3, kTerminalType = 24, kWindowSize = 31;
  static constexpr uint8_t kIs = 0, kSend = 1;
  // A terminal type name is at most 40 characters; a longer subnegotiation is
  // noise and is dropped whole.
  static constexpr size_t kMaxTerminalType = 40;
  static constexpr size_t kMaxSubnegotiation = 64;
  static constexpr size_t kMaxTerminalTypes = 8;

  struct WindowSize {
    int columns = 0, rows = 0;  // 0: the client does not know
    bool operator==(const WindowSize&) const = default;
  };

  // What we say first: our offers and requests, and the first request for the
  // terminal type, in case a board already agreed on the option with the client.
  std::string Opening();

  // Bytes from the caller. Appends the keystrokes to `keys`: doubled IAC as one
  // FFh, CR LF, CR NUL and a lone CR (or LF) as one CR, an interrupt as Ctrl-C.
  void Feed(std::string_view in, std::string& keys);
  // Protocol answers owed to the caller since the last call (not to be escaped).
  std::string TakeReplies();
  // Our bytes for the caller: IAC doubled, and outside binary mode a CR that
  // is not followed by LF sent as CR NUL.
  void Escape(std::string_view data, std::string& out) const;

  // Every terminal type the client named, in order, lower case; a name that
  // was not printable ASCII is recorded as empty.
  const std::vector<std::string>& TerminalTypes() const { return types_; }
  // True while a terminal type has been asked for and not answered or refused.
  bool TerminalTypePending() const;
  // Asks for the client's next terminal type (clients cycle through a list and
  // repeat the last one at its end). False if it cannot be asked.
  bool AskTerminalTypeAgain();
  // The last window size the client reported.
  std::optional<WindowSize> Size() const { return size_; }

  // The sides of an option that are on: ours (we do it) and the client's.
  bool Ours(uint8_t option) const { return us_[option] == State::kYes; }
  bool Theirs(uint8_t option) const { return him_[option] == State::kYes; }

 private:
  // One side of an option as RFC 1143 keeps it, so no answer is ever answered.
  enum class State : uint8_t { kNo, kYes, kWantNo, kWantYes };
  enum class Parse : uint8_t { kData, kIac, kVerb, kSb, kSbIac };

  void Command(uint8_t verb, uint8_t option);
  void Subnegotiation();
  void Send(uint8_t verb, uint8_t option);
  void Ask(uint8_t verb, uint8_t option);
  void RequestTerminalType();
  void DataByte(uint8_t b, std::string& keys);

  Parse parse_ = Parse::kData;
  uint8_t verb_ = 0;
  bool afterCr_ = false;
  std::string sb_;
  bool sbOverflow_ = false;
  std::array<State, 256> us_{}, him_{};
  std::string replies_;
  std::vector<std::string> types_;
  bool typeAsked_ = false;
  std::optional<WindowSize> size_;
};

}  // namespace kolt
