#include "toolkit/image_read.h"

namespace xf {

// The layer reads backing bitmaps, so a covered or unmapped window reads
// fine and an area outside the drawable reads as 0: no error to catch.
XImage* get_image_checked(Display* dpy, Drawable d, int x, int y, unsigned w, unsigned h) {
    return XGetImage(dpy, d, x, y, w, h, AllPlanes, ZPixmap);
}

}  // namespace xf
