#pragma once
// Waiting for the window's next event while another thread may use the display.
#include "xwin32/xlib.h"

namespace xf {

// Blocks until an event is queued and takes it, as XNextEvent does.
void next_event(Display* dpy, XEvent& e);

// From any thread: next_event returns, soon, a ClientMessage of `type` on `win`.
// Wakes not yet taken of the same window and type count as one.
void wake_loop(Display* dpy, Window win, Atom type);

}  // namespace xf
