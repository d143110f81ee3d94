// The ANSI reader on any bytes, in both dialects: it never reads past the
// input, always fills the whole grid and keeps its error list bounded. A page
// the writer saved must come back cell for cell.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "ansi/ansi_writer.h"
#include "formats/ansi_reader.h"

using namespace kolt;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckShape(const AnsiPicture& p, const AnsiReadOptions& options) {
  Check(p.rows == options.rows);
  Check(p.cells.size() == static_cast<size_t>(options.rows) * kAnsiColumns * 2);
  Check(p.rowsUsed >= 0 && p.rowsUsed <= p.rows);
  Check(p.errors.size() <= kMaxAnsiErrors);
  Check(!p.errorsCut || p.errors.size() == kMaxAnsiErrors);
  for (const AnsiError& e : p.errors) Check(e.line >= 1 && !e.message.empty());
}

// The rest of the input as the cells of rows 1-23, repeated to fill them, so
// short inputs still make full pages of every byte and attribute mix.
void RoundTrip(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> page(4000, 0);
  if (!bytes.empty()) {
    for (size_t i = 0; i < page.size(); ++i) page[i] = bytes[i % bytes.size()];
  }
  const std::string file = BuildAnsiFile(page.data());
  AnsiReadOptions options;
  options.dialect = AnsiDialect::kScreenDump;
  options.rows = 23;
  const AnsiPicture p =
      ReadAnsi(std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size()), options);
  CheckShape(p, options);
  Check(p.ok());
  Check(std::memcmp(p.cells.data(), page.data(), p.cells.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // First byte: bits 0-1 the mode, bits 2-6 the grid height less one.
  const uint8_t mode = data[0] & 3;
  const std::span<const uint8_t> body(data + 1, size - 1);
  if (mode == 3) {
    RoundTrip(body);
    return 0;
  }
  AnsiReadOptions options;
  options.dialect = mode == 2 ? AnsiDialect::kScreenDump : AnsiDialect::kArt;
  options.strict = mode == 1;
  options.rows = 1 + (data[0] >> 2 & 31);
  if (mode == 2) options.dumpCells = (data[0] & 0x80) ? 0 : options.rows * kAnsiColumns;
  const AnsiPicture p = ReadAnsi(body, options);
  CheckShape(p, options);
  if (p.sauce)
    Check(p.sauce->title.size() <= 35 && p.sauce->author.size() <= 20 && p.sauce->group.size() <= 20);
  (void)ReadSauce(body);
  return 0;
}
