// Acts on a running window the way a window manager or another client would.
//   gui_probe close WINDOW          send the WM_DELETE_WINDOW request
//   gui_probe capture WINDOW FILE   write what the window shows as a PNG
//   gui_probe cover WINDOW          map a window over it for a moment, then remove it
//   gui_probe hints WINDOW          print the minimum size the window asks for: "min WxH"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "framework/screenshot.h"
#include "xwin32/xlib.h"

static int send_close(Display* dpy, Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, w, False, NoEventMask, &e);
    XSync(dpy, False);
    return 0;
}

static int cover(Display* dpy, Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, w, &a)) return 1;
    int s = PVXDefaultScreen(dpy);
    XSetWindowAttributes sa{};
    sa.override_redirect = True;
    sa.background_pixel = 0xff00ff;
    Window c = XCreateWindow(dpy, PVXRootWindow(dpy, s), a.x, a.y, static_cast<unsigned>(a.width),
                             static_cast<unsigned>(a.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWBackPixel, &sa);
    XMapRaised(dpy, c);
    XSync(dpy, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    XDestroyWindow(dpy, c);
    XSync(dpy, False);
    return 0;
}

static int print_hints(Display* dpy, Window w) {
    XSizeHints h{};
    long supplied = 0;
    if (!XGetWMNormalHints(dpy, w, &h, &supplied)) return 1;
    if (h.flags & PMinSize) std::printf("min %dx%d\n", h.min_width, h.min_height);
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: gui_probe close|capture|cover|hints WINDOW [FILE]\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "gui_probe: cannot open display\n");
        return 1;
    }
    Window w = static_cast<Window>(std::strtoul(argv[2], nullptr, 0));
    int rc = 2;
    if (!std::strcmp(argv[1], "close")) {
        rc = send_close(dpy, w);
    } else if (!std::strcmp(argv[1], "hints")) {
        rc = print_hints(dpy, w);
    } else if (!std::strcmp(argv[1], "cover")) {
        rc = cover(dpy, w);
    } else if (!std::strcmp(argv[1], "capture") && argc == 4) {
        std::string err;
        rc = pv_screenshot_window(dpy, w, 0, 0, argv[3], err) ? 0 : 1;
        if (rc) std::fprintf(stderr, "gui_probe: %s\n", err.c_str());
    }
    XCloseDisplay(dpy);
    return rc;
}
