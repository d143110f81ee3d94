// A real terminal emulator (libvterm) to feed the host's bytes into, and what
// it then shows. libvterm does not apply OSC 4, so colour definitions are
// parsed here and indexed colours resolved through them.
#pragma once

#include <vterm.h>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kolt {

class VtScreen {
 public:
  using Rgb = std::array<uint8_t, 3>;

  explicit VtScreen(int rows = 25, int cols = 80) : vt_(vterm_new(rows, cols)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    static const VTermScreenCallbacks kCallbacks = {
        nullptr, nullptr, nullptr, &VtScreen::OnProp, nullptr, nullptr, nullptr, nullptr,
    };
    vterm_screen_set_callbacks(screen_, &kCallbacks, this);
    static const VTermParserCallbacks kFallbacks = {
        nullptr, nullptr, nullptr, nullptr, &VtScreen::OnOsc, nullptr, nullptr,
    };
    vterm_screen_set_unrecognised_fallbacks(screen_, &kFallbacks, this);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
  }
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
  [[nodiscard]] char32_t Char(int row, int col) const {
    const uint32_t c = Cell(row, col).chars[0];
    return c == 0 ? U' ' : static_cast<char32_t>(c);
  }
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
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return std::nullopt;
    if (VTERM_COLOR_IS_RGB(&c)) return Rgb{c.rgb.red, c.rgb.green, c.rgb.blue};
    if (c.indexed.idx < 16) return palette_[c.indexed.idx];
    return std::nullopt;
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
  std::array<std::optional<Rgb>, 16> palette_{};
  bool paletteReset = false;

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
    self->oscs.push_back(s);
    if (s == "104") {
      self->paletteReset = true;
      self->palette_.fill(std::nullopt);
    }
    if (s.starts_with("4;")) self->ApplyOsc4(s.substr(2));
    return 1;
  }
  // "n;rgb:rr/gg/bb;n;rgb:..." as xterm takes it.
  void ApplyOsc4(const std::string& body) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
      const size_t semi = body.find(';', start);
      parts.push_back(body.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
      if (semi == std::string::npos) break;
      start = semi + 1;
    }
    if (parts.size() % 2 != 0) throw std::runtime_error("odd OSC 4: " + body);
    for (size_t i = 0; i < parts.size(); i += 2) {
      const int index = std::stoi(parts[i]);
      const std::string& colour = parts[i + 1];
      if (colour == "?") continue;  // a query, not a definition
      if (colour.size() != 12 || !colour.starts_with("rgb:") || colour[6] != '/' || colour[9] != '/') {
        throw std::runtime_error("bad colour " + colour);
      }
      if (index < 0 || index > 15) throw std::runtime_error("index out of the 16 colours: " + parts[i]);
      palette_[static_cast<size_t>(index)] =
          Rgb{static_cast<uint8_t>(std::stoi(colour.substr(4, 2), nullptr, 16)),
              static_cast<uint8_t>(std::stoi(colour.substr(7, 2), nullptr, 16)),
              static_cast<uint8_t>(std::stoi(colour.substr(10, 2), nullptr, 16))};
    }
  }

  VTerm* vt_;
  VTermScreen* screen_;
};

}  // namespace kolt
