/*
 * Writes a pixel array as an 8-bit RGB PNG, converting one row at a time. A libpng error jumps
 * back to the setjmp, so success and failure there share one cleanup.
 */
#include "window/png_file.h"

#include <png.h>

#include <cstdio>
#include <memory>

namespace kolt {

bool WritePng(const std::string& path, const std::vector<uint32_t>& pixels, int width, int height) {
  std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // info is also null when png is, so one test covers both failures; the destroy call accepts a
  // null png.
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // Allocated before setjmp, so a longjmp cannot skip its destructor.
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  volatile bool ok = false;  // survives the longjmp of a libpng error
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const uint32_t p =
            pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
        // Each cast keeps the low byte of its shift and alpha is dropped: 0xFF102030 becomes the
        // bytes 10, 20, 30 hex.
        row[static_cast<size_t>(x) * 3] = static_cast<uint8_t>(p >> 16);
        row[static_cast<size_t>(x) * 3 + 1] = static_cast<uint8_t>(p >> 8);
        row[static_cast<size_t>(x) * 3 + 2] = static_cast<uint8_t>(p);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  return ok;
}

}  // namespace kolt
