#include "host/terminal/terminal_probe.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace kolt {

ColourChoice ParseColourChoice(const std::string& setting) {
  if (setting.empty() || setting == "auto") return ColourChoice::kAuto;
  if (setting == "truecolor" || setting == "truecolour") return ColourChoice::kTrueColour;
  if (setting == "palette") return ColourChoice::kPalette;
  if (setting == "256") return ColourChoice::k256;
  if (setting == "16") return ColourChoice::k16;
  throw std::runtime_error("KOLT_COLOR must be truecolor, palette, 256, 16 or auto");
}

// Its 16 colours (OSC 4, answered only where the palette can be redefined),
// the cursor style (DECRQSS), the kitty keyboard flags, its name (XTVERSION)
// and secondary attributes (DA2). Every terminal answers the device
// attributes: asked after each colour they tell which colour an answer
// without its number is (tmux's), or that a colour got none; the last one
// ends the wait. st answers DA2 as DA1: its second answer comes after the
// probe, with the keys, and is passed over there.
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
  question_ += "\x1bP$q q\x1b\\\x1b[?u\x1b[>0q\x1b[>c\x1b[c";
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
        traits_.attributes = std::move(e.text);
        if (++attributesSeen_ >= attributesDue_) done_ = true;
        break;
      case KeyEvent::Kind::kSecondaryAttributes: traits_.secondaryAttributes = std::move(e.text); break;
      case KeyEvent::Kind::kTerminalName: traits_.name = std::move(e.text); break;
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

namespace {

// The first number of DA2's answer: the terminal's type (41 xterm, 83 GNU
// screen, 84 tmux, 65 VTE, 24 mlterm, 64 zutty); -1 without an answer.
int SecondaryType(const std::string& params) {
  if (params.empty() || params[0] < '0' || params[0] > '9') return -1;
  return std::atoi(params.c_str());
}

bool Has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

}  // namespace

void IdentifyTerminal(TerminalTraits& t, const TerminalEnvironment& env, bool tmux) {
  const int type = SecondaryType(t.secondaryAttributes);
  TerminalKind kind = TerminalKind::kOther;
  // The innermost multiplexer answers for the terminal around it.
  if (type == 83 || (type < 0 && !env.sty.empty() && env.term.starts_with("screen"))) {
    kind = TerminalKind::kScreen;
  } else if (tmux || type == 84 || t.name.starts_with("tmux")) {
    kind = TerminalKind::kTmux;
  } else if (t.name.starts_with("Konsole") ||
             (t.secondaryAttributes == "1;115;0" && !env.konsoleVersion.empty())) {
    kind = TerminalKind::kKonsole;
  } else if (t.attributes == "6" && type < 0) {
    kind = TerminalKind::kSt;  // a VT102 that answers DA2 as DA1
  } else if (type == 64) {
    kind = TerminalKind::kZutty;
  } else if (t.name.starts_with("XTerm(") || type == 41) {
    kind = TerminalKind::kXterm;
  } else if (type == 65) {
    kind = TerminalKind::kVte;
  } else if (type == 24) {
    kind = TerminalKind::kMlterm;
  }
  t.kind = kind;
  t.colours256 = Has(env.term, "256color") || Has(env.term, "256colour");
  switch (kind) {
    case TerminalKind::kScreen:
      // Its alternate screen is off unless the user's screenrc turns it on.
      t.alternateScreen = false;
      t.trueColourKnown = false;
      break;
    case TerminalKind::kKonsole:
      t.syntax = PaletteSyntax{true, 1};
      t.trueColourKnown = true;
      break;
    case TerminalKind::kSt:
      t.syntax.pairsPerOsc = 1;
      t.trueColourKnown = true;
      break;
    case TerminalKind::kTmux:
      t.trueColourKnown = true;
      break;  // tmux turns 24-bit colour into what it can show
    case TerminalKind::kOther:
      t.trueColourKnown = env.colorTerm == "truecolor" || env.colorTerm == "24bit" ||
                          env.term.ends_with("-direct") || t.name.starts_with("kitty") ||
                          t.name.starts_with("WezTerm") || t.name.starts_with("foot") ||
                          t.name.starts_with("alacritty") || env.termProgram == "iTerm.app" ||
                          env.termProgram == "WezTerm" || env.termProgram == "vscode";
      break;
    default: t.trueColourKnown = true; break;
  }
}

KeyDialect KeyDialectOf(const TerminalTraits& traits) {
  return traits.kind == TerminalKind::kSt ? KeyDialect::kSt : KeyDialect::kCommon;
}

ColourMode ChooseColours(const TerminalTraits& traits, ColourChoice choice, bool tmux) {
  const bool screen = traits.kind == TerminalKind::kScreen;
  const bool nearest256 = traits.colours256;
  switch (choice) {
    case ColourChoice::kPalette:
      return traits.linuxConsole ? ColourMode::kLinuxPalette : ColourMode::kPalette;
    case ColourChoice::kTrueColour: return ColourMode::kTrueColour;
    case ColourChoice::k256: return ColourMode::kCube256;
    case ColourChoice::k16: return ColourMode::kNearest16;
    case ColourChoice::kAuto: break;
  }
  if (traits.linuxConsole) return ColourMode::kLinuxPalette;
  if (screen) return nearest256 ? ColourMode::kCube256 : ColourMode::kNearest16;
  const bool reported = std::any_of(traits.palette.begin(), traits.palette.end(),
                                    [](const std::string& c) { return !c.empty(); });
  // zutty answers with its colours but never changes one; konsole changes
  // them, but paints black backgrounds in its scheme's colour whatever
  // colour 0 is: both show the page right in 24-bit colour.
  const bool paletteShows = traits.kind != TerminalKind::kZutty && traits.kind != TerminalKind::kKonsole;
  if (tmux || (reported && paletteShows)) return ColourMode::kPalette;
  if (traits.trueColourKnown) return ColourMode::kTrueColour;
  return nearest256 ? ColourMode::kCube256 : ColourMode::kNearest16;
}

}  // namespace kolt
