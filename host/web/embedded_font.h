// The VGA font built into the program, for hosts without the font file (the
// web page): the window's rasterisation of it, made at build time.
#pragma once

#include "host/core/vga_renderer.h"

namespace kolt {

const GlyphAtlas& EmbeddedGlyphAtlas();

}  // namespace kolt
