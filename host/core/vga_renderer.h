// The modelled VGA's text picture as pixels: 720x400 (640x400 with 8-dot
// characters), drawn scan line by scan line the way the CRT controller and the
// attribute controller walk video memory, so start address, preset row scan and
// pel panning move the picture by single lines and pixels. No SDL here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "host/core/dac_rgb.h"
#include "host/core/display_latch.h"
#include "platform/vga_view.h"

namespace kolt {

// The character generator: one byte per glyph scan line, bit 7 the leftmost
// of the eight columns, as the font planes of a VGA hold it.
struct GlyphAtlas {
  static constexpr int kGlyphs = 256;
  static constexpr int kMaxLines = 32;

  int lines = 16;                                   // scan lines each glyph has
  std::array<uint8_t, kGlyphs * kMaxLines> bits{};  // glyph c's line n at c * kMaxLines + n

  uint8_t& Line(int c, int line) { return bits[static_cast<std::size_t>(c * kMaxLines + line)]; }
  uint8_t Line(int c, int line) const { return bits[static_cast<std::size_t>(c * kMaxLines + line)]; }
  // The font file's ninth column, one bit per line: kept to check it against
  // the hardware's rule, never drawn (the rule draws it).
  std::array<uint32_t, kGlyphs> ninthColumn{};
};

class VgaRenderer {
 public:
  static constexpr int kWidth = 720, kHeight = 400;
  static constexpr int kCellCount = VgaView::kCells;

  explicit VgaRenderer(const GlyphAtlas& atlas) : atlas_(atlas) {}

  // Width in pixels of the picture for this view: 9 or 8 dots a character.
  static int PictureWidth(const VgaView& view) { return view.nineDot ? kWidth : 640; }

  // Draws the whole picture into `pixels` (kHeight rows of `pitch_px` 0xFFRRGGBB
  // pixels, at least PictureWidth wide). Blink phases follow view.frame.
  void Render(const VgaView& view, uint32_t* pixels, int pitch_px) const;

  // Whether two views give the same picture: everything it depends on, the
  // frame number only through a blink phase that shows (a visible cursor, or
  // a blinking character on the page), so a waiting screen is not drawn again
  // every eight frames.
  static bool SamePicture(const VgaView& a, const VgaView& b);

 private:
  const GlyphAtlas& atlas_;
};

}  // namespace kolt
