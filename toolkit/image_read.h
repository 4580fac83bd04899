#pragma once
// Reading pixels back from a drawable without a fatal protocol error.
#include "xwin32/xlib.h"

namespace xf {

// XGetImage(all planes, ZPixmap); null when the area cannot be read (an
// unmapped window, or one partly off the screen, is a BadMatch on X).
XImage* get_image_checked(Display* dpy, Drawable d, int x, int y, unsigned w, unsigned h);
// As get_image_checked, and null too when the area is not all inside the drawable.
// On X the read's own error says so, which spares a round trip for the size.
XImage* get_image_inside(Display* dpy, Drawable d, int x, int y, unsigned w, unsigned h);

}  // namespace xf
