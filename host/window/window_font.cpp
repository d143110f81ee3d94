/*
 * Turns a TrueType font into a one-bit glyph atlas, with the first eight columns of each row in a
 * byte and the ninth kept apart. LoadGlyphAtlas checks the cell size while it renders code by
 * code. Each failed check throws, so a caller gets a complete atlas or none.
 */
#include "host/window/window_font.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>

#include <memory>
#include <stdexcept>

#include "host/core/cp437.h"

namespace kolt {

namespace {
constexpr int kCellWidth = 9, kCellHeight = 16;

std::runtime_error FontError(const std::string& path, const std::string& what) {
  return std::runtime_error("the window needs the VGA font " + path + " (" + what +
                            "); install the Debian package fonts-pc");
}

// SDL_ttf counts its users, so this pairs with anyone else's use of it.
struct TtfSession {
  TtfSession() : ok(TTF_Init() == 0) {}
  ~TtfSession() {
    // A failed TTF_Init took no count, so giving one back here would unbalance other users.
    if (ok) TTF_Quit();
  }
  TtfSession(const TtfSession&) = delete;
  TtfSession& operator=(const TtfSession&) = delete;
  bool ok;
};
}  // namespace

GlyphAtlas LoadGlyphAtlas(const std::string& path) {
  // Declared before the font, so it is destroyed after it: TTF_CloseFont must run before TTF_Quit.
  TtfSession ttf;
  if (!ttf.ok) throw std::runtime_error(std::string("cannot start SDL_ttf: ") + TTF_GetError());
  std::unique_ptr<TTF_Font, decltype(&TTF_CloseFont)> font(TTF_OpenFont(path.c_str(), kCellHeight),
                                                           &TTF_CloseFont);
  if (!font) throw FontError(path, TTF_GetError());
  TTF_SetFontHinting(font.get(), TTF_HINTING_MONO);
  if (TTF_FontHeight(font.get()) != kCellHeight) throw FontError(path, "its glyphs are not 16 pixels high");

  GlyphAtlas atlas;
  atlas.lines = kCellHeight;
  const SDL_Color white{255, 255, 255, 255};
  for (int c = 0; c < GlyphAtlas::kGlyphs; ++c) {
    const auto ch = static_cast<uint8_t>(c);
    const char32_t cp = Cp437ToUnicode(ch);
    int advance = 0;
    // Runs ahead of the blank-cell skip, so the codes left blank must be 9 wide too.
    if (TTF_GlyphMetrics32(font.get(), static_cast<Uint32>(cp), nullptr, nullptr, nullptr, nullptr,
                           &advance) != 0 ||
        advance != kCellWidth) {
      throw FontError(path, "its glyphs are not 9 pixels wide");
    }
    // Bytes 00h and FFh are blank cells; a space is as good as any glyph.
    if (cp == U' ' || ch == 0xFF) continue;
    std::unique_ptr<SDL_Surface, decltype(&SDL_FreeSurface)> glyph(
        TTF_RenderGlyph32_Solid(font.get(), static_cast<Uint32>(cp), white), &SDL_FreeSurface);
    if (!glyph) throw FontError(path, TTF_GetError());
    // Solid rendering gives an 8-bit surface, index 0 the background.
    if (glyph->format->BytesPerPixel != 1) throw FontError(path, "unexpected glyph surface");
    const auto* px = static_cast<const uint8_t*>(glyph->pixels);
    for (int y = 0; y < kCellHeight && y < glyph->h; ++y) {
      uint8_t bits = 0;
      for (int x = 0; x < 8 && x < glyph->w; ++x) {
        // Column 0 is the top bit: pixels in columns 0 and 3 give 0x80 | 0x10 = 0x90. Rows are
        // pitch bytes apart, which can exceed the width.
        if (px[y * glyph->pitch + x]) bits = static_cast<uint8_t>(bits | 0x80 >> x);
      }
      atlas.Line(ch, y) = bits;
      // Bit y stands for row y, so row 15 sets 0x8000; a surface under nine pixels wide leaves it
      // clear.
      if (glyph->w > 8 && px[y * glyph->pitch + 8]) atlas.ninthColumn[ch] |= 1u << y;
    }
  }
  return atlas;
}

}  // namespace kolt
