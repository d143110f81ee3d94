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
enum class ColourChoice : uint8_t { kAuto, kTrueColour, kPalette };
// "", "auto", "truecolor", "truecolour", "palette"; anything else throws.
ColourChoice ParseColourChoice(const std::string& setting);

class TerminalProbe {
 public:
  // How long a terminal may take to answer: one that never does costs this.
  static constexpr uint64_t kTimeout_us = 1000000;

  // Asks for the 16 colours from traits.paletteBase on (unless the choice is
  // true colour), the cursor style and the kitty keyboard flags; the answers
  // go into `traits`, which must outlive the probe.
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

// The colour mode for what the probe found: palette indexes where the
// terminal reported a colour (so it can redefine them), inside tmux and on the
// Linux console; true colour elsewhere, unless the choice says otherwise.
ColourMode ChooseColours(const TerminalTraits& traits, ColourChoice choice, bool tmux);

}  // namespace kolt
