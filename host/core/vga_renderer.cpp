#include "host/core/vga_renderer.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace kolt {

namespace {
constexpr int kCellsPerRow = VgaView::kColumns;
// One more cell than a row holds: panning shows up to 8 pixels of the cell
// after the last one, as the CRTC fetches it.
constexpr int kFetchedCells = kCellsPerRow + 1;
}  // namespace

void VgaRenderer::Render(const VgaView& view, uint32_t* pixels, int pitch_px) const {
  const int dots = view.nineDot ? 9 : 8;
  const int width = PictureWidth(view);
  // 9-dot panning counts 8, 0, 1, ..., 7 for shifts of 0 to 8 pixels; the
  // values above 8 are undefined there and shown unshifted.
  const int shift = view.nineDot ? (view.pelPanning < 8 ? view.pelPanning + 1 : 0) : (view.pelPanning & 7);
  const int maxScan = (view.charHeight > 0 ? view.charHeight : 16) - 1;

  std::array<uint32_t, 16> colour{};
  for (int c = 0; c < 16; ++c) {
    const auto rgb = view.Rgb(c);
    colour[static_cast<size_t>(c)] = DacToArgb(rgb[0], rgb[1], rgb[2]);
  }

  const bool lineGraphics = (view.acModeControl & 0x04) != 0;
  const int cursorFirst = view.CursorFirstLine(), cursorLast = view.CursorLastLine();
  const bool cursorShown = view.CursorShown() && VgaView::CursorPhaseOn(view.frame);

  std::array<uint32_t, kFetchedCells * 9> line{};
  // Plain pointers in the inner loop keep unoptimised builds usable too.
  const uint8_t* vram = view.vram.data();
  const uint32_t* palette = colour.data();
  const uint8_t* glyphs = atlas_.bits.data();
  int rowScan = view.presetRowScan & 0x1F;
  uint16_t rowAddress = view.startAddress;
  for (int y = 0; y < kHeight; ++y) {
    const bool cursorLine = cursorShown && rowScan >= cursorFirst && rowScan <= cursorLast;
    const bool glyphLine = rowScan < atlas_.lines;
    uint32_t* out = line.data();
    for (int i = 0; i < kFetchedCells; ++i) {
      const auto address = static_cast<uint16_t>(rowAddress + i);
      const uint8_t* cell = vram + static_cast<size_t>(address % kCellCount) * 2;
      const uint8_t ch = cell[0], attr = cell[1];
      const uint32_t fg = palette[attr & 0x0F];
      const uint32_t bg = palette[view.Background(attr)];
      unsigned glyph = glyphLine && view.GlyphShown(attr) ? glyphs[ch * GlyphAtlas::kMaxLines + rowScan] : 0;
      // The ninth dot repeats the eighth for the line-drawing block C0h-DFh
      // only, so boxes join and letters keep their gap.
      unsigned ninth = lineGraphics && ch >= 0xC0 && ch <= 0xDF ? glyph & 1 : 0;
      if (cursorLine && address == view.cursorLocation) {
        glyph = 0xFF;
        ninth = 1;
      }
      for (int b = 0; b < 8; ++b) out[b] = (glyph << b) & 0x80 ? fg : bg;
      if (dots == 9) out[8] = ninth ? fg : bg;
      out += dots;
    }
    std::memcpy(pixels + static_cast<std::ptrdiff_t>(y) * pitch_px, line.data() + shift,
                static_cast<size_t>(width) * sizeof(uint32_t));
    // The row scan counter is five bits wide and only the maximum scan line
    // ends a character row, as on the CRTC.
    if (rowScan == maxScan) {
      rowScan = 0;
      rowAddress = static_cast<uint16_t>(rowAddress + kCellsPerRow);
    } else {
      rowScan = (rowScan + 1) & 0x1F;
    }
  }
}

namespace {

bool CharactersBlink(const VgaView& v) {
  if (!v.BlinkEnabled()) return false;
  // Every cell the picture can reach: a row more for the row scan, a cell more for panning.
  const int cells = (VgaRenderer::kHeight / std::max<int>(v.charHeight, 1) + 2) * VgaView::kColumns + 1;
  for (int i = 0; i < cells; ++i) {
    const size_t cell = static_cast<size_t>(v.startAddress + i) % VgaRenderer::kCellCount;
    if (v.vram[cell * 2 + 1] & 0x80) return true;
  }
  return false;
}

}  // namespace

bool VgaRenderer::SamePicture(const VgaView& a, const VgaView& b) {
  return a.vram == b.vram && a.dac == b.dac && a.acPalette == b.acPalette &&
         a.acModeControl == b.acModeControl && a.pelPanning == b.pelPanning &&
         a.startAddress == b.startAddress && a.presetRowScan == b.presetRowScan &&
         a.cursorStart == b.cursorStart && a.cursorEnd == b.cursorEnd &&
         a.cursorLocation == b.cursorLocation && a.charHeight == b.charHeight && a.nineDot == b.nineDot &&
         (VgaView::CursorPhaseOn(a.frame) == VgaView::CursorPhaseOn(b.frame) || !a.CursorShown()) &&
         (VgaView::CharPhaseOn(a.frame) == VgaView::CharPhaseOn(b.frame) || !CharactersBlink(a));
}

}  // namespace kolt
