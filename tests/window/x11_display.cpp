#include "window/x11_display.h"

#include <SDL2/SDL_syswm.h>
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
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:swrast_dri.so\nleak:libGLX_mesa.so\nleak:libLLVM\n";
}

bool gXError = false;
int RecordXError(Display*, XErrorEvent*) {
  gXError = true;
  return 0;
}
}  // namespace

std::string XvfbServer::Start() {
  if (!OnPath("Xvfb")) return "Xvfb is not installed (Debian xvfb)";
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
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "2048x1600x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    Stop();
    return "Xvfb did not start";
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
  unsetenv("WAYLAND_DISPLAY");
  setenv("SDL_VIDEODRIVER", "x11", 1);
  return "";
}

void XvfbServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

Screenshot TakeScreenshot(SDL_Window* window) {
  Screenshot shot;
  SDL_SysWMinfo info;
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

}  // namespace kolt
