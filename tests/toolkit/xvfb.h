#pragma once
// A private Xvfb for one test program: started on first use, stopped at exit.
#include "xwin32/xlib.h"

// The open connection; the test fails (not skips) when no server can be started.
Display* xvfb_display();

// The background the drawing tests give their windows.
constexpr unsigned long kGrey = 0x808080;

// A mapped top-level window of the given size, its first Expose consumed.
Window xvfb_window(int width, int height, unsigned long background, int x = 0, int y = 0);

// Pixel (0x00RRGGBB) at (x, y) of a drawable.
unsigned long xvfb_pixel(Drawable d, int x, int y);
