#include "toolkit/next_event.h"

namespace xf {

// The layer's XNextEvent holds the display lock only while it pumps messages
// and takes an event, never while it waits, so other threads get through.
void next_event(Display* dpy, XEvent& e) {
    XNextEvent(dpy, &e);
}

// The layer's queue is the process's own: a sent event goes on it and wakes the wait.
void wake_loop(Display* dpy, Window win, Atom type) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = win;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    XSendEvent(dpy, win, False, 0, &e);
    XFlush(dpy);
}

}  // namespace xf
