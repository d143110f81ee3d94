#include "host/window/window_layout.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace kolt {

namespace {
constexpr int kAspectW = 4, kAspectH = 3;
constexpr int kBaseW = 720, kBaseH = 540, kSquareH = 400;
// Past this the prescale only costs memory: linear filtering of a step of
// 1/8 pixel or less is invisible.
constexpr int kMaxPrescale = 8;

int Prescale(int dst, int src, int maxTexture) {
  int f = std::clamp((dst + src - 1) / src, 1, kMaxPrescale);
  if (maxTexture > 0) f = std::max(1, std::min(f, maxTexture / src));
  return f;
}
}  // namespace

std::optional<WindowAspect> ParseWindowAspect(const char* text) {
  if (!text) return std::nullopt;
  const std::string_view t(text);
  if (t == "4:3") return WindowAspect::kFourThree;
  if (t == "square") return WindowAspect::kSquare;
  return std::nullopt;
}

WindowLayout LayoutFor(int outW, int outH, int srcW, int srcH, int maxTexture, WindowAspect aspect) {
  WindowLayout layout;
  if (outW <= 0 || outH <= 0 || srcW <= 0 || srcH <= 0) return layout;
  // Widest rectangle of the shape that fits, centred; integer maths so no
  // rounding lets it spill over the output.
  const int64_t shapeW = aspect == WindowAspect::kSquare ? srcW : kAspectW;
  const int64_t shapeH = aspect == WindowAspect::kSquare ? srcH : kAspectH;
  int w = outW, h = static_cast<int>(outW * shapeH / shapeW);
  if (h > outH) {
    h = outH;
    w = static_cast<int>(outH * shapeW / shapeH);
  }
  if (aspect == WindowAspect::kSquare) {
    if (const int n = std::min(outW / srcW, outH / srcH); n >= 1) {
      w = srcW * n;
      h = srcH * n;
    }
  }
  layout.picture = {(outW - w) / 2, (outH - h) / 2, w, h};
  if (w == 0 || h == 0) layout.picture = {};
  layout.prescaleX = Prescale(std::max(w, 1), srcW, maxTexture);
  layout.prescaleY = Prescale(std::max(h, 1), srcH, maxTexture);
  return layout;
}

namespace {
// The largest whole multiple of baseW x baseH that fits, 0 when none does.
int Multiple(int usableW, int usableH, int baseW, int baseH) {
  return std::min(usableW / baseW, usableH / baseH);
}
}  // namespace

InitialWindow InitialWindowSize(int usableW, int usableH, std::optional<WindowAspect> asked) {
  const int fourThree = Multiple(usableW, usableH, kBaseW, kBaseH);
  const int square = Multiple(usableW, usableH, kBaseW, kSquareH);
  WindowAspect aspect = WindowAspect::kFourThree;
  if (asked) {
    aspect = *asked;
  } else if (fourThree < 2 && square >= 2) {
    aspect = WindowAspect::kSquare;
  }
  if (aspect == WindowAspect::kSquare) {
    const int n = std::max(square, 1);
    return {{0, 0, kBaseW * n, kSquareH * n}, aspect};
  }
  const int n = std::max(fourThree, 1);
  return {{0, 0, kBaseW * n, kBaseH * n}, aspect};
}

}  // namespace kolt
