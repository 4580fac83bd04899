#pragma once
// Expose answered from a snapshot of the last full redraw.
#include "xwin32/xlib.h"

namespace xf {

struct RetainedScene {
    Pixmap pixmap = 0;  // 0 = none
    int width = 0;
    int height = 0;
    bool valid = false;        // a complete frame of `window` at the current size
    bool expose_seen = false;  // no snapshot is taken before the first Expose
    Window window = 0;
};

RetainedScene& retained_scene();

// True: the window was repaired from the snapshot; false: redraw everything.
bool retained_present(Display* dpy, Window win, int x, int y, int w, int h);
// Called by the full redraw after everything was drawn and flushed.
void retained_capture(Display* dpy, Window win);

}  // namespace xf
