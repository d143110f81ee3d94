// Pictures of VGA views drawn by the VGA renderer, for the tests that check pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/core/vga_renderer.h"
#include "platform/machine.h"

namespace kolt::test {

constexpr int kW = VgaRenderer::kWidth, kH = VgaRenderer::kHeight;

// A standard mode-3 view: blank page of attribute 07h, the BIOS palette.
inline VgaView StandardView() {
  Machine m;
  VgaView v;
  m.FillView(v);
  return v;
}

inline void PutCell(VgaView& v, int cell, uint8_t ch, uint8_t attr) {
  v.vram[static_cast<size_t>(cell) * 2] = ch;
  v.vram[static_cast<size_t>(cell) * 2 + 1] = attr;
}

inline uint32_t Colour(const VgaView& v, int c) {
  const auto rgb = v.Rgb(c);
  return DacToArgb(rgb[0], rgb[1], rgb[2]);
}

struct Frame {
  std::vector<uint32_t> px = std::vector<uint32_t>(static_cast<size_t>(kW) * kH);
  uint32_t At(int x, int y) const { return px[static_cast<size_t>(y) * kW + static_cast<size_t>(x)]; }
};

inline Frame Draw(const GlyphAtlas& atlas, const VgaView& v) {
  Frame f;
  VgaRenderer(atlas).Render(v, f.px.data(), kW);
  return f;
}

}  // namespace kolt::test
