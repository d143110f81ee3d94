#include "host/window_host.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "host/window_keys.h"

namespace {
constexpr int kPictureHeight = VgaRenderer::kHeight;
// Events taken in one go; a flood still leaves room for the program to run.
constexpr int kMaxEventsPerCall = 4096;
// More frames late than this and a frame is skipped rather than drawn.
constexpr int64_t kLateFrames = 2;

int64_t WallNow_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::runtime_error SdlError(const char* what) {
  return std::runtime_error(std::string(what) + ": " + SDL_GetError());
}

// Everything the picture depends on except the frame number, which only
// matters through the blink phases.
bool SamePicture(const VgaView& a, const VgaView& b) {
  return a.vram == b.vram && a.dac == b.dac && a.acPalette == b.acPalette &&
         a.acModeControl == b.acModeControl && a.pelPanning == b.pelPanning &&
         a.startAddress == b.startAddress && a.presetRowScan == b.presetRowScan &&
         a.cursorStart == b.cursorStart && a.cursorEnd == b.cursorEnd &&
         a.cursorLocation == b.cursorLocation && a.charHeight == b.charHeight && a.nineDot == b.nineDot &&
         VgaRenderer::CursorPhaseOn(a.frame) == VgaRenderer::CursorPhaseOn(b.frame) &&
         VgaRenderer::CharPhaseOn(a.frame) == VgaRenderer::CharPhaseOn(b.frame);
}

// The page as text for the shell, without the blank rows below the last line.
std::string TrimmedPage(const Machine& m) {
  std::string page = PageText(m);
  while (!page.empty() && page.back() == '\n' && (page.size() == 1 || page[page.size() - 2] == '\n')) {
    page.pop_back();
  }
  return page;
}
}  // namespace

WindowHost::WindowHost(Options options)
    : options_(std::move(options)), atlas_(LoadGlyphAtlas(options_.fontPath)) {
  auto noDisplay = [](const std::string& why) {
    return std::runtime_error("cannot open a window (" + why +
                              "); KOLT_DISPLAY=terminal runs the program in a terminal");
  };
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) throw noDisplay(SDL_GetError());
  videoStarted_ = true;
  // Without a display SDL settles for drawing into memory, which nobody
  // sees; that is only wanted when asked for by name.
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) &&
      !(asked && std::strcmp(asked, driver) == 0)) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    videoStarted_ = false;
    throw noDisplay("no display found");
  }
}

WindowHost::~WindowHost() {
  if (prescaleTexture_) SDL_DestroyTexture(prescaleTexture_);
  if (frameTexture_) SDL_DestroyTexture(frameTexture_);
  if (sdl_) SDL_DestroyRenderer(sdl_);
  if (window_) SDL_DestroyWindow(window_);
  if (videoStarted_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void WindowHost::Start(Machine& m) {
  // Alt-Tab away from full screen should not iconify the program.
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  WindowRect size{0, 0, options_.width, options_.height};
  if (size.w <= 0 || size.h <= 0) {
    SDL_Rect usable{0, 0, 720, 540};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = {0, 0, 720, 540};
    size = InitialWindowSize(usable.w, usable.h);
  }
  window_ = SDL_CreateWindow("KOLT application", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.w,
                             size.h, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!window_) throw SdlError("cannot open a window");
  // A renderer that draws into textures is needed for the sharp prescale;
  // any other one still shows the picture, only softer.
  sdl_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_TARGETTEXTURE);
  if (!sdl_) sdl_ = SDL_CreateRenderer(window_, -1, 0);
  if (!sdl_) throw SdlError("cannot draw in the window");
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(sdl_, &info) == 0) {
    canPrescale_ = (info.flags & SDL_RENDERER_TARGETTEXTURE) != 0;
    // 0 means no limit on that side.
    const int w = info.max_texture_width, h = info.max_texture_height;
    maxTexture_ = w > 0 && h > 0 ? std::min(w, h) : std::max(w, h);
  }
  frameTexture_ = SDL_CreateTexture(sdl_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                    VgaRenderer::kWidth, kPictureHeight);
  if (!frameTexture_) throw SdlError("cannot make the picture texture");
  SDL_SetTextureScaleMode(frameTexture_, canPrescale_ ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
  picture_.assign(static_cast<size_t>(VgaRenderer::kWidth) * kPictureHeight, 0xFF000000u);
  SDL_UpdateTexture(frameTexture_, nullptr, picture_.data(), VgaRenderer::kWidth * 4);
  SDL_StartTextInput();

  Draw(nullptr);
  SDL_RenderPresent(sdl_);
  pacer_.Anchor(m.Now_us(), WallNow_us());
}

void WindowHost::Finish(Machine& m, const ProgramEnd&) {
  if (window_) {
    SDL_StopTextInput();
    SDL_HideWindow(window_);
  }
  if (!options_.printPage) return;
  const std::string out = m.dos().StandardOutput() + TrimmedPage(m);
  // A reader that went away must not kill the program before its report.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  std::signal(SIGPIPE, previous);
}

void WindowHost::OnFrame(Machine& m, uint64_t /*frame*/) {
  m.FillView(captured_);
  latch_.Push(captured_);
  if (!window_ || closed_) return;
  int64_t wait = 0;
  if (options_.realTime) {
    WaitUntilDue(m);
    wait = pacer_.Wait_us(m.Now_us(), WallNow_us());
  } else {
    HandleEvents(m, 0);
  }
  if (closed_) return;
  const auto frame_us = static_cast<int64_t>(1e6 / Machine::kFrameRate_hz);
  if (wait < -kLateFrames * frame_us) return;  // catching up: the next frame shows the result
  if (UpdatePicture() || dirty_) {
    Draw(nullptr);
    SDL_RenderPresent(sdl_);
    ++presented_;
    dirty_ = false;
  }
}

void WindowHost::WaitUntilDue(Machine& m) {
  HandleEvents(m, 0);
  while (!closed_) {
    const int64_t wait = pacer_.Wait_us(m.Now_us(), WallNow_us());
    if (wait <= 0) return;
    // Whole milliseconds in SDL's event wait, so a key is taken at once; the
    // rest in a plain sleep. Neither spins.
    if (wait >= 1000) {
      HandleEvents(m, static_cast<int>(wait / 1000));
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(wait));
    }
  }
}

void WindowHost::HandleEvents(Machine& m, int timeout_ms) {
  SDL_Event ev;
  if (timeout_ms > 0) {
    if (!SDL_WaitEventTimeout(&ev, timeout_ms)) return;
    HandleEvent(m, ev);
  }
  for (int n = 0; n < kMaxEventsPerCall && SDL_PollEvent(&ev); ++n) HandleEvent(m, ev);
}

void WindowHost::HandleEvent(Machine& m, const SDL_Event& ev) {
  switch (ev.type) {
    case SDL_QUIT:
      // Closing the window is hanging up: no key will come again.
      closed_ = true;
      if (window_) SDL_HideWindow(window_);
      break;
    case SDL_WINDOWEVENT:
      if (ev.window.event == SDL_WINDOWEVENT_CLOSE) {
        closed_ = true;
        if (window_) SDL_HideWindow(window_);
      } else {
        dirty_ = true;
      }
      break;
    case SDL_KEYDOWN: {
      const WindowKeyAction action = KeyDownAction(ev.key.keysym.sym, ev.key.keysym.mod);
      // The text event of a key taken here (Alt+letter) follows it; drop it.
      suppressText_ = action.kind != WindowKeyAction::Kind::kNone;
      switch (action.kind) {
        case WindowKeyAction::Kind::kKey: m.PressKey(action.key); break;
        case WindowKeyAction::Kind::kBreak: m.PressBreak(); break;
        case WindowKeyAction::Kind::kToggleFullscreen:
          if (!ev.key.repeat) ToggleFullscreen();
          break;
        case WindowKeyAction::Kind::kNone: break;
      }
      break;
    }
    case SDL_KEYUP:
      // Text after the key is let go did not come from it (an input method).
      suppressText_ = false;
      break;
    case SDL_TEXTINPUT:
      if (suppressText_) break;
      for (const KeyPair& k : TextInputKeys(ev.text.text)) m.PressKey(k);
      break;
    default: break;
  }
}

bool WindowHost::UpdatePicture() {
  const VgaView& shown = latch_.Shown();
  if (pictureValid_ && SamePicture(shown, drawnView_)) return false;
  const int width = VgaRenderer::PictureWidth(shown);
  scratch_.resize(picture_.size());
  renderer_.Render(shown, scratch_.data(), VgaRenderer::kWidth);
  drawnView_ = shown;
  const bool same = pictureValid_ && width == pictureWidth_ && scratch_ == picture_;
  pictureValid_ = true;
  if (same) return false;
  picture_.swap(scratch_);
  pictureWidth_ = width;
  SDL_UpdateTexture(frameTexture_, nullptr, picture_.data(), VgaRenderer::kWidth * 4);
  prescaleStale_ = true;
  return true;
}

void WindowHost::UpdateLayout() {
  int outW = 0, outH = 0;
  SDL_SetRenderTarget(sdl_, nullptr);
  if (SDL_GetRendererOutputSize(sdl_, &outW, &outH) != 0) outW = outH = 0;
  const WindowLayout layout = LayoutFor(outW, outH, pictureWidth_, kPictureHeight, maxTexture_);
  layout_ = layout;
  if (!canPrescale_) return;
  const int w = pictureWidth_ * layout.prescaleX, h = kPictureHeight * layout.prescaleY;
  if (prescaleTexture_ && w == prescaleW_ && h == prescaleH_) return;
  if (prescaleTexture_) SDL_DestroyTexture(prescaleTexture_);
  prescaleTexture_ = SDL_CreateTexture(sdl_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
  if (!prescaleTexture_) {
    // Out of texture memory: scale the picture linearly in one step.
    canPrescale_ = false;
    SDL_SetTextureScaleMode(frameTexture_, SDL_ScaleModeLinear);
    return;
  }
  SDL_SetTextureScaleMode(prescaleTexture_, SDL_ScaleModeLinear);
  prescaleW_ = w;
  prescaleH_ = h;
  prescaleStale_ = true;
}

void WindowHost::Draw(SDL_Texture* target) {
  UpdateLayout();
  const SDL_Rect source{0, 0, pictureWidth_, kPictureHeight};
  if (canPrescale_ && prescaleStale_) {
    SDL_SetRenderTarget(sdl_, prescaleTexture_);
    SDL_RenderCopy(sdl_, frameTexture_, &source, nullptr);
    prescaleStale_ = false;
  }
  SDL_SetRenderTarget(sdl_, target);
  SDL_SetRenderDrawColor(sdl_, 0, 0, 0, 255);
  SDL_RenderClear(sdl_);
  const WindowRect& p = layout_.picture;
  if (p.w <= 0 || p.h <= 0) return;
  const SDL_Rect dest{p.x, p.y, p.w, p.h};
  if (canPrescale_) {
    SDL_RenderCopy(sdl_, prescaleTexture_, nullptr, &dest);
  } else {
    SDL_RenderCopy(sdl_, frameTexture_, &source, &dest);
  }
}

std::vector<uint32_t> WindowHost::RenderOffscreen(int& width, int& height) {
  width = height = 0;
  std::vector<uint32_t> pixels;
  if (!sdl_) return pixels;
  SDL_SetRenderTarget(sdl_, nullptr);
  if (SDL_GetRendererOutputSize(sdl_, &width, &height) != 0 || width <= 0 || height <= 0) return pixels;
  SDL_Texture* target =
      SDL_CreateTexture(sdl_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, width, height);
  if (!target) throw SdlError("cannot make an offscreen texture");
  Draw(target);
  pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  const int rc = SDL_RenderReadPixels(sdl_, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), width * 4);
  SDL_SetRenderTarget(sdl_, nullptr);
  SDL_DestroyTexture(target);
  if (rc != 0) throw SdlError("cannot read the offscreen picture");
  dirty_ = true;
  return pixels;
}

void WindowHost::ToggleFullscreen() {
  const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  dirty_ = true;
}

std::unique_ptr<Host> MakeWindowHost() { return std::make_unique<WindowHost>(); }
