// The picture sources as the BBS world's viewers read them: a row that fills
// all 80 columns runs on into the next without a line break (which a viewer
// would show as an empty row), the SAUCE record says 80x25 and counts the
// bytes before it, and an independent viewer renders each at 25 rows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kolt {

namespace {

const char* const kPictures[] = {"intro", "menu", "form", "exit"};

std::vector<uint8_t> Source(const std::string& name) {
  std::ifstream in(std::string(KOLT_SOURCE_DIR) + "/resources/pictures/" + name + ".ans", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t Le(const std::vector<uint8_t>& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
  return v;
}

TEST(BbsViewerTest, FullRowsHaveNoLineBreakAndSauceSays80x25) {
  for (const char* name : kPictures) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> b = Source(name);
    ASSERT_GT(b.size(), 129u);
    const size_t sauce = b.size() - 128;
    ASSERT_EQ(std::string(b.begin() + static_cast<long>(sauce), b.begin() + static_cast<long>(sauce) + 7),
              "SAUCE00");
    EXPECT_EQ(b[sauce - 1], 0x1A);               // the EOF byte before the record
    EXPECT_EQ(Le(b, sauce + 90, 4), sauce - 1);  // FileSize: the picture before it
    EXPECT_EQ(Le(b, sauce + 96, 2), 80u);        // TInfo1: columns
    EXPECT_EQ(Le(b, sauce + 98, 2), 25u);        // TInfo2: rows
    int column = 0, rows = 1, breaksAfterFullRows = 0;
    for (size_t i = 0; i + 1 < sauce; ++i) {
      if (b[i] == 0x1B) {
        while (i < sauce && !(b[i] >= 0x40 && b[i] <= 0x7E && b[i] != '[')) ++i;
      } else if (b[i] == '\r' && b[i + 1] == '\n') {
        breaksAfterFullRows += column == 80;
        column = 0;
        ++rows;
        ++i;
      } else if (++column > 80) {
        column = 1;
        ++rows;
      }
    }
    EXPECT_EQ(breaksAfterFullRows, 0);
    EXPECT_EQ(rows, 25);
  }
}

// ansilove draws 8x16 cells: a picture of 25 rows is 400 pixels tall.
TEST(BbsViewerTest, AnIndependentViewerShowsEachPictureAt25Rows) {
  if (std::system("command -v ansilove >/dev/null 2>&1") != 0) GTEST_SKIP() << "ansilove is not installed";
  TempDir dir;
  for (const char* name : kPictures) {
    SCOPED_TRACE(name);
    const std::string png = dir / (std::string(name) + ".png");
    const std::string command = "ansilove -q -o '" + png + "' '" + KOLT_SOURCE_DIR + "/resources/pictures/" +
                                name + ".ans' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(png, std::ios::binary);
    const std::vector<uint8_t> head((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(head.size(), 24u);
    const auto be = [&](size_t at) {
      return static_cast<uint32_t>(head[at]) << 24 | head[at + 1] << 16 | head[at + 2] << 8 | head[at + 3];
    };
    EXPECT_EQ(be(16), 640u);  // IHDR width
    EXPECT_EQ(be(20), 400u);  // IHDR height: 25 rows
  }
}

}  // namespace

}  // namespace kolt
