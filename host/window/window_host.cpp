#include "host/window/window_host.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "host/core/end_signal.h"
#include "host/window/window_keys.h"
#include "host/window/window_x11.h"

namespace kolt {

namespace {
constexpr int kPictureHeight = VgaRenderer::kHeight;
// Events taken in one go; a flood still leaves room for the program to run.
constexpr int kMaxEventsPerCall = 4096;
// More frames late than this and a frame is skipped rather than drawn.
constexpr int64_t kLateFrames = 2;
// How long a window manager gets to frame the first window.
constexpr int kFrameWaits = 50, kFrameWait_ms = 10;

int64_t WallNow_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What to do when the display goes away: the program's page still reaches
// the shell. Once the program has ended, the process just ends with its code.
struct LostDisplayPlan {
  const WindowHost* host = nullptr;
  Machine* machine = nullptr;
  bool printPage = true;
  int endCode = -1;
} gLostDisplay;

std::string TrimmedPage(const Machine& m);

// Called by Xlib on a broken connection, from inside an SDL call: nothing of
// SDL can be used any more, so the end is made here.
[[noreturn]] void LostDisplay(const char* reason) {
  if (gLostDisplay.endCode >= 0) std::_Exit(gLostDisplay.endCode);
  std::fprintf(stderr, "kolt-apply: %s\n", reason);
  std::fflush(stderr);
  if (gLostDisplay.host && gLostDisplay.machine && gLostDisplay.printPage) {
    const std::string out = gLostDisplay.machine->dos().StandardOutput() + TrimmedPage(*gLostDisplay.machine);
    std::signal(SIGPIPE, SIG_IGN);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }
  std::_Exit(WindowHost::kLostDisplayExitCode);
}

std::runtime_error SdlError(const char* what) {
  return std::runtime_error(std::string(what) + ": " + SDL_GetError());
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
  // SDL would turn SIGINT and SIGTERM into a closed window; a signal ends the
  // program as a signal, not as someone who closed the window.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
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
  if (gLostDisplay.host == this) gLostDisplay.host = nullptr;
  // A window destroyed under us is not ours to tear down: every request
  // about it would fail, and the process ends anyway.
  if (destroyed_) return;
  if (window_) SDL_DestroyWindow(window_);
  if (videoStarted_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void WindowHost::Start(Machine& m) {
  // Alt-Tab away from full screen should not iconify the program.
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  // On X11 the window's pixels go straight to the server, rectangle by
  // rectangle; the default would push every frame whole through GL, which
  // without a GPU costs several cores.
  if (const char* driver = SDL_GetCurrentVideoDriver(); driver && std::strcmp(driver, "x11") == 0)
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_Rect usable{0, 0, 720, 540};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0 || usable.w <= 0 || usable.h <= 0)
    usable = {0, 0, 720, 540};
  WindowRect size{0, 0, options_.width, options_.height};
  const bool fit = size.w <= 0 || size.h <= 0;
  aspect_ = options_.aspect.value_or(WindowAspect::kFourThree);
  if (fit) {
    const InitialWindow first = InitialWindowSize(usable.w, usable.h, options_.aspect);
    size = first.size;
    aspect_ = first.aspect;
  }
  window_ = SDL_CreateWindow(kTitle, usable.x + (usable.w - size.w) / 2, usable.y + (usable.h - size.h) / 2,
                             size.w, size.h, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!window_) throw SdlError("cannot open a window");
  gLostDisplay = {this, &m, options_.printPage, -1};
  X11OnLostDisplay(window_, LostDisplay);
  X11WatchWindow(window_);
  if (fit) FitToDesktop();
  surface_ = SDL_GetWindowSurface(window_);
  if (!surface_) throw SdlError("cannot draw in the window");
  picture_.assign(static_cast<size_t>(VgaRenderer::kWidth) * kPictureHeight, 0xFF000000u);
  SDL_StartTextInput();
  dirty_ = true;
  Present();
  pacer_.Anchor(m.Now_us(), WallNow_us());
}

void WindowHost::FitToDesktop() {
  // The window manager frames the window once it is shown; the frame and
  // the window together must fit the usable area (panels left out).
  FrameExtents frame;
  bool known = false;
  if (X11WindowManagerRuns(window_)) {
    for (int i = 0; i < kFrameWaits && !(known = X11FrameExtents(window_, frame)); ++i) {
      SDL_PumpEvents();
      SDL_Delay(kFrameWait_ms);
    }
  }
  if (!known) {
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) != 0) return;
    frame = {left, right, top, bottom};
  }
  SDL_Rect usable{};
  const int display = std::max(SDL_GetWindowDisplayIndex(window_), 0);
  if (SDL_GetDisplayUsableBounds(display, &usable) != 0 || usable.w <= 0 || usable.h <= 0) return;
  const InitialWindow first = InitialWindowSize(usable.w - frame.left - frame.right,
                                                usable.h - frame.top - frame.bottom, options_.aspect);
  const WindowRect size = first.size;
  aspect_ = first.aspect;
  int w = 0, h = 0;
  SDL_GetWindowSize(window_, &w, &h);
  if (w != size.w || h != size.h) SDL_SetWindowSize(window_, size.w, size.h);
  const int outerW = size.w + frame.left + frame.right, outerH = size.h + frame.top + frame.bottom;
  SDL_SetWindowPosition(window_, usable.x + std::max((usable.w - outerW) / 2, 0) + frame.left,
                        usable.y + std::max((usable.h - outerH) / 2, 0) + frame.top);
}

void WindowHost::Finish(Machine& m, const ProgramEnd& end) {
  if (gLostDisplay.host == this) gLostDisplay.endCode = end.code;
  if (options_.printPage) {
    const std::string out = m.dos().StandardOutput() + TrimmedPage(m);
    // A reader that went away must not kill the program before its report.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    std::signal(SIGPIPE, previous);
  }
  // As at the DOS prompt, what the program left (the Upload listing) stays
  // until its reader is done; one who closed the window or sent a signal is.
  if (window_ && options_.realTime && options_.keepLastPage && !closed_ && end_signal::Pending() == 0)
    KeepLastPage(m);
  // A window destroyed under us cannot be hidden: SDL would wait for ever
  // for the server to say it was.
  if (window_ && !destroyed_) {
    SDL_StopTextInput();
    SDL_HideWindow(window_);
  }
}

void WindowHost::KeepLastPage(Machine& m) {
  // The page as the program left it: no frame boundary follows to latch it.
  m.FillView(captured_);
  latch_.Push(captured_);
  latch_.Push(captured_);
  SDL_SetWindowTitle(window_, kEndedTitle);
  // Keys typed for the program are not the answer to this.
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_KEYDOWN, SDL_TEXTINPUT);
  anyKeyLeaves_ = true;
  dirty_ = true;
  // Woken by events; the timeout only bounds how late a signal is seen.
  constexpr int kWait_ms = 100;
  while (!leaving_ && !closed_ && end_signal::Pending() == 0) {
    if (!Hidden() && !covered_ && (UpdatePicture() || dirty_)) Present();
    HandleEvents(m, kWait_ms);
  }
}

void WindowHost::OnFrame(Machine& m, uint64_t /*frame*/) {
  m.FillView(captured_);
  latch_.Push(captured_);
  if (!window_) return;
  int64_t wait = 0;
  if (options_.realTime) {
    WaitUntilDue(m);
    wait = pacer_.Wait_us(m.Now_us(), WallNow_us());
  } else {
    HandleEvents(m, 0);
  }
  // Whoever closes the window is done: no error report, the page as always.
  if (closed_) throw ProgramEnd{kClosedExitCode, ""};
  end_signal::EndIfAsked();
  const auto frame_us = static_cast<int64_t>(1e6 / Machine::kFrameRate_hz);
  if (wait < -kLateFrames * frame_us) return;  // catching up: the next frame shows the result
  // Nobody sees a hidden, minimised or covered window: draw nothing until it is back.
  if (Hidden() || covered_) {
    dirty_ = true;
    return;
  }
  // An unchanged picture is not even compared again.
  if (UpdatePicture() || dirty_) Present();
}

bool WindowHost::Hidden() const {
  return (SDL_GetWindowFlags(window_) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) != 0;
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
    case SDL_QUIT: closed_ = true; break;
    case SDL_WINDOWEVENT:
      switch (ev.window.event) {
        case SDL_WINDOWEVENT_CLOSE: closed_ = true; break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          // Whatever of it shows again has to be drawn, covered or not before.
          covered_ = false;
          dirty_ = true;
          break;
        default: break;  // focus, pointer: nothing to draw
      }
      break;
    case SDL_SYSWMEVENT:
      switch (X11ChangeOf(window_, ev.syswm.msg)) {
        case X11WindowChange::kCovered: covered_ = true; break;
        case X11WindowChange::kUncovered:
          covered_ = false;
          dirty_ = true;
          break;
        // Gone without a close request: as good as closed.
        case X11WindowChange::kDestroyed: closed_ = destroyed_ = true; break;
        case X11WindowChange::kNone: break;
      }
      break;
    case SDL_KEYDOWN: {
      if (anyKeyLeaves_) {
        // A modifier alone is no key; a held key's repeats are not new ones.
        const SDL_Keycode k = ev.key.keysym.sym;
        const bool modifier = k == SDLK_LSHIFT || k == SDLK_RSHIFT || k == SDLK_LCTRL || k == SDLK_RCTRL ||
                              k == SDLK_LALT || k == SDLK_RALT || k == SDLK_LGUI || k == SDLK_RGUI ||
                              k == SDLK_CAPSLOCK || k == SDLK_NUMLOCKCLEAR || k == SDLK_MODE;
        if (!modifier && !ev.key.repeat) leaving_ = true;
        break;
      }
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
      if (suppressText_ || anyKeyLeaves_) break;
      for (const KeyPair& k : TextInputKeys(ev.text.text)) m.PressKey(k);
      break;
    default: break;
  }
}

bool WindowHost::UpdatePicture() {
  const VgaView& shown = latch_.Shown();
  if (pictureValid_ && VgaRenderer::SamePicture(shown, drawnView_)) return false;
  renderer_.Render(shown, picture_.data(), VgaRenderer::kWidth);
  ++rendered_;
  drawnView_ = shown;
  pictureValid_ = true;
  pictureWidth_ = VgaRenderer::PictureWidth(shown);
  return true;
}

void WindowHost::Present() {
  // The surface is made anew when the window's size changes.
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (!surface) return;
  if (surface != surface_ || surface->w != outW_ || surface->h != outH_ || pictureWidth_ != scaledWidth_) {
    surface_ = surface;
    outW_ = surface->w;
    outH_ = surface->h;
    scaledWidth_ = pictureWidth_;
    scaler_.Resize(outW_, outH_, pictureWidth_, kPictureHeight,
                   LayoutFor(outW_, outH_, pictureWidth_, kPictureHeight, 0, aspect_));
    dirty_ = true;
  }
  const std::vector<WindowRect>& changed = scaler_.Update(picture_.data(), VgaRenderer::kWidth);
  rects_.clear();
  if (dirty_) {
    rects_.push_back({0, 0, outW_, outH_});
  } else {
    for (const WindowRect& r : changed) rects_.push_back({r.x, r.y, r.w, r.h});
  }
  dirty_ = false;
  if (rects_.empty() || outW_ <= 0 || outH_ <= 0) return;
  // Our pixels are 0xFFRRGGBB; the surface has the window's own format.
  const bool direct = surface_->format->format == SDL_PIXELFORMAT_RGB888 ||
                      surface_->format->format == SDL_PIXELFORMAT_ARGB8888;
  if (SDL_MUSTLOCK(surface_)) SDL_LockSurface(surface_);
  const uint32_t* from = scaler_.Pixels().data();
  auto* to = static_cast<uint8_t*>(surface_->pixels);
  for (const SDL_Rect& r : rects_) {
    const uint32_t* src = from + static_cast<size_t>(r.y) * static_cast<size_t>(outW_) + r.x;
    uint8_t* dst = to + static_cast<size_t>(r.y) * static_cast<size_t>(surface_->pitch) +
                   static_cast<size_t>(r.x) * surface_->format->BytesPerPixel;
    if (direct) {
      for (int y = 0; y < r.h; ++y)
        std::memcpy(dst + static_cast<size_t>(y) * static_cast<size_t>(surface_->pitch),
                    src + static_cast<size_t>(y) * static_cast<size_t>(outW_), static_cast<size_t>(r.w) * 4);
    } else {
      SDL_ConvertPixels(r.w, r.h, SDL_PIXELFORMAT_ARGB8888, src, outW_ * 4, surface_->format->format, dst,
                        surface_->pitch);
    }
    pixelsPresented_ += static_cast<uint64_t>(r.w) * static_cast<uint64_t>(r.h);
  }
  if (SDL_MUSTLOCK(surface_)) SDL_UnlockSurface(surface_);
  SDL_UpdateWindowSurfaceRects(window_, rects_.data(), static_cast<int>(rects_.size()));
  ++presented_;
}

std::vector<uint32_t> WindowHost::RenderOffscreen(int& width, int& height) {
  width = scaler_.Width();
  height = scaler_.Height();
  return scaler_.DrawAll(picture_.data(), VgaRenderer::kWidth);
}

void WindowHost::ToggleFullscreen() {
  const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  dirty_ = true;
}

std::unique_ptr<Host> MakeWindowHost() {
  WindowHost::Options options;
  options.aspect = ParseWindowAspect(std::getenv("KOLT_ASPECT"));
  return std::make_unique<WindowHost>(options);
}

}  // namespace kolt
