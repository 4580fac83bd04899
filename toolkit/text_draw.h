#pragma once
// UTF-8 text measured and drawn as characters, in the style's font with
// fallbacks for what it lacks (CJK and the like) and a box for what no
// installed font has. Every widget's text goes through these two.
#include <string_view>

#include "xwin32/xlib.h"

namespace xf {

// Width in pixels; 8 px a character without a font.
int text_width(XFontStruct* font, std::string_view utf8);

// Draws with the baseline at y in the GC's foreground; leaves font set in the GC.
void draw_text(Display* dpy, Drawable d, GC gc, XFontStruct* font, int x, int y, std::string_view utf8);

// Makes the fallbacks of font loadable (their names follow from its own); a
// font never named here draws only what it has itself, and boxes.
void text_font_loaded(Display* dpy, XFontStruct* font);

// How many fallback fonts of font were loaded so far (each once, when a character
// that only it can have is first measured or drawn).
int text_fallbacks_loaded(XFontStruct* font);

}  // namespace xf
