// The whole program in the window on a private X server, in real time, keys
// arriving as SDL events: screenshots at known points compared with the
// host's offscreen drawing and with the modelled state.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include "app/kolt_apply.h"
#include "host/window/window_host.h"
#include "platform/machine.h"
#include "platform/vga_dac.h"
#include "screen/resources.h"
#include "window/png_file.h"
#include "window/screenshot_checks.h"
#include "window/x11_display.h"

namespace kolt {

namespace {

// Gives up on a run that never reaches its points (a minute of frames).
constexpr uint64_t kGiveUpFrame = 70 * 60;

// Lets a test act from inside the running program: step fires on each frame after the base host
// has handled it, sees what was just drawn and queues keys for later frames. An empty step leaves
// a plain window host.
class ProgramHost : public WindowHost {
 public:
  using WindowHost::WindowHost;
  std::function<void(ProgramHost&, Machine&, uint64_t)> step;
  void OnFrame(Machine& m, uint64_t frame) override {
    // The base call comes first because it throws ProgramEnd once a close event is taken, so step
    // does not run on the frame that ends the program.
    WindowHost::OnFrame(m, frame);
    if (step) step(*this, m, frame);
    // 70 * 60 is frame 4200. Close only queues an event, so the run ends at a later frame, and the
    // phase checks then fail instead of the test hanging.
    if (frame == kGiveUpFrame) Close();
  }
  void Close() {
    SDL_Event ev{};
    ev.type = SDL_WINDOWEVENT;
    ev.window.event = SDL_WINDOWEVENT_CLOSE;
    ev.window.windowID = SDL_GetWindowID(Window());
    SDL_PushEvent(&ev);
  }
  static void Key(SDL_Keycode sym) {
    SDL_Event ev{};
    ev.type = SDL_KEYDOWN;
    ev.key.keysym.sym = sym;
    SDL_PushEvent(&ev);
  }
  // A typed character: the key press, then its text, as X11 reports them.
  static void Type(SDL_Keycode sym, const char* utf8) {
    Key(sym);
    SDL_Event ev{};
    ev.type = SDL_TEXTINPUT;
    // The event holds a fixed array, so the copy is bounded and ends in a zero.
    SDL_strlcpy(ev.text.text, utf8, sizeof ev.text.text);
    SDL_PushEvent(&ev);
  }
};

// A row is 80 cells of character and attribute, 160 bytes, so row 21 starts at byte 3360. Rows
// count from the start of video memory, not from the displayed origin, so the check holds while
// the picture is still moving.
bool RowIs(const VgaView& v, const ScreenImage& image, int row) {
  const uint8_t* cells = ImageCells(image) + row * 160;
  return std::equal(cells, cells + 160, v.vram.begin() + row * 160);
}

bool StandardPalette(const VgaView& v) {
  VgaDac dac;
  dac.LoadDefaultPalette();
  return v.dac == dac.Entries();
}

// The start address counts cells: 1440 with 16-line characters and a row scan of 8 gives 1440 / 80
// * 16 + 8 = 296 lines.
int OriginY(const VgaView& v) { return v.startAddress / 80 * v.charHeight + v.presetRowScan; }

// The X server is shared by the suite, while host, machine and working folder are new for each
// test.
class WindowProgramTest : public ::testing::Test {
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
    // The skip leaves SetUp here, with the host and machine null and dir_ empty, and TearDown has
    // to cope with that.
    if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    // Process id and test name keep the folders of parallel runs apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("kolt-window-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    WindowHost::Options o;
    o.width = 720;
    o.height = 540;
    o.printPage = false;
    o.keepLastPage = false;
    host_ = std::make_unique<ProgramHost>(o);
    Machine::Options mo;
    mo.directory = dir_.string();
    machine_ = std::make_unique<Machine>(std::move(mo));
    machine_->SetHost(host_.get());
  }
  void TearDown() override {
    host_.reset();
    machine_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // The program reports its end by throwing ProgramEnd. Start is inside the try as well, and
  // Finish runs whether the end was thrown or KoltApply simply returned, in which case end keeps
  // its defaults.
  ProgramEnd Run() {
    ProgramEnd end;
    try {
      host_->Start(*machine_);
      KoltApply(*machine_);
    } catch (const ProgramEnd& e) {
      end = e;
    }
    host_->Finish(*machine_, end);
    return end;
  }

  // Screenshot of what the window shows now, checked both ways; saved as a
  // PNG when KOLT_SCREENSHOT_DIR names a folder.
  void CheckScreenshot(const char* name) {
    SCOPED_TRACE(name);
    const Screenshot shot = TakeScreenshot(host_->Window());
    int w = 0, h = 0;
    const std::vector<uint32_t> offscreen = host_->RenderOffscreen(w, h);
    ExpectSame(shot, offscreen, w, h);
    std::vector<uint32_t> picture(static_cast<size_t>(VgaRenderer::kWidth) * VgaRenderer::kHeight);
    // The second check renders the drawn view afresh at picture size instead of taking the host's
    // own window drawing.
    VgaRenderer(host_->Atlas()).Render(host_->DrawnView(), picture.data(), VgaRenderer::kWidth);
    ExpectShowsPicture(shot, picture);
    if (const char* out = std::getenv("KOLT_SCREENSHOT_DIR"); out && *out) {
      EXPECT_TRUE(WritePng((std::filesystem::path(out) / (std::string(name) + ".png")).string(), shot.pixels,
                           shot.width, shot.height));
    }
    // The tests compare this count at the end, so a screenshot that was never reached counts as a
    // failure.
    ++screenshots_;
  }

  static XvfbServer* server_;
  static std::string skipReason_;
  std::filesystem::path dir_;
  std::unique_ptr<ProgramHost> host_;
  std::unique_ptr<Machine> machine_;
  int screenshots_ = 0;
};

XvfbServer* WindowProgramTest::server_ = nullptr;
std::string WindowProgramTest::skipReason_;

TEST_F(WindowProgramTest, MenuAfterItsFadeAndTheExitScreenMidDrop) {
  // The origins of the drop between a quarter and three quarters of the way.
  const std::set<int> midDrop = {296, 285, 273, 260, 246, 231, 215, 198, 180, 161, 141, 120, 98};
  enum class Phase { kIntro, kMenu, kExit, kRest, kDone } phase = Phase::kIntro;
  int steady = 0;
  host_->step = [&](ProgramHost& h, Machine&, uint64_t frame) {
    const VgaView& v = h.DrawnView();
    switch (phase) {
      case Phase::kIntro:
        // At 70 frames a second this is two seconds in. Testing for equality sends the key once.
        if (frame == 140) {
          ProgramHost::Key(SDLK_RETURN);
          phase = Phase::kMenu;
        }
        break;
      case Phase::kMenu:
        // Faded in: the picture on screen and the palette at its target.
        steady = RowIs(v, MenuImage, 0) && RowIs(v, MenuImage, 21) && StandardPalette(v) ? steady + 1 : 0;
        // One frame that does not match sets the count back to zero, so this means ten matching
        // frames in a row.
        if (steady == 10) {
          CheckScreenshot("window-menu");
          ProgramHost::Key(SDLK_ESCAPE);
          phase = Phase::kExit;
        }
        break;
      case Phase::kExit:
        if (RowIs(v, ExitImage, 0) && midDrop.count(OriginY(v))) {
          CheckScreenshot("window-exit-drop");
          phase = Phase::kRest;
          // The count still stands at 10 from the menu, and the rest phase must count its 30
          // frames from zero.
          steady = 0;
        }
        break;
      case Phase::kRest:
        // In 9-dot text a panning value of 8 means no shift, so the picture is at rest both down
        // and across.
        steady = RowIs(v, ExitImage, 0) && OriginY(v) == 0 && v.pelPanning == 8 ? steady + 1 : 0;
        if (steady == 30) {
          ProgramHost::Key(SDLK_RETURN);
          phase = Phase::kDone;
        }
        break;
      case Phase::kDone: break;
    }
  };
  const ProgramEnd end = Run();
  EXPECT_EQ(screenshots_, 2);
  EXPECT_EQ(phase, Phase::kDone);
  EXPECT_EQ(end.code, 1) << end.report;
  EXPECT_NE(PageText(*machine_).find("Upload"), std::string::npos);
}

TEST_F(WindowProgramTest, FormShownThenClosingTheWindowEndsQuietly) {
  enum class Phase { kIntro, kMenu, kForm, kTyped, kClosed } phase = Phase::kIntro;
  int steady = 0;
  uint64_t closedAt = 0, lastFrame = 0;
  host_->step = [&](ProgramHost& h, Machine& m, uint64_t frame) {
    const VgaView& v = h.DrawnView();
    lastFrame = frame;
    switch (phase) {
      case Phase::kIntro:
        if (frame == 140) {
          ProgramHost::Key(SDLK_RETURN);
          phase = Phase::kMenu;
        }
        break;
      case Phase::kMenu:
        steady = RowIs(v, MenuImage, 0) && StandardPalette(v) ? steady + 1 : 0;
        if (steady == 10) {
          ProgramHost::Key(SDLK_RETURN);  // the first role
          phase = Phase::kForm;
          steady = 0;
        }
        break;
      case Phase::kForm:
        // A second after the fade the alias field is open.
        steady = RowIs(v, FormImage, 0) && StandardPalette(v) ? steady + 1 : 0;
        if (steady == 70) {
          ProgramHost::Type(SDLK_n, "N");
          ProgramHost::Type(SDLK_e, "e");
          ProgramHost::Type(SDLK_o, "o");
          phase = Phase::kTyped;
          steady = 0;
        }
        break;
      case Phase::kTyped:
        // This count has no condition: half a second for the typed keys to be read and drawn.
        if (++steady == 35) {
          EXPECT_NE(PageText(m).find("[Neo."), std::string::npos) << PageText(m);
          CheckScreenshot("window-form");
          h.Close();
          // Close has only queued its event, so this is still the frame in which the window was
          // closed.
          closedAt = frame;
          phase = Phase::kClosed;
        }
        break;
      case Phase::kClosed: break;
    }
  };
  const ProgramEnd end = Run();
  EXPECT_EQ(screenshots_, 1);
  // Fatal on failure, because closedAt means nothing unless this phase was reached.
  ASSERT_EQ(phase, Phase::kClosed);
  EXPECT_TRUE(host_->InputClosed());
  // Whoever closes the window is done: a quiet end at the next frame, no
  // run-time error report, its own exit code.
  EXPECT_EQ(end.code, WindowHost::kClosedExitCode);
  EXPECT_EQ(end.report, "");
  EXPECT_LE(lastFrame - closedAt, 1u);
}

}  // namespace

}  // namespace kolt
