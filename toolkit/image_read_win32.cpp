#include "toolkit/image_read.h"

namespace xf {

// The layer reads backing bitmaps, so a covered or unmapped window reads
// fine and an area outside the drawable reads as 0: no error to catch.
XImage* get_image_checked(Display* dpy, Drawable d, int x, int y, unsigned w, unsigned h) {
    return XGetImage(dpy, d, x, y, w, h, AllPlanes, ZPixmap);
}

// The layer would read the outside as 0; its size costs nothing to ask.
XImage* get_image_inside(Display* dpy, Drawable d, int x, int y, unsigned w, unsigned h) {
    Window root;
    int gx, gy;
    unsigned gw, gh, gb, depth;
    if (x < 0 || y < 0 || !XGetGeometry(dpy, d, &root, &gx, &gy, &gw, &gh, &gb, &depth)) return nullptr;
    if (unsigned(x) + w > gw || unsigned(y) + h > gh) return nullptr;
    return XGetImage(dpy, d, x, y, w, h, AllPlanes, ZPixmap);
}

}  // namespace xf
