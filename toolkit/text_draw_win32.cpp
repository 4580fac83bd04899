#include "toolkit/text_draw.h"

#include "toolkit/utf8.h"

namespace xf {

// The layer measures and draws UTF-8 itself, with the system's fallback fonts and boxes.
int text_width(XFontStruct* font, std::string_view utf8) {
    if (!font) return 8 * static_cast<int>(utf8_count(utf8));
    return XTextWidth(font, utf8.data(), static_cast<int>(utf8.size()));
}

void draw_text(Display* dpy, Drawable d, GC gc, XFontStruct* font, int x, int y, std::string_view utf8) {
    if (!font || utf8.empty()) return;
    XSetFont(dpy, gc, font->fid);
    XDrawString(dpy, d, gc, x, y, utf8.data(), static_cast<int>(utf8.size()));
}

void text_font_loaded(Display*, XFontStruct*) {}

// The layer keeps its fallback faces itself (xwin32/text.cpp): none are loaded here.
int text_fallbacks_loaded(XFontStruct*) { return 0; }

}  // namespace xf
