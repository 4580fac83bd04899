#pragma once
// Waiting for the window's next event while another thread may use the display.
#include "xwin32/xlib.h"

namespace xf {

// Blocks until an event is queued and takes it, as XNextEvent does.
void next_event(Display* dpy, XEvent& e);

}  // namespace xf
