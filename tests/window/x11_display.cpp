/*
 * Starts a private Xvfb server, with openbox when asked, and points this process's environment at
 * it so that SDL opens its windows there. The other helpers act as plain X clients: they find,
 * close and measure windows, read pixels back, and put up a covering window or a dock panel. Start
 * has to succeed before SDL's video starts and before the helpers run, since they find the server
 * through DISPLAY; TakeScreenshot uses SDL's own connection instead. Failures come back as a
 * reason text, false, zero or an empty screenshot. The X error flag is shared by the whole
 * process, so screenshots belong on one thread at a time.
 */
#include "window/x11_display.h"

#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace kolt {

namespace {
// Looks through PATH for an executable file of this name and skips empty entries. Asking before
// the fork gives a clear reason to skip, where a failed exec would only show as a server that did
// not start.
bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) return true;
  }
  return false;
}
// The sanitizer build looks for leaks at exit. D-Bus and the Mesa drivers
// that SDL loads keep allocations for the life of the process; those are
// not this program's. Mesa unloads its driver at the end, which would leave
// the stacks nameless, so the test keeps it loaded (below).
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name LeakSanitizer looks for
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:swrast_dri.so\nleak:libGLX_mesa.so\nleak:libLLVM\n";
}

// Xlib has one error handler for the whole process and passes it no context of the caller's, hence
// a global flag.
bool gXError = false;
int RecordXError(Display*, XErrorEvent*) {
  gXError = true;
  return 0;
}
}  // namespace

// An empty string means success; any other result is the reason, which the tests show when they
// skip.
std::string XvfbServer::Start(const Options& o) {
  if (!OnPath("Xvfb")) return "Xvfb is not installed (Debian xvfb)";
  if (o.windowManager && !OnPath("openbox")) return "openbox is not installed (Debian openbox)";
  const std::string screen = std::to_string(o.width) + "x" + std::to_string(o.height) + "x24";
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  pid_ = fork();
  if (pid_ < 0) return "no fork";
  if (pid_ == 0) {
    close(fds[0]);
    // The server goes with us, however we end.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Xvfb picks a free display itself and writes its number to the pipe.
    const std::string fd = std::to_string(fds[1]);
    const int devNull = open("/dev/null", O_WRONLY);
    if (devNull >= 0) {
      dup2(devNull, STDOUT_FILENO);
      dup2(devNull, STDERR_FILENO);
    }
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    // Reached only when exec fails. _exit skips the exit handlers and buffered output copied from
    // the parent, and the pipe closes with the child.
    _exit(127);
  }
  // With our own write end open, the read below would never see the end of the pipe if the server
  // died.
  close(fds[1]);
  // Reading waits until the server has written its line: "99" and a newline become the display
  // ":99". If the server dies first, the number stays empty.
  std::string number;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    Stop();
    return "Xvfb did not start";
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  // RTLD_NODELETE keeps the driver mapped after Mesa closes it, so leak stacks can still be
  // matched by library name. The result is ignored, and a machine without this file simply goes
  // on.
  dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
  // Under a Wayland desktop SDL could otherwise open its window there, and TakeScreenshot reads
  // only X11 windows.
  unsetenv("WAYLAND_DISPLAY");
  setenv("SDL_VIDEODRIVER", "x11", 1);
  if (!o.windowManager) return "";
  // Forked after DISPLAY is set, so the window manager inherits the private display.
  wmPid_ = fork();
  if (wmPid_ < 0) return "no fork";
  if (wmPid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int devNull = open("/dev/null", O_WRONLY);
    if (devNull >= 0) {
      dup2(devNull, STDOUT_FILENO);
      dup2(devNull, STDERR_FILENO);
    }
    // Its own empty configuration folder: the machine's settings stay out.
    const std::string home = "/tmp/kolt-openbox-" + std::to_string(getpid());
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Ready once it has claimed the screen.
  Display* d = XOpenDisplay(nullptr);
  if (!d) return "cannot reach the new X server";
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  const Atom workarea = XInternAtom(d, "_NET_WORKAREA", False);
  bool ready = false;
  // Waits up to 500 * 10 ms, five seconds, for both root properties: one shows that a manager has
  // taken over, the other that it has worked out the work area.
  for (int i = 0; i < 500 && !ready; ++i) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    bool has = false;
    for (const Atom a : {check, workarea}) {
      data = nullptr;
      has = XGetWindowProperty(d, DefaultRootWindow(d), a, 0, 4, False, AnyPropertyType, &type, &format,
                               &items, &after, &data) == Success &&
            items > 0;
      if (data) XFree(data);
      if (!has) break;
    }
    // The inner loop stops at the first property not found, so has is true here only when both
    // were.
    ready = has;
    if (!ready) usleep(10000);
  }
  XCloseDisplay(d);
  return ready ? "" : "openbox did not start";
}

// The window manager goes first, while its server still runs. Each child is waited for so no
// zombie stays, and the -1 makes a second call do nothing.
void XvfbServer::Stop() {
  if (wmPid_ > 0) {
    kill(wmPid_, SIGTERM);
    waitpid(wmPid_, nullptr, 0);
    wmPid_ = -1;
  }
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// Ends the server at once, with no chance to shut down in order. Stop then finds pid_ cleared and
// only has the window manager left to end.
void XvfbServer::Kill() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  Stop();
}

namespace {
// Xlib hands over format 32 items as C longs, 8 bytes each on 64-bit Linux, so the data is read as
// long and not as int. On failure, out is left untouched.
bool LongProperty(Display* d, ::Window w, const char* name, long* out, int count) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom prop = XInternAtom(d, name, False);
  const bool ok = XGetWindowProperty(d, w, prop, 0, count, False, AnyPropertyType, &type, &format, &items,
                                     &after, &data) == Success &&
                  data && format == 32 && items >= static_cast<unsigned long>(count);
  if (ok) {
    for (int i = 0; i < count; ++i) out[i] = reinterpret_cast<long*>(data)[i];
  }
  if (data) XFree(data);
  return ok;
}

::Window FindIn(Display* d, ::Window w, const std::string& title) {
  // Searches depth first, the window itself and then its children. A window manager puts windows
  // inside frames of its own, so the root's direct children are not enough.
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    const bool match = title == name;
    XFree(name);
    if (match) return w;
  }
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  ::Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n && !found; ++i) found = FindIn(d, children[i], title);
    if (children) XFree(children);
  }
  return found;
}
}  // namespace

// Zero stands both for no such window and for no connection, as no X window has that id.
unsigned long FindWindowByTitle(const std::string& title) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 0;
  const ::Window w = FindIn(d, DefaultRootWindow(d), title);
  XCloseDisplay(d);
  return w;
}

// Sends the message a window manager sends when the user clicks the close button; the program then
// decides what to do. True means the event was sent, not that the window has closed.
bool SendClose(unsigned long window) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(d, window, False, NoEventMask, &ev) != 0;
  XCloseDisplay(d);
  return sent;
}

bool GetFramedWindow(unsigned long window, FramedWindow& out) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XWindowAttributes attrs;
  ::Window child = 0;
  int x = 0, y = 0;
  long frame[4] = {}, work[4] = {};
  // The position in attrs is relative to the parent, which may be the manager's frame, so the
  // window's own corner is translated to root coordinates.
  bool ok = XGetWindowAttributes(d, window, &attrs) &&
            XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  if (ok) {
    out.x = x;
    out.y = y;
    out.w = attrs.width;
    out.h = attrs.height;
    // The property's order is left, right, top, bottom. Without it the caller's margins stay as
    // they were.
    if (LongProperty(d, window, "_NET_FRAME_EXTENTS", frame, 4)) {
      out.left = static_cast<int>(frame[0]);
      out.right = static_cast<int>(frame[1]);
      out.top = static_cast<int>(frame[2]);
      out.bottom = static_cast<int>(frame[3]);
    }
    out.screenW = DisplayWidth(d, DefaultScreen(d));
    out.screenH = DisplayHeight(d, DefaultScreen(d));
    // The whole screen is the work area unless the window manager has published a smaller one.
    out.workX = 0;
    out.workY = 0;
    out.workW = out.screenW;
    out.workH = out.screenH;
    if (LongProperty(d, DefaultRootWindow(d), "_NET_WORKAREA", work, 4)) {
      out.workX = static_cast<int>(work[0]);
      out.workY = static_cast<int>(work[1]);
      out.workW = static_cast<int>(work[2]);
      out.workH = static_cast<int>(work[3]);
    }
  }
  XCloseDisplay(d);
  return ok;
}

Screenshot TakeScreenshot(SDL_Window* window) {
  Screenshot shot;
  SDL_SysWMinfo info;
  // SDL requires the version to be filled in before the call below.
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return shot;
  Display* display = info.info.x11.display;
  const ::Window xw = info.info.x11.window;
  // Everything SDL sent must be drawn before the server is asked for pixels.
  XSync(display, False);
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(display, xw, &attrs)) return shot;
  // A window reaching past the screen cannot be read: an empty shot, not the
  // default handler's exit.
  gXError = false;
  const auto previous = XSetErrorHandler(RecordXError);
  XImage* image = XGetImage(display, xw, 0, 0, static_cast<unsigned>(attrs.width),
                            static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
  // Errors arrive asynchronously, so this sync brings them in while our handler is still
  // installed.
  XSync(display, False);
  XSetErrorHandler(previous);
  if (!image || gXError) {
    if (image) XDestroyImage(image);
    return shot;
  }
  shot.width = attrs.width;
  shot.height = attrs.height;
  shot.pixels.resize(static_cast<size_t>(shot.width) * static_cast<size_t>(shot.height));
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      // Shifts the mask and value down together until the mask's lowest bit is at the bottom:
      // pixel 0xFF8040 with green mask 0xFF00 gives 0x80. The test for a zero mask keeps the loop
      // from running forever.
      const auto channel = [p](unsigned long mask) {
        unsigned long v = p & mask;
        while (mask && !(mask & 1)) {
          mask >>= 1;
          v >>= 1;
        }
        return static_cast<uint32_t>(v & 0xFF);
      };
      shot.pixels[static_cast<size_t>(y) * static_cast<size_t>(shot.width) + static_cast<size_t>(x)] =
          0xFF000000u | channel(image->red_mask) << 16 | channel(image->green_mask) << 8 |
          channel(image->blue_mask);
    }
  }
  XDestroyImage(image);
  return shot;
}

ScreenCover::ScreenCover() {
  Display* d = XOpenDisplay(nullptr);
  display_ = d;
  if (!d) return;
  XSetWindowAttributes attrs{};
  // The window manager leaves such a window alone: no frame, no placement, so it covers the screen
  // from corner to corner.
  attrs.override_redirect = True;
  attrs.background_pixel = 0;
  const int screen = DefaultScreen(d);
  const ::Window w =
      XCreateWindow(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(DisplayWidth(d, screen)),
                    static_cast<unsigned>(DisplayHeight(d, screen)), 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  XMapRaised(d, w);
  XSync(d, False);
}

ScreenCover::~ScreenCover() {
  // The window belongs to this connection, and the server destroys it when the connection closes.
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

Panel::Panel(int height) {
  Display* d_ = XOpenDisplay(nullptr);
  display_ = d_;
  if (!d_) return;
  const int screenW = DisplayWidth(d_, DefaultScreen(d_)), screenH = DisplayHeight(d_, DefaultScreen(d_));
  const ::Window w_ =
      XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, screenH - height, static_cast<unsigned>(screenW),
                          static_cast<unsigned>(height), 0, 0, 0);
  const Atom type = XInternAtom(d_, "_NET_WM_WINDOW_TYPE", False);
  const Atom dock = XInternAtom(d_, "_NET_WM_WINDOW_TYPE_DOCK", False);
  // The type and struts are set before the window is mapped, so they are already there when the
  // window manager takes it on.
  XChangeProperty(d_, w_, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&dock),
                  1);
  // left, right, top, bottom, then the start and end of each edge's span
  const long strut[12] = {0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, screenW - 1};
  XChangeProperty(d_, w_, XInternAtom(d_, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(strut), 12);
  // The older form of the property has just the four widths, which are the first four values of
  // the same array.
  XChangeProperty(d_, w_, XInternAtom(d_, "_NET_WM_STRUT", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(strut), 4);
  XMapWindow(d_, w_);
  XSync(d_, False);
  // The window manager takes the panel off the work area.
  for (int i = 0; i < 200; ++i) {
    long work[4] = {};
    Atom t = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, DefaultRootWindow(d_), XInternAtom(d_, "_NET_WORKAREA", False), 0, 4, False,
                           XA_CARDINAL, &t, &format, &items, &after, &data) == Success &&
        data && items >= 4) {
      for (int k = 0; k < 4; ++k) work[k] = reinterpret_cast<long*>(data)[k];
    }
    if (data) XFree(data);
    // With a 1024-line screen and a 40-line panel this waits for a work area 984 high. After 200
    // tries, about two seconds, the constructor returns anyway.
    if (work[3] == screenH - height) break;
    usleep(10000);
  }
}

Panel::~Panel() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

}  // namespace kolt
