// Acts on a running window the way a window manager or another client would.
//   gui_probe close WINDOW          send the WM_DELETE_WINDOW request
//   gui_probe capture WINDOW FILE   write what the window shows as a PNG
//   gui_probe cover WINDOW          map a window over it for a moment, then remove it
//   gui_probe hints WINDOW          print the minimum size the window asks for: "min WxH"
//   gui_probe watch WINDOW SECONDS  for a while: the longest time the status line went
//                                   unchanged, and the longest from uncovering the window
//                                   (covered twice a second) to its repaint (for bench/)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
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

using Clock = std::chrono::steady_clock;

static double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Pixels of a part of the window, or empty when it cannot be read.
static std::string grab(Display* dpy, Window w, int x, int y, int width, int height) {
    XImage* img = XGetImage(dpy, w, x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!img) return {};
    std::string s;
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i) s += std::to_string(XGetPixel(img, i, j)) + ",";
    XDestroyImage(img);
    return s;
}

static int watch(Display* dpy, Window w, double seconds) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, w, &a)) return 1;
    const int s = PVXDefaultScreen(dpy);
    auto status = [&] { return grab(dpy, w, 20, 216, 720, 22); };
    auto probe = [&] { return grab(dpy, w, 100, 176, 10, 4); };  // inside the first button
    const std::string steady = probe();
    const Clock::time_point start = Clock::now();
    Clock::time_point last_change = start, next_cover = start + std::chrono::milliseconds(500);
    std::string last = status();
    double gap = 0, repaint = 0;
    int covers = 0, changes = 0;
    while (ms_between(start, Clock::now()) < seconds * 1000) {
        const std::string now = status();
        if (!now.empty() && now != last) {
            gap = std::max(gap, ms_between(last_change, Clock::now()));
            last_change = Clock::now();
            last = now;
            changes++;
        }
        if (Clock::now() >= next_cover) {
            XSetWindowAttributes sa{};
            sa.override_redirect = True;
            sa.background_pixel = 0xff00ff;
            Window c = XCreateWindow(dpy, PVXRootWindow(dpy, s), a.x, a.y, unsigned(a.width), unsigned(a.height), 0,
                                     CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &sa);
            XMapRaised(dpy, c);
            XSync(dpy, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            XDestroyWindow(dpy, c);
            XSync(dpy, False);
            const Clock::time_point uncovered = Clock::now();
            while (probe() != steady && ms_between(uncovered, Clock::now()) < 5000)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            repaint = std::max(repaint, ms_between(uncovered, Clock::now()));
            covers++;
            // The time covered is no gap of the window's making.
            last_change = Clock::now();
            last = status();
            next_cover = Clock::now() + std::chrono::milliseconds(500);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("status_gap_max_ms %.0f expose_repaint_max_ms %.0f covers %d status_changes %d\n", gap, repaint,
                covers, changes);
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
    } else if (!std::strcmp(argv[1], "watch") && argc == 4) {
        rc = watch(dpy, w, std::atof(argv[3]));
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
