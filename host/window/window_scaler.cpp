/*
 * Scales the picture into a window-sized buffer and reports which rectangles changed. Resize works
 * out, for each window column and row, which source pixels to mix, and must run before the first
 * Update. Update compares the picture with its own copy of the last one, maps changed source spans
 * to window spans through those tables, and redraws just these with DrawRow. DrawAll uses the same
 * tables and DrawRow, so partial and full drawing agree.
 */
#include "host/window/window_scaler.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace kolt {

namespace {

constexpr uint32_t kBlack = 0xFF000000u;

// p and q mixed, w/256 of q. Equal pixels stay exactly as they are.
inline uint32_t Mix(uint32_t p, uint32_t q, uint32_t w) {
  if (w == 0 || p == q) return p;
  const uint32_t v = 256 - w;
  // Red and blue share one multiplication: the weights add up to 256, so each product stays within
  // 16 bits and blue cannot carry into red.
  const uint32_t rb = (((p & 0xFF00FFu) * v + (q & 0xFF00FFu) * w) >> 8) & 0xFF00FFu;
  const uint32_t g = (((p & 0x00FF00u) * v + (q & 0x00FF00u) * w) >> 8) & 0x00FF00u;
  return kBlack | rb | g;
}

}  // namespace

// Example: dst 3, src 2, prescale 2 gives p = 4. Pixel 0 has k0 = 0 and reads source 0; pixel 1
// has u = 9, k0 = 1, r = 3 and mixes sources 0 and 1 with weight 128; pixel 2 has k0 = 2 and reads
// source 1.
std::vector<PictureScaler::Tap> PictureScaler::Taps(int dst, int src, int prescale) {
  std::vector<Tap> taps(static_cast<size_t>(std::max(dst, 0)));
  const int64_t p = int64_t{src} * prescale;  // pixels of the prescaled picture
  for (int d = 0; d < dst; ++d) {
    // Centre of window pixel d on the prescaled picture, in units of
    // 1/(2 dst) of its pixels, less half a pixel: linear filtering's taps.
    const int64_t u = (2 * int64_t{d} + 1) * p - dst;
    // With a capped prescale p can be less than dst, which puts the first window pixels left of
    // the first centre; they take source pixel 0 unmixed.
    int64_t k0 = u < 0 ? 0 : u / (2 * dst);
    int64_t r = u < 0 ? 0 : u % (2 * dst);
    if (k0 >= p - 1) {
      k0 = p - 1;
      // Here the second index comes out as src, one past the end. The zero remainder gives it zero
      // weight, and it is then folded back onto i0.
      r = 0;
    }
    Tap t{static_cast<int>(k0 / prescale), static_cast<int>((k0 + 1) / prescale), 0};
    if (t.i1 != t.i0) {
      t.w1 = static_cast<uint32_t>((r * 256 + dst) / (2 * int64_t{dst}));
      if (t.w1 == 0) t.i1 = t.i0;
      if (t.w1 >= 256) {
        t.i0 = t.i1;
        t.w1 = 0;
      }
    } else {
      t.i1 = t.i0;
    }
    taps[static_cast<size_t>(d)] = t;
  }
  return taps;
}

void PictureScaler::Resize(int outW, int outH, int srcW, int srcH, const WindowLayout& layout) {
  outW_ = std::max(outW, 0);
  outH_ = std::max(outH, 0);
  srcW_ = std::max(srcW, 1);
  srcH_ = std::max(srcH, 1);
  place_ = layout.picture;
  // A place that sticks out of the window would make DrawRow write outside the buffer, so it is
  // emptied and the window stays black.
  if (place_.x < 0 || place_.y < 0 || place_.x + place_.w > outW_ || place_.y + place_.h > outH_) place_ = {};
  cols_ = Taps(place_.w, srcW_, layout.prescaleX);
  rows_ = Taps(place_.h, srcH_, layout.prescaleY);
  out_.assign(static_cast<size_t>(outW_) * static_cast<size_t>(outH_), kBlack);
  last_.assign(static_cast<size_t>(srcW_) * static_cast<size_t>(srcH_), 0);
  lineFrom_.assign(static_cast<size_t>(srcH_), 0);
  lineTo_.assign(static_cast<size_t>(srcH_), -1);
  all_ = true;
}

// `out` points at the left edge of the picture's place, so x0 and x1 count from there, not from
// the window's edge.
void PictureScaler::DrawRow(const uint32_t* picture, int pitch, int dy, int x0, int x1, uint32_t* out) const {
  const Tap& ty = rows_[static_cast<size_t>(dy)];
  const uint32_t* a = picture + static_cast<std::ptrdiff_t>(ty.i0) * pitch;
  const uint32_t* b = picture + static_cast<std::ptrdiff_t>(ty.i1) * pitch;
  for (int dx = x0; dx < x1; ++dx) {
    const Tap& tx = cols_[static_cast<size_t>(dx)];
    const uint32_t top = Mix(a[tx.i0], a[tx.i1], tx.w1);
    out[dx] = ty.w1 == 0 ? top : Mix(top, Mix(b[tx.i0], b[tx.i1], tx.w1), ty.w1);
  }
}

std::vector<uint32_t> PictureScaler::DrawAll(const uint32_t* picture, int pitch) const {
  std::vector<uint32_t> out(static_cast<size_t>(outW_) * static_cast<size_t>(outH_), kBlack);
  for (int dy = 0; dy < place_.h; ++dy) {
    uint32_t* row = out.data() + static_cast<size_t>(place_.y + dy) * static_cast<size_t>(outW_) + place_.x;
    DrawRow(picture, pitch, dy, 0, place_.w, row);
  }
  return out;
}

const std::vector<WindowRect>& PictureScaler::Update(const uint32_t* picture, int pitch) {
  rects_.clear();
  const size_t w = static_cast<size_t>(srcW_);
  if (all_) {
    all_ = false;
    out_ = DrawAll(picture, pitch);
    for (int y = 0; y < srcH_; ++y)
      std::memcpy(&last_[static_cast<size_t>(y) * w], picture + static_cast<std::ptrdiff_t>(y) * pitch,
                  w * 4);
    // The black bars are part of this rectangle, so they reach the window too.
    if (outW_ > 0 && outH_ > 0) rects_.push_back({0, 0, outW_, outH_});
    return rects_;
  }
  // Which picture lines changed, and where along them.
  bool any = false;
  for (int y = 0; y < srcH_; ++y) {
    const uint32_t* now = picture + static_cast<std::ptrdiff_t>(y) * pitch;
    uint32_t* was = &last_[static_cast<size_t>(y) * w];
    auto& from = lineFrom_[static_cast<size_t>(y)];
    auto& to = lineTo_[static_cast<size_t>(y)];
    from = 0;
    to = -1;
    if (std::memcmp(now, was, w * 4) == 0) continue;
    // Neither scan needs a bound, because memcmp has just found a difference in this line.
    int x0 = 0, x1 = srcW_ - 1;
    while (now[x0] == was[x0]) ++x0;
    while (now[x1] == was[x1]) --x1;
    from = x0;
    to = x1;
    // The span must be found before this copy, which wipes out the difference.
    std::memcpy(was, now, w * 4);
    any = true;
  }
  if (!any || place_.w <= 0 || place_.h <= 0) return rects_;

  // Window columns that read source columns [s0, s1]: the taps only move on.
  auto columns = [&](int s0, int s1, int& x0, int& x1) {
    // Both searches need taps in rising order. In the 3-from-2 example a change in source column 1
    // gives window columns 1 and 2: column 1 mixes it in, column 2 shows it alone.
    const auto first = std::partition_point(
        cols_.begin(), cols_.end(), [&](const Tap& t) { return std::max(t.i0, t.w1 ? t.i1 : t.i0) < s0; });
    const auto last =
        std::partition_point(cols_.begin(), cols_.end(), [&](const Tap& t) { return t.i0 <= s1; });
    x0 = static_cast<int>(first - cols_.begin());
    x1 = static_cast<int>(last - cols_.begin());  // one past
  };
  // Consecutive changed window rows make one rectangle over their columns.
  int bandTop = -1, bandX0 = 0, bandX1 = 0;
  // Drawing waits until the band ends, when its full width is known, so the pixels drawn match the
  // rectangle reported.
  auto closeBand = [&](int end) {
    if (bandTop < 0) return;
    for (int dy = bandTop; dy < end; ++dy) {
      uint32_t* row =
          out_.data() + static_cast<size_t>(place_.y + dy) * static_cast<size_t>(outW_) + place_.x;
      DrawRow(picture, pitch, dy, bandX0, bandX1, row);
    }
    rects_.push_back({place_.x + bandX0, place_.y + bandTop, bandX1 - bandX0, end - bandTop});
    bandTop = -1;
  };
  for (int dy = 0; dy < place_.h; ++dy) {
    const Tap& ty = rows_[static_cast<size_t>(dy)];
    int s0 = lineFrom_[static_cast<size_t>(ty.i0)], s1 = lineTo_[static_cast<size_t>(ty.i0)];
    if (ty.w1 != 0) {
      const int b0 = lineFrom_[static_cast<size_t>(ty.i1)], b1 = lineTo_[static_cast<size_t>(ty.i1)];
      if (b0 <= b1) {
        // An empty span is 0 to -1, and its 0 must not count as a left edge: joined with 300 to
        // 310 it gives 300 to 310, not 0 to 310.
        s0 = s0 <= s1 ? std::min(s0, b0) : b0;
        s1 = std::max(s1, b1);
      }
    }
    int x0 = 0, x1 = 0;
    if (s0 <= s1) columns(s0, s1, x0, x1);
    // Also empty when a shrunken window has no column that reads the changed pixels.
    if (x0 >= x1) {
      closeBand(dy);
      continue;
    }
    if (bandTop < 0) {
      bandTop = dy;
      bandX0 = x0;
      bandX1 = x1;
    } else {
      bandX0 = std::min(bandX0, x0);
      bandX1 = std::max(bandX1, x1);
    }
  }
  // A band that reaches the last row is still open here.
  closeBand(place_.h);
  return rects_;
}

}  // namespace kolt
