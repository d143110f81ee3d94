#include "host/terminal/terminal_probe.h"

#include <algorithm>
#include <stdexcept>

namespace kolt {

ColourChoice ParseColourChoice(const std::string& setting) {
  if (setting.empty() || setting == "auto") return ColourChoice::kAuto;
  if (setting == "truecolor" || setting == "truecolour") return ColourChoice::kTrueColour;
  if (setting == "palette") return ColourChoice::kPalette;
  throw std::runtime_error("KOLT_COLOR must be truecolor, palette or auto");
}

// Its 16 colours (OSC 4, answered only where the palette can be redefined),
// the cursor style (DECRQSS), the kitty keyboard flags. Every terminal answers
// the device attributes: asked after each colour they tell which colour an
// answer without its number is (tmux's), or that a colour got none; the last
// one ends the wait.
TerminalProbe::TerminalProbe(TerminalTraits& traits, ColourChoice choice, int64_t now_us, uint64_t timeout_us)
    : traits_(traits),
      askPalette_(choice != ColourChoice::kTrueColour),
      deadline_us_(now_us + static_cast<int64_t>(timeout_us)) {
  if (askPalette_) {
    // One colour a question: some terminals drop a long OSC 4 whole.
    for (int i = 0; i < 16; ++i) {
      question_ += "\x1b]4;" + std::to_string(traits_.paletteBase + i) + ";?\x1b\\\x1b[c";
    }
    attributesDue_ += 16;
  }
  question_ += "\x1bP$q q\x1b\\\x1b[?u\x1b[c";
}

void TerminalProbe::Take(std::vector<KeyEvent>& events) {
  std::vector<KeyEvent> keys;
  for (KeyEvent& e : events) {
    switch (e.kind) {
      case KeyEvent::Kind::kPaletteReply: {
        const int colour = e.number >= 0 ? e.number - traits_.paletteBase : attributesSeen_;
        if (askPalette_ && colour >= 0 && colour < 16 && SafeColourString(e.text)) {
          traits_.palette[static_cast<size_t>(colour)] = std::move(e.text);
        }
        break;
      }
      case KeyEvent::Kind::kCursorStyle: traits_.cursorStyle = e.text; break;
      case KeyEvent::Kind::kKeyboardFlags: traits_.kittyKeyboard = true; break;
      case KeyEvent::Kind::kDeviceAttributes:
        if (++attributesSeen_ >= attributesDue_) done_ = true;
        break;
      default: keys.push_back(std::move(e)); break;
    }
  }
  events = std::move(keys);
}

int64_t TerminalProbe::Wake_us(std::optional<uint64_t> decoderDeadline_us) const {
  int64_t wake = deadline_us_;
  if (decoderDeadline_us) wake = std::min(wake, static_cast<int64_t>(*decoderDeadline_us));
  return wake;
}

ColourMode ChooseColours(const TerminalTraits& traits, ColourChoice choice, bool tmux) {
  const bool reported = std::any_of(traits.palette.begin(), traits.palette.end(),
                                    [](const std::string& c) { return !c.empty(); });
  if (choice == ColourChoice::kPalette ||
      (choice == ColourChoice::kAuto && (reported || tmux || traits.linuxConsole))) {
    return traits.linuxConsole ? ColourMode::kLinuxPalette : ColourMode::kPalette;
  }
  return ColourMode::kTrueColour;
}

}  // namespace kolt
