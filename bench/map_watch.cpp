// Watches the X display for top-level windows being mapped and prints one
// line for each, "map <pid> <monotonic ns>", with the process id the window
// carries in _NET_WM_PID (0 when it has none). The start-up benchmark reads
// from it when a program's window appeared, without polling the server.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <time.h>

#include <cstdio>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "map_watch: cannot open the display\n");
    return 1;
  }
  Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  XSync(display, False);
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != MapNotify) continue;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long pid = 0;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, event.xmap.window, pid_atom, 0, 1, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data && count == 1 && format == 32) {
      pid = *reinterpret_cast<long*>(data);
    }
    if (data) XFree(data);
    std::printf("map %ld %lld\n", pid,
                static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
  }
}
