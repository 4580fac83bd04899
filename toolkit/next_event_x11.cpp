#include "toolkit/next_event.h"

#include <poll.h>

namespace xf {

// libX11 lets a thread blocked inside XNextEvent read the error that answers
// another thread's request (the screenshot's XGetImage of a window partly off
// the screen); the requesting thread then finds neither reply nor error and
// declares the connection dead ("XIO: fatal IO error 0"). So the wait happens
// outside Xlib, on the socket, and events are only read under the display
// lock, which the screenshot holds for its whole capture.
void next_event(Display* dpy, XEvent& e) {
    for (;;) {
        XLockDisplay(dpy);
        bool ready = XPending(dpy) > 0;
        if (ready) XNextEvent(dpy, &e);
        // The input method's own traffic and the keys of a composition are its.
        const bool filtered = ready && XFilterEvent(&e, None);
        XUnlockDisplay(dpy);
        if (filtered) continue;
        if (ready) return;
        // The timeout covers events another thread read into the queue.
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        poll(&p, 1, 200);
    }
}

}  // namespace xf
