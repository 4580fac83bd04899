#include "toolkit/next_event.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace xf {

namespace {

// Wakes from other threads come through a pipe of the process's own, not as
// events sent through the X server: a tick during a run then costs the server
// nothing and the loop one read.
struct Wakes {
    std::mutex mu;
    std::vector<XClientMessageEvent> pending;  // under mu; one per window and type
    int fds[2] = {-1, -1};
};

Wakes& wakes() {
    static Wakes* w = [] {
        Wakes* n = new Wakes;
        if (pipe2(n->fds, O_CLOEXEC | O_NONBLOCK) != 0) n->fds[0] = n->fds[1] = -1;
        return n;
    }();
    return *w;
}

bool take_wake(XEvent& e) {
    Wakes& w = wakes();
    std::lock_guard<std::mutex> lock(w.mu);
    if (w.pending.empty()) return false;
    e = XEvent{};
    e.xclient = w.pending.front();
    w.pending.erase(w.pending.begin());
    return true;
}

void drain(int fd) {
    char buf[64];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

}  // namespace

void wake_loop(Display* dpy, Window win, Atom type) {
    Wakes& w = wakes();
    {
        std::lock_guard<std::mutex> lock(w.mu);
        for (const XClientMessageEvent& p : w.pending)
            if (p.window == win && p.message_type == type) return;  // the loop has one to take already
        XClientMessageEvent m{};
        m.type = ClientMessage;
        m.display = dpy;
        m.window = win;
        m.message_type = type;
        m.format = 32;
        w.pending.push_back(m);
    }
    if (w.fds[1] < 0) return;  // no pipe: the wait's timeout finds the wake
    const char one = 1;
    // A full pipe already wakes the loop.
    [[maybe_unused]] const ssize_t n = write(w.fds[1], &one, 1);
}

// libX11 lets a thread blocked inside XNextEvent read the error that answers
// another thread's request (the screenshot's XGetImage of a window partly off
// the screen); the requesting thread then finds neither reply nor error and
// declares the connection dead ("XIO: fatal IO error 0"). So the wait happens
// outside Xlib, on the socket, and events are only read under the display
// lock, which the screenshot holds for its whole capture.
void next_event(Display* dpy, XEvent& e) {
    Wakes& w = wakes();
    for (;;) {
        if (take_wake(e)) return;
        XLockDisplay(dpy);
        bool ready = XPending(dpy) > 0;
        if (ready) XNextEvent(dpy, &e);
        // The input method's own traffic and the keys of a composition are its.
        const bool filtered = ready && XFilterEvent(&e, None);
        XUnlockDisplay(dpy);
        if (filtered) continue;
        if (ready) return;
        // The timeout covers events another thread read into the queue.
        pollfd p[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {w.fds[0], POLLIN, 0}};
        poll(p, w.fds[0] >= 0 ? 2 : 1, 200);
        if (w.fds[0] >= 0 && (p[1].revents & POLLIN)) drain(w.fds[0]);
    }
}

}  // namespace xf
