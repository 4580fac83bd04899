#include "toolkit/retained.h"

#include <algorithm>

#include "toolkit/look.h"

namespace xf {

RetainedScene& retained_scene() {
    static RetainedScene s;
    return s;
}

static GC default_gc(Display* dpy) { return PVXDefaultGC(dpy, PVXDefaultScreen(dpy)); }

// A copy out of the snapshot, a pixmap, is always whole: the server's NoExpose
// for it would only wake the event loop, several times a second during a run.
static void copy_out(Display* dpy, Window win, int x, int y, int w, int h) {
    GC gc = default_gc(dpy);
    const RetainedScene& s = retained_scene();
    XGCValues v{};
    v.graphics_exposures = False;
    XChangeGC(dpy, gc, GCGraphicsExposures, &v);
    XCopyArea(dpy, s.pixmap, win, gc, x, y, unsigned(w), unsigned(h), x, y);
    v.graphics_exposures = True;  // the capture counts on the GraphicsExpose of what it missed
    XChangeGC(dpy, gc, GCGraphicsExposures, &v);
}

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
    if (mode == 1 && w > 0 && h > 0) {
        int left = std::max(x, 0), top = std::max(y, 0);
        int right = std::min(x + w, s.width), bottom = std::min(y + h, s.height);
        if (left < right && top < bottom) copy_out(dpy, win, left, top, right - left, bottom - top);
    } else {
        copy_out(dpy, win, 0, 0, s.width, s.height);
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
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, win, &a)) return false;
    return retained_update(dpy, win, a.width, a.height, x, y, w, h, paint);
}

bool retained_update(Display* dpy, Window win, int width, int height, int x, int y, int w, int h,
                     const std::function<void(Drawable)>& paint) {
    RetainedScene& s = retained_scene();
    if (render_mode_state() == 0 || !s.valid || !s.pixmap || s.window != win || w <= 0 || h <= 0) return false;
    if (width != s.width || height != s.height) return false;
    paint(s.pixmap);
    copy_out(dpy, win, x, y, w, h);
    XFlush(dpy);
    return true;
}

}  // namespace xf
