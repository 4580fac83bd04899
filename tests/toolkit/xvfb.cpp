// gtest first: the X headers define None and Bool as macros.
#include <gtest/gtest.h>

#include "xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Starts an X server on the first request for a display and gives later callers the same
// connection. The window and pixel helpers go through xvfb_display(), which registers the
// environment with gtest and then forks the server. The child reports its display number over a
// pipe, and gtest's TearDown closes the connection before ending the child.
class Xvfb : public testing::Environment {
public:
    Display* dpy = nullptr;

    void start() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive a crashed test
            int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) dup2(devnull, 2);
            std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
                   "-nolisten", "tcp", (char*)nullptr);
            _exit(127);
        }
        // With this end left open, a child that exits early would not show as end of file, and the
        // loop below would wait out its 30 seconds.
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c;
        while (poll(&p, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) return;
        std::string name = ":" + number;
        dpy = XOpenDisplay(name.c_str());
    }

    void TearDown() override {
        if (dpy) XCloseDisplay(dpy);
        dpy = nullptr;
        // A failed fork leaves -1 here, and kill(-1) would signal far more than one process.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
    }

private:
    pid_t pid_ = 0;
};

Xvfb* g_server = nullptr;

}  // namespace

Display* xvfb_display() {
    if (!g_server) {
        g_server = new Xvfb;
        testing::AddGlobalTestEnvironment(g_server);  // owns it; TearDown stops the server
        g_server->start();
    }
    // A failed start is not retried: g_server stays set, so later calls fail at once.
    if (!g_server->dpy) ADD_FAILURE() << "cannot start a private Xvfb";
    return g_server->dpy;
}

Window xvfb_window(int width, int height, unsigned long background, int x, int y) {
    Display* dpy = xvfb_display();
    if (!dpy) return 0;
    const int scr = PVXDefaultScreen(dpy);
    Window w = XCreateSimpleWindow(dpy, PVXRootWindow(dpy, scr), x, y, width, height, 0,
                                   PVXBlackPixel(dpy, scr), background);
    XSelectInput(dpy, w, ExposureMask);
    XMapWindow(dpy, w);
    // Drawing done before the first Expose can be lost. Other events read while waiting are
    // dropped.
    XEvent e;
    do XNextEvent(dpy, &e);
    while (e.type != Expose || e.xexpose.window != w);
    return w;
}

unsigned long xvfb_pixel(Drawable d, int x, int y) {
    Display* dpy = xvfb_display();
    XImage* img = XGetImage(dpy, d, x, y, 1, 1, AllPlanes, ZPixmap);
    // Real results are masked to 24 bits, so ~0ul cannot be mistaken for a colour.
    if (!img) return ~0ul;
    unsigned long p = XGetPixel(img, 0, 0) & 0xffffff;
    XDestroyImage(img);
    return p;
}
