// A real terminal emulator (libvterm) to feed the host's bytes into, and what
// it then shows. libvterm does not apply OSC 4, so colour definitions are
// parsed here and indexed colours resolved through them.
#pragma once

#include <vterm.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kolt {

// Feed passes bytes to libvterm, which keeps the cells and cursor and calls back for the rest:
// OnProp records terminal properties, OnOsc the colour definitions and resets. Tests then read
// cells through the accessors and the recorded state from the public fields. The callbacks hold a
// pointer to this object, so it cannot be copied.
class VtScreen {
 public:
  using Rgb = std::array<uint8_t, 3>;

  // How some terminals take colour definitions, as measured: st and konsole
  // apply only the first pair of an OSC 4 and ignore a bare OSC 104; st
  // resets only the first number of an OSC 104; konsole takes only "#rrggbb"
  // and resets a colour written any other way to its default.
  struct Quirks {
    bool firstPairOnly = false;
    bool bareResetIgnored = false;
    bool firstResetOnly = false;
    bool hashOnly = false;
  };

  explicit VtScreen(int rows = 25, int cols = 80, bool altScreenOn = true) : vt_(vterm_new(rows, cols)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    // Static because libvterm keeps the pointer and does not copy the table. The slots are
    // positional: OnProp must stay fourth and, in the table below, OnOsc fifth.
    static const VTermScreenCallbacks kCallbacks = {
        nullptr, nullptr, nullptr, &VtScreen::OnProp, nullptr, nullptr, nullptr, nullptr,
    };
    vterm_screen_set_callbacks(screen_, &kCallbacks, this);
    static const VTermParserCallbacks kFallbacks = {
        nullptr, nullptr, nullptr, nullptr, &VtScreen::OnOsc, nullptr, nullptr,
    };
    vterm_screen_set_unrecognised_fallbacks(screen_, &kFallbacks, this);
    // When off, libvterm refuses the switch, altScreen stays false and everything is drawn on the
    // one buffer.
    vterm_screen_enable_altscreen(screen_, altScreenOn ? 1 : 0);
    // Comes after the callbacks are set, so properties reported during the reset reach OnProp.
    vterm_screen_reset(screen_, 1);
  }
  // Frees the screen too: screen_ belongs to vt_ and must not be released separately.
  ~VtScreen() { vterm_free(vt_); }
  VtScreen(const VtScreen&) = delete;
  VtScreen& operator=(const VtScreen&) = delete;

  void Feed(std::string_view bytes) {
    vterm_input_write(vt_, bytes.data(), bytes.size());
    vterm_screen_flush_damage(screen_);
  }
  void Resize(int rows, int cols) { vterm_set_size(vt_, rows, cols); }

  [[nodiscard]] VTermScreenCell Cell(int row, int col) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &c);
    return c;
  }
  // An empty cell holds 0 and reads as a space, so erased and written spaces look alike. Combining
  // characters after the first code point are ignored.
  [[nodiscard]] char32_t Char(int row, int col) const {
    const uint32_t c = Cell(row, col).chars[0];
    return c == 0 ? U' ' : static_cast<char32_t>(c);
  }
  // Leading spaces stay, trailing ones go, and a blank row is "". Non-ASCII characters become '?',
  // so use Char to check those.
  [[nodiscard]] std::string RowText(int row, int cols = 80) const {
    std::string s;
    for (int col = 0; col < cols; ++col) {
      const char32_t c = Char(row, col);
      s += c < 0x80 ? static_cast<char>(c) : '?';
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  // The colour shown; indexed colours through the OSC 4 definitions seen.
  [[nodiscard]] std::optional<Rgb> Resolve(const VTermColor& c) const {
    // Must come first: libvterm marks defaults with a flag beside the RGB or indexed type, so a
    // default could otherwise pass as a plain colour.
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return std::nullopt;
    if (VTERM_COLOR_IS_RGB(&c)) return Rgb{c.rgb.red, c.rgb.green, c.rgb.blue};
    // Also nullopt when the index has no definition; FgDefault and BgDefault tell the two cases
    // apart.
    return palette_[c.indexed.idx];
  }
  [[nodiscard]] std::optional<Rgb> Fg(int row, int col) const { return Resolve(Cell(row, col).fg); }
  [[nodiscard]] std::optional<Rgb> Bg(int row, int col) const { return Resolve(Cell(row, col).bg); }
  [[nodiscard]] bool FgDefault(int row, int col) const {
    const VTermColor c = Cell(row, col).fg;
    return VTERM_COLOR_IS_DEFAULT_FG(&c);
  }
  [[nodiscard]] bool BgDefault(int row, int col) const {
    const VTermColor c = Cell(row, col).bg;
    return VTERM_COLOR_IS_DEFAULT_BG(&c);
  }
  [[nodiscard]] VTermPos Cursor() const {
    VTermPos p{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return p;
  }

  bool cursorVisible = true;
  bool altScreen = false;
  int cursorShape = 0;  // 0 until set
  bool cursorBlink = false;
  std::vector<std::string> oscs;  // every OSC string libvterm left to us
  // nullopt means not defined yet, or reset to the terminal's own default.
  std::array<std::optional<Rgb>, 256> palette_{};
  // Set by a bare OSC 104 that was obeyed, not by one the quirk ignored.
  bool paletteReset = false;
  std::array<std::string, 256> paletteSpec{};  // the last definition of each colour, as sent
  std::vector<int> entriesReset;               // colours reset one by one (OSC 104 with numbers)
  // Both count what was sent, before quirks drop anything, and queries are included.
  int osc4Sequences = 0, maxPairsPerOsc4 = 0;
  // Read while a sequence is parsed, so a change affects later input only.
  Quirks quirks;

 private:
  static int OnProp(VTermProp prop, VTermValue* val, void* user) {
    auto* self = static_cast<VtScreen*>(user);
    switch (prop) {
      case VTERM_PROP_CURSORVISIBLE: self->cursorVisible = val->boolean != 0; break;
      case VTERM_PROP_ALTSCREEN: self->altScreen = val->boolean != 0; break;
      case VTERM_PROP_CURSORSHAPE: self->cursorShape = val->number; break;
      case VTERM_PROP_CURSORBLINK: self->cursorBlink = val->boolean != 0; break;
      default: break;
    }
    return 1;
  }
  static int OnOsc(const char* command, size_t len, void* user) {
    auto* self = static_cast<VtScreen*>(user);
    const std::string s(command, len);
    // Recorded before any quirk applies, so ignored sequences can still be checked here.
    self->oscs.push_back(s);
    if (s == "104") {
      if (self->quirks.bareResetIgnored) return 1;
      self->paletteReset = true;
      self->palette_.fill(std::nullopt);
      self->paletteSpec.fill("");
    } else if (s.starts_with("104;")) {
      std::vector<std::string> numbers = Split(s.substr(4));
      // Split returns at least one part, so this only ever shortens the list.
      if (self->quirks.firstResetOnly) numbers.resize(1);
      for (const std::string& n : numbers) {
        const int index = std::stoi(n);
        if (index < 0 || index > 255) throw std::runtime_error("index out of the 256 colours: " + n);
        self->palette_[static_cast<size_t>(index)] = std::nullopt;
        self->paletteSpec[static_cast<size_t>(index)].clear();
        self->entriesReset.push_back(index);
      }
    }
    if (s.starts_with("4;")) self->ApplyOsc4(s.substr(2));
    return 1;
  }
  // Empty pieces are kept: "1;;5" gives three parts and "" gives one, which lets ApplyOsc4 notice
  // a missing half of a pair.
  static std::vector<std::string> Split(const std::string& body) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
      const size_t semi = body.find(';', start);
      parts.push_back(body.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
      if (semi == std::string::npos) break;
      start = semi + 1;
    }
    return parts;
  }
  // One component of rgb:r/g/b in 1 to 4 hex digits, to 8 bits as xterm scales it.
  static uint8_t Component(const std::string& hex) {
    // Checked by hand because stoul would also accept a sign, leading spaces or a "0x" prefix.
    if (hex.empty() || hex.size() > 4 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      throw std::runtime_error("bad colour component " + hex);
    const unsigned v = static_cast<unsigned>(std::stoul(hex, nullptr, 16));
    const unsigned max = (1u << (4 * hex.size())) - 1;
    // Scales by the largest value of that length, rounding to nearest: "f" is 15 of 15, so 255,
    // and "8" gives (8 * 255 + 7) / 15 = 136.
    return static_cast<uint8_t>((v * 255 + max / 2) / max);
  }
  // "n;rgb:rr/gg/bb;n;rgb:..." as xterm takes it.
  void ApplyOsc4(const std::string& body) {
    const std::vector<std::string> parts = Split(body);
    if (parts.size() % 2 != 0) throw std::runtime_error("odd OSC 4: " + body);
    ++osc4Sequences;
    maxPairsPerOsc4 = std::max(maxPairsPerOsc4, static_cast<int>(parts.size() / 2));
    for (size_t i = 0; i < parts.size(); i += 2) {
      // Later pairs are skipped unparsed, so even a malformed one does not throw under this quirk.
      if (quirks.firstPairOnly && i > 0) break;
      const int index = std::stoi(parts[i]);
      const std::string& colour = parts[i + 1];
      if (colour == "?") continue;  // a query, not a definition
      if (index < 0 || index > 255) throw std::runtime_error("index out of the 256 colours: " + parts[i]);
      if (colour.starts_with("#") && (colour.size() == 7 || colour.size() == 13)) {
        // Two or four digits a component. The first two of each are kept: "#aaaa55550000" becomes
        // aa, 55, 00.
        const size_t n = (colour.size() - 1) / 3;
        palette_[static_cast<size_t>(index)] =
            Rgb{Component(colour.substr(1, n).substr(0, 2)), Component(colour.substr(1 + n, n).substr(0, 2)),
                Component(colour.substr(1 + 2 * n, n).substr(0, 2))};
        paletteSpec[static_cast<size_t>(index)] = colour;
        continue;
      }
      // Comes after the "#" forms, so what gets here is a spelling konsole does not take: the
      // colour is reset, not left as it was.
      if (quirks.hashOnly) {
        palette_[static_cast<size_t>(index)] = std::nullopt;
        paletteSpec[static_cast<size_t>(index)].clear();
        continue;
      }
      // The search starts past "rgb:". A missing first slash makes the second search start from 0,
      // which does no harm because both are checked before use.
      const size_t slash1 = colour.find('/', 4), slash2 = colour.find('/', slash1 + 1);
      if (!colour.starts_with("rgb:") || slash1 == std::string::npos || slash2 == std::string::npos) {
        throw std::runtime_error("bad colour " + colour);
      }
      palette_[static_cast<size_t>(index)] = Rgb{Component(colour.substr(4, slash1 - 4)),
                                                 Component(colour.substr(slash1 + 1, slash2 - slash1 - 1)),
                                                 Component(colour.substr(slash2 + 1))};
      paletteSpec[static_cast<size_t>(index)] = colour;
    }
  }

  VTerm* vt_;
  VTermScreen* screen_;
};

}  // namespace kolt
