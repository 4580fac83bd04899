#include "toolkit/image_read.h"

namespace xf {

namespace {

constexpr int kGetImageRequest = 73;  // X_GetImage

// Xlib's default handler ends the process on any error; XGetImage of a window
// that is not fully on screen (or not yet mapped by the window manager) is one.
Display* g_read_display = nullptr;
unsigned long g_read_serial = 0;
bool g_read_failed = false;
XErrorHandler g_previous = nullptr;

int on_read_error(Display* dpy, XErrorEvent* e) {
    if (dpy == g_read_display && e->serial == g_read_serial && e->request_code == kGetImageRequest) {
        g_read_failed = true;
        return 0;
    }
    return g_previous ? g_previous(dpy, e) : 0;
}

}  // namespace

XImage* get_image_checked(Display* dpy, Drawable d, int x, int y, unsigned w, unsigned h) {
    // Held so that no other thread's request takes the serial we expect.
    XLockDisplay(dpy);
    g_read_display = dpy;
    g_read_serial = XNextRequest(dpy);
    g_read_failed = false;
    g_previous = XSetErrorHandler(on_read_error);
    XImage* img = XGetImage(dpy, d, x, y, w, h, AllPlanes, ZPixmap);
    XSetErrorHandler(g_previous);
    g_read_display = nullptr;
    XUnlockDisplay(dpy);
    if (g_read_failed && img) {
        XDestroyImage(img);
        img = nullptr;
    }
    return img;
}

// An area reaching outside a window or a pixmap is a BadMatch, caught as any other.
XImage* get_image_inside(Display* dpy, Drawable d, int x, int y, unsigned w, unsigned h) {
    return get_image_checked(dpy, d, x, y, w, h);
}

}  // namespace xf
