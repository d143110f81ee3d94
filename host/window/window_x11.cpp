#include "host/window/window_x11.h"

#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <string>

namespace kolt {

namespace {

Display* XDisplayOf(SDL_Window* window, ::Window* xw = nullptr) {
  if (!window) return nullptr;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  if (xw) *xw = info.info.x11.window;
  return info.info.x11.display;
}

// A 32-bit property of `count` items, or false.
bool CardinalProperty(Display* d, ::Window w, const char* name, Atom type, long* out, int count) {
  const Atom prop = XInternAtom(d, name, True);
  if (prop == None) return false;
  Atom actual = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, prop, 0, count, False, type, &actual, &format, &items, &after, &data) !=
      Success)
    return false;
  const bool ok = data && actual == type && format == 32 && items >= static_cast<unsigned long>(count);
  if (ok) {
    const long* values = reinterpret_cast<const long*>(data);
    for (int i = 0; i < count; ++i) out[i] = values[i];
  }
  if (data) XFree(data);
  return ok;
}

void (*gLost)(const char*) = nullptr;

int OnIoError(Display* d) {
  const std::string reason = std::string("lost the connection to the display ") + (d ? DisplayString(d) : "");
  if (gLost) gLost(reason.c_str());
  std::fprintf(stderr, "kolt-apply: %s\n", reason.c_str());  // only if it came back
  std::fflush(stderr);
  return 0;  // Xlib ends the process
}

XErrorHandler gPreviousErrorHandler = nullptr;

// SDL wakes a thread blocked in its event wait by sending an event to our
// window; one sent as the window is torn down finds it gone. Xlib's default
// handler would end the program with exit code 1 over that, so a window that
// has gone is nothing to report; every other error goes where it went before.
int OnError(Display* d, XErrorEvent* e) {
  if (e->error_code == BadWindow || e->error_code == BadDrawable) return 0;
  return gPreviousErrorHandler ? gPreviousErrorHandler(d, e) : 0;
}

}  // namespace

bool X11WindowManagerRuns(SDL_Window* window) {
  Display* d = XDisplayOf(window);
  if (!d) return false;
  long check = 0;
  return CardinalProperty(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, &check, 1) &&
         check != 0;
}

bool X11FrameExtents(SDL_Window* window, FrameExtents& out) {
  ::Window xw = 0;
  Display* d = XDisplayOf(window, &xw);
  if (!d) return false;
  long v[4] = {};
  if (!CardinalProperty(d, xw, "_NET_FRAME_EXTENTS", XA_CARDINAL, v, 4)) return false;
  out = {static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
  return true;
}

void X11WatchWindow(SDL_Window* window) {
  ::Window xw = 0;
  Display* d = XDisplayOf(window, &xw);
  if (!d) return;
  XWindowAttributes attrs{};
  if (XGetWindowAttributes(d, xw, &attrs) == 0) return;
  // SDL selects what it needs; visibility is added to that, not put in its place.
  XSelectInput(d, xw, attrs.your_event_mask | VisibilityChangeMask | StructureNotifyMask);
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

X11WindowChange X11ChangeOf(SDL_Window* window, const SDL_SysWMmsg* msg) {
  if (!msg || msg->subsystem != SDL_SYSWM_X11) return X11WindowChange::kNone;
  ::Window xw = 0;
  if (!XDisplayOf(window, &xw)) return X11WindowChange::kNone;
  const XEvent& ev = msg->msg.x11.event;
  if (ev.type == DestroyNotify && ev.xdestroywindow.window == xw) return X11WindowChange::kDestroyed;
  if (ev.type == VisibilityNotify && ev.xvisibility.window == xw) {
    return ev.xvisibility.state == VisibilityFullyObscured ? X11WindowChange::kCovered
                                                           : X11WindowChange::kUncovered;
  }
  return X11WindowChange::kNone;
}

void X11OnLostDisplay(SDL_Window* window, void (*lost)(const char*)) {
  if (!XDisplayOf(window)) return;
  gLost = lost;
  XSetIOErrorHandler(OnIoError);
  const XErrorHandler previous = XSetErrorHandler(OnError);
  if (previous != OnError) gPreviousErrorHandler = previous;
}

}  // namespace kolt
