#pragma once
#include <string>

#include "xwin32/xlib.h"

// Captures what window shows and writes it as a PNG. width and height are used only when
// the window's attributes cannot be read. A capture that stays solid black is retried twice.
bool pv_screenshot_window(Display* dpy, Window window, int width, int height, const std::string& path,
                          std::string& err);
