// A screenshot in the X Window Dump format that xwd writes: a big-endian
// header, the colour map, then the pixels in the byte order it names.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace kolt {

class XwdImage {
 public:
  // Keeps only the rectangle (x, y, width, height) of the picture, if given.
  bool Read(const std::string& data, int x0 = 0, int y0 = 0, int width = 0, int height = 0) {
    auto field = [&](size_t i) {
      if (data.size() < (i + 1) * 4) return 0u;
      const auto* b = reinterpret_cast<const unsigned char*>(data.data()) + i * 4;
      return static_cast<unsigned>(b[0]) << 24 | static_cast<unsigned>(b[1]) << 16 |
             static_cast<unsigned>(b[2]) << 8 | b[3];
    };
    const unsigned headerSize = field(0), version = field(1), w = field(4), h = field(5),
                   byteOrder = field(7), bitsPerPixel = field(11), bytesPerLine = field(12),
                   redMask = field(14), greenMask = field(15), blueMask = field(16), colours = field(19);
    if (version != 7 || w == 0 || h == 0) return false;
    // Packed 24-bit pixels (as with a GL client on Xvfb) or 32-bit ones; lines may be padded.
    const unsigned bytesPerPixel = bitsPerPixel / 8;
    if ((bitsPerPixel != 24 && bitsPerPixel != 32) || bytesPerLine < bytesPerPixel * w) return false;
    const size_t pixels = headerSize + static_cast<size_t>(colours) * 12;
    if (data.size() < pixels + static_cast<size_t>(bytesPerLine) * h) return false;
    if (width == 0) width = static_cast<int>(w) - x0;
    if (height == 0) height = static_cast<int>(h) - y0;
    if (x0 < 0 || y0 < 0 || x0 + width > static_cast<int>(w) || y0 + height > static_cast<int>(h))
      return false;
    width_ = width;
    height_ = height;
    x0_ = x0;
    y0_ = y0;
    rgb_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), {});
    auto shift = [](unsigned mask) {
      int s = 0;
      while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++s;
      }
      return s;
    };
    const int rs = shift(redMask), gs = shift(greenMask), bs = shift(blueMask);
    for (int y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const unsigned char*>(data.data()) + pixels +
                        static_cast<size_t>(y0 + y) * bytesPerLine;
      for (int x = 0; x < width; ++x) {
        const unsigned char* p = row + static_cast<size_t>(x0 + x) * bytesPerPixel;
        unsigned v = 0;
        for (unsigned b = 0; b < bytesPerPixel; ++b) {
          v |= static_cast<unsigned>(p[b]) << (8 * (byteOrder == 0 ? b : bytesPerPixel - 1 - b));
        }
        rgb_[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = {
            static_cast<int>((v & redMask) >> rs), static_cast<int>((v & greenMask) >> gs),
            static_cast<int>((v & blueMask) >> bs)};
      }
    }
    return true;
  }

  // Screen coordinates; outside the kept rectangle reads as black.
  [[nodiscard]] std::array<int, 3> At(int x, int y) const {
    x -= x0_;
    y -= y0_;
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return {0, 0, 0};
    return rgb_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
  }

  void SavePpm(const std::string& path) const {
    std::ofstream f(path, std::ios::binary);
    f << "P6\n" << width_ << " " << height_ << "\n255\n";
    for (const auto& p : rgb_) {
      for (int c : p) f.put(static_cast<char>(c));
    }
  }

 private:
  int width_ = 0, height_ = 0, x0_ = 0, y0_ = 0;
  std::vector<std::array<int, 3>> rgb_;
};

}  // namespace kolt
