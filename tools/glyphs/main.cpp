// kolt-glyphs FONT --cpp OUT: the 256 glyphs as the window rasterises them,
// as a C++ source defining EmbeddedGlyphAtlas().
#include <cstdio>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "host/window/window_font.h"
#include "tools/build_output.h"

using namespace kolt;

int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[2]) != "--cpp") {
    std::cerr << "usage: kolt-glyphs FONT --cpp OUT.cpp\n";
    return 2;
  }
  GlyphAtlas atlas;
  try {
    atlas = LoadGlyphAtlas(argv[1]);
  } catch (const std::runtime_error& e) {
    std::cerr << "kolt-glyphs: " << e.what() << "\n";
    return 1;
  }
  std::ostringstream out;
  out << "// Made by kolt-glyphs from " << argv[1] << "; do not edit.\n"
      << "#include \"host/web/embedded_font.h\"\n\n"
      << "namespace kolt {\nnamespace {\n"
      << "constexpr unsigned char kLines = " << atlas.lines << ";\n"
      << "constexpr unsigned char kBits[] = {";
  for (size_t i = 0; i < atlas.bits.size(); ++i) {
    if (i % 32 == 0) out << "\n   ";
    out << ' ' << static_cast<int>(atlas.bits[i]) << ',';
  }
  out << "\n};\n}  // namespace\n\n"
      << "const GlyphAtlas& EmbeddedGlyphAtlas() {\n"
      << "  static const GlyphAtlas atlas = [] {\n"
      << "    GlyphAtlas a;\n"
      << "    a.lines = kLines;\n"
      << "    for (size_t i = 0; i < a.bits.size(); ++i) a.bits[i] = kBits[i];\n"
      << "    return a;\n"
      << "  }();\n"
      << "  return atlas;\n"
      << "}\n\n}  // namespace kolt\n";
  return WriteBuildOutput("kolt-glyphs", argv[3], out.str()) ? 0 : 1;
}
