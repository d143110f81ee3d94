// A private X server for the window tests, and screenshots of a window on it.
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kolt {

// Starts Xvfb on a free display and points DISPLAY at it; stops it again.
class XvfbServer {
 public:
  // Empty when it runs; otherwise why not (Xvfb missing, failed to start).
  std::string Start();
  void Stop();
  ~XvfbServer() { Stop(); }

 private:
  int pid_ = -1;
};

struct Screenshot {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0xFFRRGGBB, row-major
  uint32_t At(int x, int y) const {
    return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  }
};

// What the X server shows in the window now.
Screenshot TakeScreenshot(SDL_Window* window);

}  // namespace kolt
