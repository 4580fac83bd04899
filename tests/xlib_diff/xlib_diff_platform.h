#pragma once
#include "xwin32/xlib.h"

// What the two builds of xlib_diff do differently around the subset.
void diff_platform_init(Display* dpy);

// While on, a refused request is expected and must not end the program.
void diff_expect_errors(bool on);
