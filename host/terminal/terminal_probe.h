// The start-up question to a terminal, wherever it is (our own terminal, a
// caller's over telnet): what it offers and has, and from that the colours it
// gets. The host sends the question, feeds what comes back through its key
// decoder and hands the decoded events here until the probe is over; keys
// typed meanwhile stay among the events for the program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/terminal/key_map.h"
#include "host/terminal/terminal_renderer.h"

namespace kolt {

// KOLT_COLOR.
enum class ColourChoice : uint8_t { kAuto, kTrueColour, kPalette, k256, k16 };
// "", "auto", "truecolor", "truecolour", "palette", "256", "16"; anything
// else throws.
ColourChoice ParseColourChoice(const std::string& setting);

// What the environment says of the terminal; a program started from one
// terminal inside another inherits it, so it only confirms what the answers
// say, or stands in where the terminal gave none.
struct TerminalEnvironment {
  std::string term;            // TERM (a telnet caller's terminal type)
  std::string termProgram;     // TERM_PROGRAM
  std::string konsoleVersion;  // KONSOLE_VERSION
  std::string sty;             // STY: set inside GNU screen
  std::string colorTerm;       // COLORTERM: "truecolor" or "24bit" where 24-bit colour shows
};

class TerminalProbe {
 public:
  // How long a terminal may take to answer: one that never does costs this.
  static constexpr uint64_t kTimeout_us = 1000000;

  // Asks for the 16 colours from traits.paletteBase on (unless the choice is
  // true colour), the cursor style, the kitty keyboard flags, the terminal's
  // name and its device attributes; the answers go into `traits`, which must
  // outlive the probe.
  TerminalProbe(TerminalTraits& traits, ColourChoice choice, int64_t now_us, uint64_t timeout_us);

  [[nodiscard]] const std::string& Question() const { return question_; }
  // Takes the answers out of `events`, leaving the rest (keys) in order.
  void Take(std::vector<KeyEvent>& events);
  // Every answer has come, or the time is up.
  [[nodiscard]] bool Over(int64_t now_us) const { return done_ || now_us >= deadline_us_; }
  // When the host's wait must end at the latest: the end of the probe, or
  // the decoder's deadline (a bare Esc that may end an answer).
  [[nodiscard]] int64_t Wake_us(std::optional<uint64_t> decoderDeadline_us) const;

 private:
  TerminalTraits& traits_;
  bool askPalette_;
  std::string question_;
  int64_t deadline_us_;
  int attributesDue_ = 1, attributesSeen_ = 0;
  bool done_ = false;
};

// Which terminal answered, from its answers first and the environment
// second, and what follows for it: the syntax of its colour definitions,
// whether it has an alternate screen, whether 24-bit colour shows, its keys.
void IdentifyTerminal(TerminalTraits& traits, const TerminalEnvironment& env, bool tmux);
KeyDialect KeyDialectOf(const TerminalTraits& traits);

// The colour mode for what the probe found: palette indexes where the
// terminal reported a colour it will also change, inside tmux and on the
// Linux console; the nearest of the 16 or 256 colours inside GNU screen;
// true colour where it is known to show; the nearest colours elsewhere,
// unless the choice says otherwise.
ColourMode ChooseColours(const TerminalTraits& traits, ColourChoice choice, bool tmux);

}  // namespace kolt
