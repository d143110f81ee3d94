// What SDL does not tell about an X11 desktop: the window manager's frame
// around our window, and a display connection that breaks. Elsewhere (Wayland,
// no X11) the calls report nothing and change nothing.
#pragma once

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

namespace kolt {

struct FrameExtents {
  int left = 0, right = 0, top = 0, bottom = 0;
};

// True when a window manager runs on the window's X display (it will put a
// frame around the window).
bool X11WindowManagerRuns(SDL_Window* window);

// The frame the window manager has put around the window (_NET_FRAME_EXTENTS);
// false while it has set none.
bool X11FrameExtents(SDL_Window* window, FrameExtents& out);

// Errors about a window that has gone (ours, as it is torn down) are ignored.
// When the connection to the window's X display breaks, Xlib calls `lost`
// with the reason and ends the process when it returns; `lost` must not
// return but end the process itself.
void X11OnLostDisplay(SDL_Window* window, void (*lost)(const char* reason));

// Asks the X server to tell when the window is covered or uncovered, and SDL
// to pass on the X events it does not translate (SDL_SYSWMEVENT).
void X11WatchWindow(SDL_Window* window);
enum class X11WindowChange : unsigned char { kNone, kCovered, kUncovered, kDestroyed };
// What an SDL_SYSWMEVENT says about the window: covered wholly, visible
// again, or destroyed under us (a window manager's or xdotool's kill).
X11WindowChange X11ChangeOf(SDL_Window* window, const SDL_SysWMmsg* msg);

}  // namespace kolt
