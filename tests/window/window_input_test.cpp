// SDL key events to BIOS keys, and the window's geometry and pacing, without
// a display.
#include <SDL2/SDL_keyboard.h>
#include <gtest/gtest.h>

#include "host/window/window_keys.h"
#include "host/window/window_layout.h"

namespace kolt {

namespace {

using Kind = WindowKeyAction::Kind;

TEST(WindowKeys, KeyPressesMapToBiosPairs) {
  struct Case {
    SDL_Keycode sym;
    uint16_t mods;
    WindowKeyAction expected;
  } const kCases[] = {
      {SDLK_RETURN, KMOD_NONE, {Kind::kKey, {0x1C, 0x0D}}},
      {SDLK_KP_ENTER, KMOD_NONE, {Kind::kKey, {0x1C, 0x0D}}},
      {SDLK_ESCAPE, KMOD_NONE, {Kind::kKey, {0x01, 0x1B}}},
      {SDLK_BACKSPACE, KMOD_NONE, {Kind::kKey, {0x0E, 0x08}}},
      {SDLK_TAB, KMOD_LSHIFT, {Kind::kKey, {0x0F, 0x00}}},
      {SDLK_F1, KMOD_NONE, {Kind::kKey, {0x3B, 0x00}}},
      {SDLK_F10, KMOD_NONE, {Kind::kKey, {0x44, 0x00}}},
      {SDLK_F6, KMOD_LCTRL, {Kind::kKey, {0x63, 0x00}}},
      {SDLK_F4, KMOD_LALT, {Kind::kKey, {0x6B, 0x00}}},
      {SDLK_UP, KMOD_NONE, {Kind::kKey, {0x48, 0x00}}},
      {SDLK_LEFT, KMOD_RCTRL, {Kind::kKey, {0x73, 0x00}}},
      {SDLK_DELETE, KMOD_NONE, {Kind::kKey, {0x53, 0x00}}},
      {SDLK_PAGEDOWN, KMOD_NONE, {Kind::kKey, {0x51, 0x00}}},
      // The keypad is the cursor block without Num Lock, digits (text) with it.
      {SDLK_KP_8, KMOD_NONE, {Kind::kKey, {0x48, 0x00}}},
      {SDLK_KP_PERIOD, KMOD_NONE, {Kind::kKey, {0x53, 0x00}}},
      {SDLK_KP_8, KMOD_NUM, {}},
      // Ctrl and left-Alt letters are keys of their own.
      {SDLK_y, KMOD_LCTRL, {Kind::kKey, {0x15, 0x19}}},
      {SDLK_x, KMOD_LALT, {Kind::kKey, {0x2D, 0x00}}},
      // Plain characters come as text; AltGr and Ctrl+Alt type text too.
      {SDLK_a, KMOD_NONE, {}},
      {SDLK_SPACE, KMOD_NONE, {}},
      {SDLK_q, KMOD_RALT, {}},
      {SDLK_q, KMOD_LCTRL | KMOD_LALT, {}},
      {SDLK_LSHIFT, KMOD_LSHIFT, {}},
      // The break key, and the window's own full-screen toggle.
      {SDLK_c, KMOD_LCTRL, {Kind::kBreak, {}}},
      {SDLK_PAUSE, KMOD_RCTRL, {Kind::kBreak, {}}},
      {SDLK_RETURN, KMOD_LALT, {Kind::kToggleFullscreen, {}}},
      {SDLK_RETURN, KMOD_RALT, {Kind::kToggleFullscreen, {}}},
  };
  for (const auto& c : kCases) {
    const WindowKeyAction a = KeyDownAction(c.sym, c.mods);
    EXPECT_EQ(a.kind, c.expected.kind) << SDL_GetKeyName(c.sym) << " mods " << std::hex << c.mods;
    EXPECT_EQ(a.key, c.expected.key) << SDL_GetKeyName(c.sym) << " mods " << std::hex << c.mods << " got "
                                     << int{a.key.scan} << "/" << int{a.key.ascii};
  }
}

TEST(WindowKeys, TextBecomesCp437Keys) {
  struct Case {
    const char* utf8;
    std::vector<KeyPair> expected;
  } const kCases[] = {
      {"a", {{0x1E, 'a'}}},
      {"Z!", {{0x2C, 'Z'}, {0x02, '!'}}},
      {" ", {{0x39, ' '}}},
      {"\xC3\xA9", {{0x00, 0x82}}},          // é
      {"\xE2\x94\x80", {{0x00, 0xC4}}},      // box-drawing horizontal
      {"\xE2\x82\xAC", {}},                  // the euro sign has no CP437 glyph
      {"\xF0\x9F\x98\x80x", {{0x2D, 'x'}}},  // nor an emoji; the rest still types
      {"\xC3(", {{0x0A, '('}}},              // broken sequence dropped, next byte kept
      {"\xFF\x80q", {{0x10, 'q'}}},          // stray bytes dropped
  };
  for (const auto& c : kCases) EXPECT_EQ(TextInputKeys(c.utf8), c.expected) << c.utf8;
}

TEST(WindowLayout, PictureKeepsFourToThreeLetterboxed) {
  struct Case {
    int outW, outH, srcW;
    WindowLayout expected;
  } const kCases[] = {
      {720, 540, 720, {{0, 0, 720, 540}, 1, 2}},
      {1440, 1080, 720, {{0, 0, 1440, 1080}, 2, 3}},
      {1920, 1080, 720, {{240, 0, 1440, 1080}, 2, 3}},  // bars left and right
      {800, 900, 720, {{0, 150, 800, 600}, 2, 2}},      // bars above and below
      {640, 480, 640, {{0, 0, 640, 480}, 1, 2}},        // 8-dot characters
      {3840, 2160, 720, {{480, 0, 2880, 2160}, 4, 6}},
      {1, 1, 720, {{}, 1, 1}},  // too small for any picture
      {0, 0, 720, {{}, 1, 1}},
      {-5, 300, 720, {{}, 1, 1}},
  };
  for (const auto& c : kCases) {
    const WindowLayout l = LayoutFor(c.outW, c.outH, c.srcW, 400, 0);
    EXPECT_EQ(l, c.expected) << c.outW << "x" << c.outH << ": " << l.picture.x << "," << l.picture.y << " "
                             << l.picture.w << "x" << l.picture.h << " prescale " << l.prescaleX << "x"
                             << l.prescaleY;
  }
}

TEST(WindowLayout, PrescaleStaysWithinTextureLimits) {
  const WindowLayout l = LayoutFor(7680, 4320, 720, 400, 2048);
  EXPECT_EQ(l.prescaleX, 2);  // 2048 / 720
  EXPECT_EQ(l.prescaleY, 5);  // 2048 / 400
  EXPECT_EQ(LayoutFor(100000, 75000, 720, 400, 0).prescaleY, 8);
}

TEST(WindowLayout, FirstWindowIsAWholeMultipleThatFits) {
  constexpr auto kAuto = std::optional<WindowAspect>{};
  constexpr auto k43 = WindowAspect::kFourThree, kSquare = WindowAspect::kSquare;
  struct Case {
    int usableW, usableH;
    std::optional<WindowAspect> asked;
    int w, h;
    WindowAspect aspect;
  } const kCases[] = {
      {1920, 1040, kAuto, 1440, 800, kSquare},  // 1920x1080 less a panel: 2x with square pixels
      {1920, 1200, kAuto, 1440, 1080, k43},     // 4:3 at 2x fits
      {3840, 2100, kAuto, 2160, 1620, k43},
      {1280, 720, kAuto, 720, 540, k43},  // no 2x either way: the CRT's shape
      {640, 480, kAuto, 720, 540, k43},   // a small screen still gets the smallest size
      {1920, 1040, k43, 720, 540, k43},   // asked for: its own largest multiple
      {1920, 1200, kSquare, 1440, 800, kSquare},
      {3840, 2100, kSquare, 3600, 2000, kSquare},
      {640, 300, kSquare, 720, 400, kSquare},
  };
  for (const auto& c : kCases) {
    const InitialWindow r = InitialWindowSize(c.usableW, c.usableH, c.asked);
    EXPECT_EQ(r.size.w, c.w) << c.usableW << "x" << c.usableH;
    EXPECT_EQ(r.size.h, c.h) << c.usableW << "x" << c.usableH;
    EXPECT_EQ(r.aspect, c.aspect) << c.usableW << "x" << c.usableH;
  }
}

TEST(WindowLayout, SquarePixelsAreAWholeMultipleWhereOneFits) {
  struct Case {
    int outW, outH, srcW;
    WindowLayout expected;
  } const kCases[] = {
      {1440, 800, 720, {{0, 0, 1440, 800}, 2, 2}},
      {1920, 1080, 720, {{240, 140, 1440, 800}, 2, 2}},
      {1920, 1080, 640, {{320, 140, 1280, 800}, 2, 2}},  // 8-dot characters
      {2560, 1600, 720, {{200, 200, 2160, 1200}, 3, 3}},
      {700, 400, 720, {{0, 6, 700, 388}, 1, 1}},  // smaller than the picture: its shape, scaled
  };
  for (const auto& c : kCases) {
    const WindowLayout l = LayoutFor(c.outW, c.outH, c.srcW, 400, 0, WindowAspect::kSquare);
    EXPECT_EQ(l, c.expected) << c.outW << "x" << c.outH << ": " << l.picture.x << "," << l.picture.y << " "
                             << l.picture.w << "x" << l.picture.h << " prescale " << l.prescaleX << "x"
                             << l.prescaleY;
  }
}

TEST(WindowLayout, AspectSetting) {
  EXPECT_EQ(ParseWindowAspect("4:3"), WindowAspect::kFourThree);
  EXPECT_EQ(ParseWindowAspect("square"), WindowAspect::kSquare);
  EXPECT_EQ(ParseWindowAspect(nullptr), std::nullopt);
  EXPECT_EQ(ParseWindowAspect("16:9"), std::nullopt);
}

}  // namespace

}  // namespace kolt
