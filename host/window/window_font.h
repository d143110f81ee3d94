// The VGA character set for the window, taken from the PC ROM font conversion
// of the fonts-pc package and rasterised once into a GlyphAtlas.
#pragma once

#include <string>

#include "host/core/vga_renderer.h"

namespace kolt {

inline constexpr const char* kVgaFontPath = "/usr/share/fonts/pc/Px_IBM_VGA9.ttf";

// Rasterises the 256 CP437 glyphs at 16 pixels with monochrome hinting.
// Throws std::runtime_error with a message for the user when the file is
// missing or is not the 9x16 font (it names the package to install).
GlyphAtlas LoadGlyphAtlas(const std::string& path = kVgaFontPath);

}  // namespace kolt
