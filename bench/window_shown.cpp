// Starts a program and reports how long its window took to appear: from the start until an X
// window whose name holds TITLE is mapped. Usage: window_shown TITLE PROGRAM [ARGUMENT...]
// Prints the milliseconds; ends the program then. Needs DISPLAY (Xvfb in the benchmark).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: window_shown TITLE PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "window_shown: no display\n");
    return 1;
  }
  // Without a window manager, top-level windows are the root's children: their mapping is
  // reported to whoever watches the root's substructure.
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  alarm(60);  // a program that never shows its window fails the run instead of hanging it
  const std::string title = argv[1];
  double shown_ms = -1;
  while (shown_ms < 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != MapNotify) continue;
    char* name = nullptr;
    if (XFetchName(display, event.xmap.window, &name) && name) {
      if (std::strstr(name, title.c_str())) {
        shown_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      }
      XFree(name);
    }
  }
  std::printf("%.1f\n", shown_ms);
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  XCloseDisplay(display);
  return 0;
}
