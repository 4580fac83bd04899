#include "toolkit/retained.h"

#include <algorithm>

#include "toolkit/look.h"

namespace xf {

RetainedScene& retained_scene() {
    static RetainedScene s;
    return s;
}

static GC default_gc(Display* dpy) { return PVXDefaultGC(dpy, PVXDefaultScreen(dpy)); }

// Parts of a window that are off the screen or covered are not copied; the X
// server reports each as a GraphicsExpose on the destination. A snapshot with
// such holes would later repair an Expose with undefined pixels.
static bool copied_whole(Display* dpy, Pixmap dest) {
    XSync(dpy, False);
    bool whole = true;
    XEvent e;
    while (XCheckTypedEvent(dpy, GraphicsExpose, &e))
        if (e.xgraphicsexpose.drawable == dest) whole = false;
    return whole;
}

bool retained_present(Display* dpy, Window win, int x, int y, int w, int h) {
    RetainedScene& s = retained_scene();
    s.expose_seen = true;
    const int mode = render_mode_state();
    if (mode == 0) return false;
    if (!s.valid || s.pixmap == 0 || s.window != win) return false;
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, win, &a)) return false;
    if (a.width != s.width || a.height != s.height) {
        s.valid = false;
        return false;
    }
    GC gc = default_gc(dpy);
    if (mode == 1 && w > 0 && h > 0) {
        int left = std::max(x, 0), top = std::max(y, 0);
        int right = std::min(x + w, s.width), bottom = std::min(y + h, s.height);
        if (left < right && top < bottom)
            XCopyArea(dpy, s.pixmap, win, gc, left, top, right - left, bottom - top, left, top);
    } else {
        XCopyArea(dpy, s.pixmap, win, gc, 0, 0, s.width, s.height, 0, 0);
    }
    XFlush(dpy);
    return true;
}

void retained_capture(Display* dpy, Window win) {
    RetainedScene& s = retained_scene();
    if (render_mode_state() == 0 || !s.expose_seen) return;
    XWindowAttributes a;
    if (XGetWindowAttributes(dpy, win, &a)) retained_capture(dpy, win, a);
}

void retained_capture(Display* dpy, Window win, const XWindowAttributes& a) {
    RetainedScene& s = retained_scene();
    if (render_mode_state() == 0 || !s.expose_seen || a.map_state != IsViewable) return;
    if (win != s.window) {
        s.valid = false;
        s.window = win;
    }
    if (!s.pixmap || s.width != a.width || s.height != a.height) {
        if (s.pixmap) XFreePixmap(dpy, s.pixmap);
        s.width = a.width;
        s.height = a.height;
        s.pixmap = XCreatePixmap(dpy, win, a.width, a.height, a.depth);
        s.valid = false;
    }
    XCopyArea(dpy, win, s.pixmap, default_gc(dpy), 0, 0, s.width, s.height, 0, 0);
    s.valid = copied_whole(dpy, s.pixmap);
}

bool retained_update(Display* dpy, Window win, int x, int y, int w, int h,
                     const std::function<void(Drawable)>& paint) {
    RetainedScene& s = retained_scene();
    if (render_mode_state() == 0 || !s.valid || !s.pixmap || s.window != win || w <= 0 || h <= 0) return false;
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, win, &a) || a.width != s.width || a.height != s.height) return false;
    paint(s.pixmap);
    XCopyArea(dpy, s.pixmap, win, default_gc(dpy), x, y, unsigned(w), unsigned(h), x, y);
    XFlush(dpy);
    return true;
}

}  // namespace xf
