// The SDL2 window: the modelled VGA's exact 720x400 picture, scaled to the
// window at 4:3, keys from SDL to the BIOS, one picture per display frame in
// real time.
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/core/host.h"
#include "host/window/vga_renderer.h"
#include "host/window/window_font.h"
#include "host/window/window_layout.h"
#include "host/window/window_pacer.h"

namespace kolt {

class WindowHost : public Host {
 public:
  struct Options {
    std::string fontPath = kVgaFontPath;
    int width = 0, height = 0;  // first window size; 0: the largest multiple of 720x540 that fits
    bool realTime = true;       // false: never wait for the wall clock
    bool printPage = true;      // the final page on standard output at the end
  };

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
  // The window's drawing done again into an offscreen texture of the
  // window's pixel size and read back, 0xFFRRGGBB, row-major.
  std::vector<uint32_t> RenderOffscreen(int& width, int& height);
  SDL_Window* Window() const { return window_; }
  uint64_t FramesPresented() const { return presented_; }

 private:
  void HandleEvent(Machine& m, const SDL_Event& ev);
  void WaitUntilDue(Machine& m);
  bool UpdatePicture();
  void UpdateLayout();
  void Draw(SDL_Texture* target);
  void ToggleFullscreen();

  Options options_;
  GlyphAtlas atlas_;
  VgaRenderer renderer_{atlas_};
  VgaView captured_{};
  DisplayLatch latch_;
  std::vector<uint32_t> picture_, scratch_;
  VgaView drawnView_{};  // the view picture_ was drawn from
  int pictureWidth_ = VgaRenderer::kWidth;
  bool pictureValid_ = false;

  SDL_Window* window_ = nullptr;
  SDL_Renderer* sdl_ = nullptr;
  SDL_Texture* frameTexture_ = nullptr;     // the picture as drawn, nearest
  SDL_Texture* prescaleTexture_ = nullptr;  // integer-scaled copy, linear onto the window
  bool prescaleStale_ = true;
  bool canPrescale_ = false;
  int maxTexture_ = 0;
  WindowLayout layout_;
  int prescaleW_ = 0, prescaleH_ = 0;
  bool dirty_ = true;  // the window must be drawn again (exposed, resized)

  FramePacer pacer_;
  bool closed_ = false;
  bool suppressText_ = false;  // the last key press was taken whole: drop its text
  uint64_t presented_ = 0;
  bool videoStarted_ = false;
};

}  // namespace kolt
