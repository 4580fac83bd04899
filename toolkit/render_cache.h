#pragma once
// Caches that spare the server repeated work: fonts, text widths, colours.
#include <cstddef>
#include <string>

#include "xwin32/xlib.h"

namespace xf {

XFontStruct* load_font_cached(Display* dpy, const std::string& name);
int text_width_cached(XFontStruct* font, const std::string& text);  // UTF-8; 8 px a character without a font
unsigned long alloc_color_cached(Display* dpy, int screen, int r, int g, int b);

// Entry counts, for tests and diagnosis.
size_t font_cache_size();
size_t text_width_cache_size();
size_t color_cache_size();

}  // namespace xf
