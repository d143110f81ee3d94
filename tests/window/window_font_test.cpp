// The window's font: the PC ROM font conversions drawn by the VGA renderer, and
// what the window says when it cannot open.
#include "host/window/window_font.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "host/window/window_host.h"
#include "support/vga_picture.h"

namespace kolt {

namespace {

using namespace test;  // NOLINT(google-build-using-namespace)

// The real font: the conversion must be the 9x16 VGA ROM font.
class VgaFontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kVgaFontPath)) GTEST_SKIP() << kVgaFontPath << " missing (Debian fonts-pc)";
    atlas_ = LoadGlyphAtlas();
  }
  GlyphAtlas atlas_;
};

TEST_F(VgaFontTest, GlyphsAreTheRomBitmaps) {
  EXPECT_EQ(atlas_.lines, 16);
  // 'A' of the VGA ROM font.
  const std::array<uint8_t, 16> kA = {0x00, 0x00, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE,
                                      0xC6, 0xC6, 0xC6, 0xC6, 0x00, 0x00, 0x00, 0x00};
  for (int line = 0; line < 16; ++line)
    EXPECT_EQ(atlas_.Line('A', line), kA[static_cast<size_t>(line)]) << line;
  for (int line = 0; line < 16; ++line) {
    EXPECT_EQ(atlas_.Line(0xDB, line), 0xFF);  // full block
    EXPECT_EQ(atlas_.Line(0xB3, line), 0x18);  // vertical line
    EXPECT_EQ(atlas_.Line(0x00, line), 0x00);  // blank cell
    EXPECT_EQ(atlas_.Line(0xFF, line), 0x00);  // blank cell
  }
}

TEST_F(VgaFontTest, FontNinthColumnIsTheHardwareRule) {
  for (int c = 0; c < 256; ++c) {
    uint32_t expected = 0;
    if (c >= 0xC0 && c <= 0xDF) {
      for (int line = 0; line < 16; ++line) {
        if (atlas_.Line(c, line) & 1) expected |= 1u << line;
      }
    }
    EXPECT_EQ(atlas_.ninthColumn[static_cast<size_t>(c)], expected) << std::hex << c;
  }
}

TEST_F(VgaFontTest, HorizontalLinesJoinAcrossCells) {
  VgaView v = StandardView();
  v.cursorStart |= 0x20;
  for (int col = 0; col < 80; ++col) {
    PutCell(v, col, 0xC4, 0x07);      // box-drawing horizontal line, row 0
    PutCell(v, 80 + col, '-', 0x07);  // hyphens, row 1
  }
  const Frame f = Draw(atlas_, v);
  int lineRow = -1;
  for (int y = 0; y < 16; ++y) {
    if (lineRow < 0 && f.At(4, y) == Colour(v, 7)) lineRow = y;
  }
  ASSERT_GE(lineRow, 0);
  for (int x = 0; x < kW; ++x) ASSERT_EQ(f.At(x, lineRow), Colour(v, 7)) << x;
  int gaps = 0;
  for (int x = 0; x < kW; ++x) gaps += f.At(x, 16 + lineRow) != Colour(v, 7) ? 1 : 0;
  EXPECT_GE(gaps, 80);  // a hyphen leaves at least its ninth column dark
}

TEST(WindowHostErrors, MissingOrWrongFontNamesThePackage) {
  struct Case {
    const char* path;
    const char* says;
  } const kCases[] = {
      {"/nonexistent/Px_IBM_VGA9.ttf", "fonts-pc"},
      {"/usr/share/fonts/pc/Px_IBM_VGA8.ttf", "9 pixels wide"},  // the 8-dot conversion
  };
  for (const auto& c : kCases) {
    if (c.path[1] == 'u' && !std::filesystem::exists(c.path)) continue;
    WindowHost::Options o;
    o.fontPath = c.path;
    try {
      WindowHost host(o);
      ADD_FAILURE() << c.path << " was taken";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("fonts-pc"), std::string::npos) << e.what();
    }
  }
}

// Environment variables set for one test and put back after it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    had_ = std::getenv(name) != nullptr;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_, saved_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::string saved_;
  bool had_ = false;
};

TEST(WindowHostErrors, NoDisplayIsAMessageNotACrash) {
  if (!std::filesystem::exists(kVgaFontPath)) GTEST_SKIP() << "no font, so no display is tried";
  // No server on the display named, and none named at all: SDL would fall
  // back to drawing into memory, which must count as no display too.
  for (const char* display : {":9999", static_cast<const char*>(nullptr)}) {
    ScopedEnv x("DISPLAY", display), wayland("WAYLAND_DISPLAY", nullptr), driver("SDL_VIDEODRIVER", nullptr);
    try {
      WindowHost host;
      ADD_FAILURE() << "a window without a display, on " << SDL_GetCurrentVideoDriver();
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("KOLT_DISPLAY=terminal"), std::string::npos) << e.what();
    }
  }
}

}  // namespace

}  // namespace kolt
