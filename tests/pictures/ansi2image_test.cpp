// kolt-ansi2image as the build runs it: pictures that fit become images,
// pictures that do not stop the build with their file and line.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kolt {

namespace {

namespace fs = std::filesystem;

// The status is what std::system returns, an encoded value rather than a plain exit code, so the
// tests compare it only with zero.
struct ToolRun {
  int status;
  std::string errors;
};

class Ansi2ImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name keeps the directories of this fixture's tests apart, even when they run at
    // the same time.
    dir_ = fs::temp_directory_path() /
           ("kolt-ansi2image-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Source(const std::string& bytes) {
    fs::path p = dir_ / "picture.ans";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // tool opens the path. A second call in the same test replaces the first picture.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }

  ToolRun Convert(const std::string& source) {
    std::string tool = std::string(KOLT_BINARY_DIR) + "/tools/ansi2image/kolt-ansi2image";
    std::string log = (dir_ / "stderr.txt").string();
    std::string command = "'" + tool + "' '" + source + "' --image '" + (dir_ / "out.img").string() +
                          "' --cpp '" + (dir_ / "out.cpp").string() + "' --symbol kTestImage 2> '" + log +
                          "'";
    // This waits for the command to end, so the redirected log is complete when it is read below.
    int status = std::system(command.c_str());
    std::ifstream in(log);
    return {status, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
  }

  fs::path dir_;
};

std::string Lines(int count, const std::string& line) {
  std::string s;
  for (int i = 0; i < count; ++i) s += line + "\r\n";
  return s;
}

TEST_F(Ansi2ImageTest, WritesTheImageAndItsSource) {
  // K and 79 dots fill row 1 exactly, the 23 short lines take rows 2 to 24, and "last" lands on
  // row 25 with no line break after it.
  std::string source =
      Source("\x1b[1;31mK" + std::string(79, '.') + "\r\n" + Lines(23, "x") + "\x1b[0;44mlast\x1b[0m");
  ToolRun run = Convert(source);
  ASSERT_EQ(run.status, 0) << run.errors;
  std::ifstream in(dir_ / "out.img", std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A 6-byte header and 80 * 25 cells of two bytes, character then attribute: 6 + 4000. The header
  // ends with that 4000 as 0x0FA0, low byte first.
  ASSERT_EQ(image.size(), 4006u);
  EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + 6),
            (std::vector<uint8_t>{80, 0, 25, 0, 0xA0, 0x0F}));
  EXPECT_EQ(image[6], 'K');
  EXPECT_EQ(image[7], 0x0C);
  EXPECT_EQ(image[6 + 24 * 160], 'l');
  // Blue background 1 in the high nibble and the default grey 7 in the low one. A row is 160
  // bytes, so row 25 starts at 6 + 24 * 160.
  EXPECT_EQ(image[6 + 24 * 160 + 1], 0x17);
  EXPECT_EQ(image[6 + 24 * 160 + 9], 0x07);  // never written: a blank in 07h

  std::ifstream cpp(dir_ / "out.cpp");
  std::string text((std::istreambuf_iterator<char>(cpp)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("const std::array<uint8_t, 4006> kTestImage"), std::string::npos);
  EXPECT_NE(text.find("0x50, 0x00, 0x19, 0x00, 0xA0, 0x0F, 0x4B, 0x0C,"), std::string::npos);
}

TEST_F(Ansi2ImageTest, PicturesThatDoNotFitNameFileAndLine) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* where;
  };
  const Case kCases[] = {
      {"a 26th row", Lines(25, "row") + "more", ":26: "},
      {"a line past column 80", Lines(2, "ok") + std::string(81, '#') + "\r\n", ":3: "},
      {"a cursor move below the screen", "\r\n\x1b[26;1Hx", ":2: "},
      {"a sequence the reader does not know", Lines(4, "ok") + "\x1b[?33h", ":5: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string source = Source(c.bytes);
    // An image left by an earlier case would otherwise be taken for this run's output.
    fs::remove(dir_ / "out.img");
    ToolRun run = Convert(source);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.errors.find(source + c.where), std::string::npos) << run.errors;
    EXPECT_FALSE(fs::exists(dir_ / "out.img"));
  }
}

// A SAUCE record of an 80x25 character picture, as the editors write it.
std::string Sauce(size_t fileSize) {
  // The EOF byte comes first and is not part of the record, which is 7 + 75 + 8 + 4 + 12 + 22 =
  // 128 bytes.
  std::string s = "\x1aSAUCE00";
  s += std::string(35 + 20 + 20, ' ') + "19960412";
  for (int i = 0; i < 4; ++i) s += static_cast<char>((fileSize >> (8 * i)) & 0xFF);
  // The explicit length keeps the zero bytes, which would otherwise end the string. 0x50 and 0x19
  // are 80 columns and 25 rows.
  s += std::string("\x01\x01\x50\x00\x19\x00\x00\x00\x00\x00\x00\x00", 12);
  s += std::string(22, '\0');
  return s;
}

TEST_F(Ansi2ImageTest, FullRowsReadTheSameWithAndWithoutTheirLineBreak) {
  const std::string full = "\x1b[1;33m" + std::string(80, '\xdb');
  std::string withBreaks, without;
  for (int row = 0; row < 25; ++row) {
    const std::string line = row % 2 == 0 ? full : "\x1b[0;34m" + std::to_string(row);
    withBreaks += line + (row < 24 ? "\r\n" : "");
    // Only the short odd rows keep their break here; after a full row the next character has to
    // wrap by itself.
    without += line + (row < 24 && row % 2 == 1 ? "\r\n" : "");
  }
  std::vector<std::vector<uint8_t>> images;
  for (const std::string& body : {withBreaks, without}) {
    ToolRun run = Convert(Source(body + Sauce(body.size())));
    ASSERT_EQ(run.status, 0) << run.errors;
    std::ifstream in(dir_ / "out.img", std::ios::binary);
    // Both passes write the same out.img, so it is read before the next conversion replaces it.
    images.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_EQ(images[0].size(), 4006u);
  EXPECT_EQ(images[0], images[1]);
  EXPECT_EQ(images[1][6 + 160], '1');  // row 2 starts right after the full row 1
  EXPECT_EQ(images[1][6 + 24 * 160 + 158], 0xDB);
  // Without a SAUCE record saying 80 columns, running on stays an error.
  EXPECT_NE(Convert(Source(without)).status, 0);
}

TEST_F(Ansi2ImageTest, AMissingSourceFails) {
  ToolRun run = Convert((dir_ / "nothing.ans").string());
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.errors.find("nothing.ans"), std::string::npos);
}

}  // namespace

}  // namespace kolt
