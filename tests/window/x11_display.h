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
  struct Options {
    int width = 2048, height = 1600;
    bool windowManager = false;  // openbox, which frames windows and manages the desktop
  };
  // Empty when it runs; otherwise why not (Xvfb or openbox missing, failed to start).
  std::string Start() { return Start(Options{}); }
  std::string Start(const Options& o);
  void Stop();
  // Ends the server at once, as a crashed or disconnected display does.
  void Kill();
  ~XvfbServer() { Stop(); }

 private:
  int pid_ = -1, wmPid_ = -1;
};

// A top-level window by its title on the current DISPLAY, 0 if none.
unsigned long FindWindowByTitle(const std::string& title);
// Asks the window to close as a window manager's close button does.
bool SendClose(unsigned long window);
// Where the window and the frame around it are on the screen.
struct FramedWindow {
  int x = 0, y = 0, w = 0, h = 0;                // the window's own area, screen coordinates
  int left = 0, right = 0, top = 0, bottom = 0;  // the frame
  int screenW = 0, screenH = 0;
  int workX = 0, workY = 0, workW = 0, workH = 0;  // the usable area
};
bool GetFramedWindow(unsigned long window, FramedWindow& out);

struct Screenshot {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0xFFRRGGBB, row-major
  uint32_t At(int x, int y) const {
    return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  }
};

// What the X server shows in the window now.
Screenshot TakeScreenshot(SDL_Window* window);

// A panel along the bottom of the screen that the window manager keeps free,
// as desktops have for their task bars; gone with the object.
// A window over the whole screen, above every other, with no window manager
// to move it: while it lives, every window under it is covered.
class ScreenCover {
 public:
  ScreenCover();
  ~ScreenCover();
  ScreenCover(const ScreenCover&) = delete;
  ScreenCover& operator=(const ScreenCover&) = delete;

 private:
  void* display_ = nullptr;
};

class Panel {
 public:
  explicit Panel(int height);
  ~Panel();
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

 private:
  void* display_ = nullptr;
};

}  // namespace kolt
