// The SDL2 window: the modelled VGA's exact 720x400 picture, scaled to the
// window at 4:3, keys from SDL to the BIOS, one picture per display frame in
// real time. Only what changed is drawn and sent to the window, and nothing
// while it is hidden, so an animation stays cheap without a GPU.
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/core/frame_pacer.h"
#include "host/core/host.h"
#include "host/core/vga_renderer.h"
#include "host/window/window_font.h"
#include "host/window/window_layout.h"
#include "host/window/window_scaler.h"

namespace kolt {

class WindowHost : public Host {
 public:
  struct Options {
    std::string fontPath = kVgaFontPath;
    int width = 0, height = 0;           // first window size; 0: the largest whole multiple that fits the
                                         // desktop's usable area with the window manager's frame
    std::optional<WindowAspect> aspect;  // KOLT_ASPECT; unset: the first window's size decides
    bool realTime = true;                // false: never wait for the wall clock
    bool printPage = true;               // the final page on standard output at the end
    // After the program's end the window shows its last page until a key or
    // closing the window (in real time only).
    bool keepLastPage = true;
  };

  // Closing the window (or its destruction) ends the program quietly with
  // this code; a lost display ends it with kLostDisplayExitCode, a line
  // saying so and the page. After the program's end, a key or closing the
  // window leaves with the program's own code.
  static constexpr int kClosedExitCode = 0;
  static constexpr int kLostDisplayExitCode = 2;
  static constexpr const char* kTitle = "KOLT application";
  static constexpr const char* kEndedTitle = "KOLT application (ended: any key or closing the window leaves)";

  // Starts SDL's video and loads the font; throws std::runtime_error with a
  // message for the user when there is no display or no font.
  explicit WindowHost(Options options);
  WindowHost() : WindowHost(Options{}) {}
  ~WindowHost() override;
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  void Start(Machine& m) override;
  void Finish(Machine& m, const ProgramEnd& end) override;
  void OnFrame(Machine& m, uint64_t frame) override;
  bool InputClosed() const override { return closed_; }

  // Takes every pending SDL event, waiting up to timeout_ms for the first.
  void HandleEvents(Machine& m, int timeout_ms);

  // The frame that has just ended, as the VGA showed it.
  const VgaView& ShownView() const { return latch_.Shown(); }
  // What the window shows: the view last drawn (frames are skipped while
  // catching up) and its picture, kWidth pixels a row, PictureWidth used.
  const VgaView& DrawnView() const { return drawnView_; }
  const std::vector<uint32_t>& Picture() const { return picture_; }
  const GlyphAtlas& Atlas() const { return atlas_; }
  // The window's whole picture drawn again from scratch at its pixel size,
  // 0xFFRRGGBB, row-major: what the window must show.
  std::vector<uint32_t> RenderOffscreen(int& width, int& height);
  SDL_Window* Window() const { return window_; }
  // Updates sent to the window, and the pixels they carried.
  uint64_t FramesPresented() const { return presented_; }
  uint64_t PixelsPresented() const { return pixelsPresented_; }
  // Pictures drawn from the VGA state (each one also compared for changes).
  uint64_t PicturesRendered() const { return rendered_; }

 private:
  void HandleEvent(Machine& m, const SDL_Event& ev);
  void WaitUntilDue(Machine& m);
  void FitToDesktop();
  bool UpdatePicture();
  void Present();
  bool Hidden() const;
  void ToggleFullscreen();
  void KeepLastPage(Machine& m);

  Options options_;
  GlyphAtlas atlas_;
  VgaRenderer renderer_{atlas_};
  VgaView captured_{};
  DisplayLatch latch_;
  std::vector<uint32_t> picture_;
  VgaView drawnView_{};  // the view picture_ was drawn from
  int pictureWidth_ = VgaRenderer::kWidth;
  bool pictureValid_ = false;

  SDL_Window* window_ = nullptr;
  SDL_Surface* surface_ = nullptr;  // the window's pixels on our side
  PictureScaler scaler_;
  int outW_ = 0, outH_ = 0, scaledWidth_ = 0;
  bool dirty_ = true;  // the window must be drawn whole again (exposed, resized)
  WindowAspect aspect_ = WindowAspect::kFourThree;
  std::vector<SDL_Rect> rects_;

  FramePacer pacer_;
  bool closed_ = false;
  bool destroyed_ = false;     // the X window is gone (not closed by us)
  bool covered_ = false;       // wholly covered by other windows: nothing to draw
  bool anyKeyLeaves_ = false;  // the program has ended: a key ends the process
  bool leaving_ = false;
  bool suppressText_ = false;  // the last key press was taken whole: drop its text
  uint64_t presented_ = 0, pixelsPresented_ = 0, rendered_ = 0;
  bool videoStarted_ = false;
};

}  // namespace kolt
