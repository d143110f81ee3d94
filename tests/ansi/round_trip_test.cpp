// A saved form read back by the project's own ANSI reader: rows 1-23 cell for cell.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "ansi/ansi_writer.h"
#include "formats/ansi_reader.h"
#include "platform/machine.h"
#include "runtime/runtime.h"
#include "screen/resources.h"
#include "support/temp_dir.h"

namespace kolt {

namespace fs = std::filesystem;

namespace {

constexpr size_t kSavedBytes = 23 * 80 * 2;

std::vector<uint8_t> Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void ExpectReadBack(const std::vector<uint8_t>& file, const uint8_t* screen, const char* what) {
  AnsiReadOptions options;
  options.dialect = AnsiDialect::kScreenDump;
  options.rows = 23;
  const AnsiPicture picture = ReadAnsi(file, options);
  for (const AnsiError& e : picture.errors) ADD_FAILURE() << what << ": line " << e.line << ": " << e.message;
  ASSERT_EQ(picture.cells.size(), kSavedBytes) << what;
  for (size_t i = 0; i < kSavedBytes; ++i) {
    ASSERT_EQ(picture.cells[i], screen[i]) << what << ": row " << i / 160 + 1 << " column " << i % 160 / 2 + 1
                                           << (i % 2 ? " attribute" : " character");
  }
}

TEST(AnsiRoundTripTest, AFilledFormComesBackCellForCell) {
  TempDir dir;
  Machine m(Machine::Options{.directory = dir.path.string()});
  ConsoleOf(m).Init();
  std::copy_n(ImageCells(FormImage), 4000, m.ColourBuffer());
  // A letter-spaced title (0 cells between the letters), fields in two colours,
  // and the question on row 24, which is not saved.
  Console& con = ConsoleOf(m);
  con.MoveCursor(57, 2);
  con.SetForeground(15);
  con.PutText(std::string_view("C\0O\0D\0E\0R", 9));
  con.SetForeground(14);
  con.SetBackground(1);
  con.MoveCursor(24, 3);
  con.PutText("TheBoss");
  con.SetForeground(7);
  con.SetBackground(0);
  con.MoveCursor(24, 5);
  con.PutText("\x82\xE9t\xE9 \x1A\x1B[0m");  // CP437 letters, a Ctrl-Z, an ESC that is a cell
  con.MoveCursor(1, 24);
  con.PutText("Save it? (Y/N)");
  WriteAnsiFile(m, "theboss.ppc");
  ExpectReadBack(Slurp(dir.path / "THEBOSS.PPC"), m.ColourBuffer(), "form");
}

TEST(AnsiRoundTripTest, EveryByteAndEveryAttribute) {
  std::vector<uint8_t> page(4000);
  for (size_t i = 0; i < 2000; ++i) {
    page[i * 2] = static_cast<uint8_t>(i);
    page[i * 2 + 1] = static_cast<uint8_t>(i / 7);
  }
  const std::string file = BuildAnsiFile(page.data());
  ExpectReadBack(std::vector<uint8_t>(file.begin(), file.end()), page.data(), "all bytes");
}

TEST(AnsiRoundTripTest, RandomScreens) {
  std::mt19937 rng(1840);
  for (int round = 0; round < 40; ++round) {
    std::vector<uint8_t> page(4000);
    // Few attributes and many ESC and '[' cells make the reading hard.
    for (size_t i = 0; i < 2000; ++i) {
      const auto r = static_cast<uint32_t>(rng());
      page[i * 2] = static_cast<uint8_t>(r % 4 == 0 ? 0x1B : r % 4 == 1 ? '[' : (r >> 8) & 0xFF);
      page[i * 2 + 1] = static_cast<uint8_t>(round % 2 ? (r >> 16) & 0xFF : (r >> 16) % 3 * 0x41);
    }
    const std::string file = BuildAnsiFile(page.data());
    ExpectReadBack(std::vector<uint8_t>(file.begin(), file.end()), page.data(), "random");
  }
}

}  // namespace

}  // namespace kolt
