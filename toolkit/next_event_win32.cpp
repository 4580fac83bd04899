#include "toolkit/next_event.h"

namespace xf {

// The layer's XNextEvent holds the display lock only while it pumps messages
// and takes an event, never while it waits, so other threads get through.
void next_event(Display* dpy, XEvent& e) {
    XNextEvent(dpy, &e);
}

}  // namespace xf
