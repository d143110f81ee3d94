// The window host on a private X server: what the window shows, taken back
// from the server, against the host's own offscreen drawing and the modelled
// VGA state; resizing, keys and closing the window.
#include <gtest/gtest.h>

#include <memory>

#include "host/window/window_host.h"
#include "platform/machine.h"
#include "window/screenshot_checks.h"
#include "window/x11_display.h"

namespace kolt {

namespace {

class WindowXvfbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new XvfbServer;
    skipReason_ = server_->Start();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    WindowHost::Options o;
    o.width = 720;
    o.height = 540;
    o.realTime = false;
    o.printPage = false;
    host_ = std::make_unique<WindowHost>(o);
  }

  // Several frames, so the latch has paired start address and row scan and
  // the server has mapped and exposed the window.
  void Frames(Machine& m, int n = 4) {
    for (int i = 0; i < n; ++i) {
      host_->HandleEvents(m, 5);
      host_->OnFrame(m, m.Frame());
    }
  }

  // Waits for the server to apply a new window size.
  bool WaitForSize(Machine& m, int w, int h) {
    for (int i = 0; i < 200; ++i) {
      host_->HandleEvents(m, 10);
      int cw = 0, ch = 0;
      SDL_GetWindowSize(host_->Window(), &cw, &ch);
      if (cw == w && ch == h) return true;
    }
    return false;
  }

  static XvfbServer* server_;
  static std::string skipReason_;
  std::unique_ptr<WindowHost> host_;
};

XvfbServer* WindowXvfbTest::server_ = nullptr;
std::string WindowXvfbTest::skipReason_;

// A busy page: every character and attribute, a changed palette entry, the
// cursor, and an origin with row scan and panning.
void BusyPage(Machine& m) {
  uint8_t* vram = m.ColourBuffer();
  for (int i = 0; i < 80 * 60; ++i) {
    vram[i * 2] = static_cast<uint8_t>(i * 7);
    vram[i * 2 + 1] = static_cast<uint8_t>(i * 13 % 128);  // no blinking: phases do not matter
  }
  m.Out(0x3C8, 0x14);  // the brown entry becomes orange
  m.Out(0x3C9, 63);
  m.Out(0x3C9, 32);
  m.Out(0x3C9, 0);
  m.crtc().SetReg(0x0C, 0x00);
  m.crtc().SetReg(0x0D, 160);  // two rows down
  m.crtc().SetReg(0x08, 6);    // and six lines
  m.crtc().SetCursorLocation(2 * 80 + 83);
  m.In(0x3DA);
  m.Out(0x3C0, 0x33);
  m.Out(0x3C0, 2);  // three pixels left
}

TEST_F(WindowXvfbTest, ScreenshotIsTheModelledPicture) {
  Machine m;
  BusyPage(m);
  host_->Start(m);
  VgaView view;
  m.FillView(view);
  std::vector<uint32_t> picture(static_cast<size_t>(VgaRenderer::kWidth) * VgaRenderer::kHeight);
  VgaRenderer(host_->Atlas()).Render(view, picture.data(), VgaRenderer::kWidth);

  for (const int scale : {1, 2}) {
    SDL_SetWindowPosition(host_->Window(), 0, 0);
    SDL_SetWindowSize(host_->Window(), 720 * scale, 540 * scale);
    ASSERT_TRUE(WaitForSize(m, 720 * scale, 540 * scale));
    Frames(m);
    const Screenshot shot = TakeScreenshot(host_->Window());
    int w = 0, h = 0;
    const std::vector<uint32_t> offscreen = host_->RenderOffscreen(w, h);
    ExpectSame(shot, offscreen, w, h);
    ASSERT_EQ(host_->Picture(), picture);
    ExpectShowsPicture(shot, picture);
  }
}

TEST_F(WindowXvfbTest, OnlyWhatChangedIsSentAndNothingWhileHidden) {
  Machine m;
  BusyPage(m);
  host_->Start(m);
  SDL_SetWindowPosition(host_->Window(), 0, 0);  // all on the screen, so it can be read back
  SDL_SetWindowSize(host_->Window(), 1440, 1080);
  ASSERT_TRUE(WaitForSize(m, 1440, 1080));
  Frames(m);
  const uint64_t area = 1440 * 1080;
  // An unchanged page sends nothing.
  uint64_t frames = host_->FramesPresented(), pixels = host_->PixelsPresented();
  Frames(m, 10);
  EXPECT_EQ(host_->FramesPresented(), frames);
  EXPECT_EQ(host_->PixelsPresented(), pixels);
  // A cell that changes every frame, as the title's prompt does: each frame
  // sends about that cell, and the screen ends up as a whole redraw.
  uint8_t* cell = m.ColourBuffer() + (20 * 80 + 40) * 2;
  for (int i = 0; i < 20; ++i) {
    cell[0] = static_cast<uint8_t>('A' + i);
    frames = host_->FramesPresented();
    pixels = host_->PixelsPresented();
    Frames(m, 1);
    EXPECT_EQ(host_->FramesPresented(), frames + 1) << i;
    EXPECT_LT(host_->PixelsPresented() - pixels, area / 100) << i;
  }
  int w = 0, h = 0;
  const std::vector<uint32_t> offscreen = host_->RenderOffscreen(w, h);
  ExpectSame(TakeScreenshot(host_->Window()), offscreen, w, h);

  // Hidden, nothing is drawn; shown again, all of it.
  SDL_HideWindow(host_->Window());
  frames = host_->FramesPresented();
  for (int i = 0; i < 20; ++i) {
    cell[0] = static_cast<uint8_t>('a' + i);
    Frames(m, 1);
  }
  EXPECT_EQ(host_->FramesPresented(), frames);
  SDL_ShowWindow(host_->Window());
  Frames(m);
  EXPECT_GT(host_->FramesPresented(), frames);
  const std::vector<uint32_t> shown = host_->RenderOffscreen(w, h);
  ExpectSame(TakeScreenshot(host_->Window()), shown, w, h);
}

TEST_F(WindowXvfbTest, AWaitingPageIsDrawnOnceButBlinkKeepsBlinking) {
  Machine m;
  m.SetHost(host_.get());
  host_->Start(m);
  m.crtc().SetReg(0x0A, 0x20);  // no cursor, as the program's screens have
  // Pictures drawn and sent over a number of frames; a picture drawn again
  // that shows nothing new is work for nothing.
  uint64_t rendered = 0;
  auto presentsOver = [&](int frames) {
    const uint64_t before = host_->FramesPresented(), renderedBefore = host_->PicturesRendered();
    for (int i = 0; i < frames; ++i) m.Idle();
    rendered = host_->PicturesRendered() - renderedBefore;
    return host_->FramesPresented() - before;
  };
  presentsOver(4);
  struct Case {
    const char* what;
    uint8_t cursorStart, attr;
    uint64_t atLeast, atMost;  // presents in 64 frames
  } cases[] = {
      {"nothing blinks", 0x20, 0x07, 0, 0},
      {"a blinking character: every 16 frames", 0x20, 0x87, 3, 5},
      {"the cursor: every 8 frames", 0x0D, 0x07, 7, 9},
  };
  for (const Case& c : cases) {
    m.crtc().SetReg(0x0A, c.cursorStart);
    m.ColourBuffer()[1] = c.attr;
    m.ColourBuffer()[0] = 'X';
    presentsOver(2);
    const uint64_t n = presentsOver(64);
    EXPECT_GE(n, c.atLeast) << c.what;
    EXPECT_LE(n, c.atMost) << c.what;
    EXPECT_EQ(rendered, n) << c.what;
  }
}

TEST_F(WindowXvfbTest, LetterboxedWhenWideAndSurvivesATinyWindow) {
  Machine m;
  BusyPage(m);
  host_->Start(m);
  Frames(m);
  SDL_SetWindowSize(host_->Window(), 1000, 500);
  ASSERT_TRUE(WaitForSize(m, 1000, 500));
  Frames(m);
  const Screenshot wide = TakeScreenshot(host_->Window());
  int w = 0, h = 0;
  const std::vector<uint32_t> wideOffscreen = host_->RenderOffscreen(w, h);
  ExpectSame(wide, wideOffscreen, w, h);
  // 500 lines high makes the picture 666 wide: bars of 167 on either side.
  for (int y = 0; y < 500; y += 50) {
    EXPECT_EQ(wide.At(166, y) & 0xFFFFFF, 0u) << y;
    EXPECT_EQ(wide.At(1000 - 167, y) & 0xFFFFFF, 0u) << y;
  }

  SDL_SetWindowSize(host_->Window(), 1, 1);
  ASSERT_TRUE(WaitForSize(m, 1, 1));
  Frames(m);
  const std::vector<uint32_t> tiny = host_->RenderOffscreen(w, h);
  EXPECT_EQ(tiny.size(), static_cast<size_t>(w) * static_cast<size_t>(h));

  SDL_SetWindowSize(host_->Window(), 720, 540);
  ASSERT_TRUE(WaitForSize(m, 720, 540));
  Frames(m);
  const std::vector<uint32_t> again = host_->RenderOffscreen(w, h);
  ExpectSame(TakeScreenshot(host_->Window()), again, w, h);
}

TEST_F(WindowXvfbTest, AltEnterTogglesFullScreen) {
  Machine m;
  BusyPage(m);
  host_->Start(m);
  Frames(m);
  SDL_Event ev{};
  ev.type = SDL_KEYDOWN;
  ev.key.keysym.sym = SDLK_RETURN;
  ev.key.keysym.mod = KMOD_LALT;
  SDL_PushEvent(&ev);
  Frames(m);
  EXPECT_TRUE(SDL_GetWindowFlags(host_->Window()) & SDL_WINDOW_FULLSCREEN_DESKTOP);
  EXPECT_EQ(m.keyboard().Count(), 0);  // the toggle is the window's, not the program's
  // Without a window manager the X server keeps the window's size, so its
  // pictures cannot be compared here; the toggle and the way back can.
  SDL_PushEvent(&ev);
  Frames(m);
  EXPECT_FALSE(SDL_GetWindowFlags(host_->Window()) & SDL_WINDOW_FULLSCREEN_DESKTOP);
  EXPECT_EQ(m.keyboard().Count(), 0);
}

SDL_Event KeyDown(SDL_Keycode sym, uint16_t mods) {
  SDL_Event ev{};
  ev.type = SDL_KEYDOWN;
  ev.key.keysym.sym = sym;
  ev.key.keysym.mod = mods;
  return ev;
}

SDL_Event Text(const char* utf8) {
  SDL_Event ev{};
  ev.type = SDL_TEXTINPUT;
  SDL_strlcpy(ev.text.text, utf8, sizeof ev.text.text);
  return ev;
}

TEST_F(WindowXvfbTest, KeysReachTheBiosAndClosingEndsQuietly) {
  Machine m;
  host_->Start(m);
  std::vector<SDL_Event> events = {
      KeyDown(SDLK_RETURN, KMOD_NONE),
      KeyDown(SDLK_x, KMOD_LALT),
      Text("x"),  // the text of Alt+X is not typed as well
      KeyDown(SDLK_e, KMOD_NONE),
      Text("\xC3\xA9"),
      KeyDown(SDLK_F1, KMOD_NONE),
  };
  for (SDL_Event& ev : events) SDL_PushEvent(&ev);
  host_->HandleEvents(m, 0);
  const std::vector<KeyPair> expected = {{0x1C, 0x0D}, {0x2D, 0x00}, {0x00, 0x82}, {0x3B, 0x00}};
  for (const KeyPair& k : expected) {
    const auto got = m.keyboard().Pop();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, k) << std::hex << int{got->scan} << "/" << int{got->ascii};
  }
  EXPECT_FALSE(m.keyboard().Pop().has_value());

  SDL_Event brk = KeyDown(SDLK_c, KMOD_LCTRL);
  SDL_PushEvent(&brk);
  host_->HandleEvents(m, 0);
  EXPECT_TRUE(m.keyboard().TakeBreak());

  // A flood fills the 15 places of the BIOS buffer and the bounded queue
  // behind it, and no more.
  for (int i = 0; i < 20000; ++i) {
    SDL_Event key = KeyDown(SDLK_a, KMOD_NONE), text = Text("a");
    SDL_PushEvent(&key);
    SDL_PushEvent(&text);
  }
  for (int i = 0; i < 20; ++i) host_->HandleEvents(m, 0);
  EXPECT_EQ(m.keyboard().Count(), Keyboard::kCapacity);
  EXPECT_EQ(m.PendingKeys(), Machine::kMaxPendingKeys);
  EXPECT_FALSE(host_->InputClosed());

  // Closing the window ends the program at the frame, quietly.
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  close.window.windowID = SDL_GetWindowID(host_->Window());
  SDL_PushEvent(&close);
  try {
    host_->OnFrame(m, m.Frame());
    ADD_FAILURE() << "the program went on after the window was closed";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.code, WindowHost::kClosedExitCode);
    EXPECT_EQ(end.report, "");
  }
  EXPECT_TRUE(host_->InputClosed());
}

TEST_F(WindowXvfbTest, AFrameOfTypedTextArrivesWholeAndInOrder) {
  // A paste: 300 characters of text input before the program reads any.
  Machine m;
  host_->Start(m);
  std::string burst;
  for (int i = 0; i < 300; ++i) burst.push_back(static_cast<char>(0x21 + (i * 7 + i / 94) % 94));
  for (const char c : burst) {
    const char text[2] = {c, 0};
    SDL_Event ev = Text(text);
    SDL_PushEvent(&ev);
  }
  host_->HandleEvents(m, 0);
  std::string read;
  while (m.bios().KeyStatus()) read.push_back(static_cast<char>(m.bios().ReadKey()->ascii));
  EXPECT_EQ(read, burst);
}

TEST_F(WindowXvfbTest, FinishLeavesThePageOnStandardOutput) {
  WindowHost::Options o;
  o.realTime = false;
  host_ = std::make_unique<WindowHost>(o);  // this one prints
  Machine m;
  host_->Start(m);
  m.dos().WriteStandardOutput("banner\n");
  const char* rows[] = {"Upload ", "", "KOLT.PPC"};
  for (int r = 0; r < 3; ++r) {
    for (size_t c = 0; rows[r][c]; ++c)
      m.ColourBuffer()[(r * 80 + static_cast<int>(c)) * 2] = static_cast<uint8_t>(rows[r][c]);
  }
  m.ColourBuffer()[(1 * 80 + 3) * 2] = 0xC4;  // CP437 reaches the shell as UTF-8
  testing::internal::CaptureStdout();
  host_->Finish(m, ProgramEnd{1, ""});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "banner\nUpload\n   \xE2\x94\x80\nKOLT.PPC\n");
}

}  // namespace

}  // namespace kolt
