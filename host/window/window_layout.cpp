#include "host/window/window_layout.h"

#include <algorithm>

namespace kolt {

namespace {
constexpr int kAspectW = 4, kAspectH = 3;
constexpr int kBaseW = 720, kBaseH = 540;
// Past this the prescale only costs memory: linear filtering of a step of
// 1/8 pixel or less is invisible.
constexpr int kMaxPrescale = 8;

int Prescale(int dst, int src, int maxTexture) {
  int f = std::clamp((dst + src - 1) / src, 1, kMaxPrescale);
  if (maxTexture > 0) f = std::max(1, std::min(f, maxTexture / src));
  return f;
}
}  // namespace

WindowLayout LayoutFor(int outW, int outH, int srcW, int srcH, int maxTexture) {
  WindowLayout layout;
  if (outW <= 0 || outH <= 0 || srcW <= 0 || srcH <= 0) return layout;
  // Widest 4:3 rectangle that fits, centred; integer maths so no rounding
  // lets it spill over the output.
  int w = outW, h = outW * kAspectH / kAspectW;
  if (h > outH) {
    h = outH;
    w = outH * kAspectW / kAspectH;
  }
  layout.picture = {(outW - w) / 2, (outH - h) / 2, w, h};
  if (w == 0 || h == 0) layout.picture = {};
  layout.prescaleX = Prescale(std::max(w, 1), srcW, maxTexture);
  layout.prescaleY = Prescale(std::max(h, 1), srcH, maxTexture);
  return layout;
}

WindowRect InitialWindowSize(int usableW, int usableH) {
  int n = 1;
  while (kBaseW * (n + 1) <= usableW && kBaseH * (n + 1) <= usableH) ++n;
  return {0, 0, kBaseW * n, kBaseH * n};
}

}  // namespace kolt
