#pragma once
// Expose answered from a snapshot of the last full redraw.
#include <functional>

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
// The same with the window's attributes the caller has just asked for (one round trip fewer).
void retained_capture(Display* dpy, Window win, const XWindowAttributes& a);
// Repaints the rectangle: paint draws it whole into the snapshot, which is then
// copied to the window. Unlike a capture from the window this cannot fail while
// the window is covered, so the next Expose is still answered from the snapshot.
// False, with nothing drawn, when there is no valid snapshot of win at its size.
bool retained_update(Display* dpy, Window win, int x, int y, int w, int h,
                     const std::function<void(Drawable)>& paint);
// The same for a window of the size the caller knows from its last ConfigureNotify,
// without asking the server (a round trip each time). Should the window have been
// resized since, the part is drawn where it was, and the resize's full redraw follows.
bool retained_update(Display* dpy, Window win, int width, int height, int x, int y, int w, int h,
                     const std::function<void(Drawable)>& paint);

}  // namespace xf
