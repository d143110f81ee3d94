#include <cstdio>
#include <memory>
#include <string>

#include "host/core/cp437.h"
#include "host/core/host.h"

namespace kolt {

namespace {
// The page as a display sees it: through the VGA's snapshot, not the
// devices. On the heap: 32 KiB is much for a small stack (the web page's).
std::unique_ptr<VgaView> Snapshot(const Machine& m) {
  auto v = std::make_unique<VgaView>();
  m.FillView(*v);
  return v;
}
}  // namespace

std::string PageText(const Machine& m) {
  std::string out;
  const auto view = Snapshot(m);
  for (int row = 0; row < VgaView::kRows; ++row) {
    std::string line;
    int lastNonBlank = -1;
    for (int col = 0; col < VgaView::kColumns; ++col) {
      const uint8_t c = view->Char(row, col);
      if (c != 0x00 && c != 0x20 && c != 0xFF) lastNonBlank = col;
    }
    for (int col = 0; col <= lastNonBlank; ++col) line += Cp437ToUtf8(view->Char(row, col));
    out += line;
    out += '\n';
  }
  return out;
}

std::string PageAttributes(const Machine& m) {
  std::string out;
  const auto view = Snapshot(m);
  char hex[3];
  for (int row = 0; row < VgaView::kRows; ++row) {
    for (int col = 0; col < VgaView::kColumns; ++col) {
      std::snprintf(hex, sizeof hex, "%02X", view->Attr(row, col));
      out += hex;
    }
    out += '\n';
  }
  return out;
}

}  // namespace kolt
