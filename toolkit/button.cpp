/*
 * Draws a push button and turns pointer and key input into calls of on_click. A left press inside
 * the rounded outline sets pressed and has_focus, and the release runs on_click if it is still
 * inside; Return and space run it directly while the button has the focus. The handlers only
 * change flags, so the new look appears when draw() is next called.
 */
#include "toolkit/button.h"

#include <algorithm>
#include <utility>

#include "toolkit/fit_text.h"
#include "toolkit/render_cache.h"
#include "toolkit/shapes.h"
#include "toolkit/text_draw.h"

GtkButton* make_button(const char* text, int x, int width) {
    GtkButton* b = new GtkButton;
    b->display = g_display;
    b->screen = widget_screen();
    b->window = g_window;
    b->gc = g_gc;
    b->styles = g_styles;
    b->x1 = x;
    b->y1 = 132;
    b->x2 = x + width;
    b->y2 = 166;
    b->text = text ? text : "";
    b->disabled_color = theme_or(&PvTheme::muted, {150, 150, 150});
    return b;
}

bool GtkButton::on_button_press(int x, int y, unsigned button) {
    if (button != 1 || !xf::rounded_hit(x1, y1, x2, y2, x, y)) return false;
    if (!enabled) return true;  // taken, so nothing under it sees the press
    has_focus = true;
    pressed = true;
    return true;
}

bool GtkButton::on_button_release(int x, int y, unsigned button) {
    if (!pressed || button != 1) return false;
    // Cleared before the callback, so on_click already sees the button as released; a release
    // outside ends the press without a click.
    pressed = false;
    if (xf::rounded_hit(x1, y1, x2, y2, x, y) && on_click) on_click();
    return true;
}

bool GtkButton::on_key(unsigned long keysym, const char*) {
    if (!has_focus || !enabled || (keysym != XK_Return && keysym != XK_space)) return false;
    if (on_click) on_click();
    return true;
}

// Rounds down for negative values too, where plain division rounds towards zero: -3 gives -2, not
// -1.
static int floor_half(int v) { return v >= 0 ? v / 2 : -((1 - v) / 2); }

void GtkButton::draw() {
    SStyle style = widget_style(styles, style_name);
    if (pressed) {
        // Only this local copy is changed, so the shared style keeps its colours.
        std::swap(style.bg_pixel, style.bg_alt_pixel);
        style.bg = style.bg_alt;
    }
    xf::draw_polished_control(display, window, gc, style, x1, y1, x2, y2);
    const int width = x2 - x1, height = y2 - y1;
    if (style.font && !text.empty()) {
        const bool rounded = rounded_active();
        const int pad = rounded ? 2 * text_inset(style.font) : 4;
        const std::string caption = xf::fit_text(style, text, width - pad);
        if (!caption.empty()) {
            XSetFont(display, gc, style.font->fid);
            XSetForeground(display, gc,
                           enabled ? style.fg_pixel
                                   : xf::alloc_color_cached(display, screen, disabled_color.r, disabled_color.g,
                                                            disabled_color.b));
            const int inset = rounded ? text_inset(style.font) : 2;
            const int tw = xf::text_width_cached(style.font, caption);
            int x = width >= tw ? x1 + std::max((width - tw) / 2, inset) : x1 + inset;
            if (x2 - inset - tw >= x1 + inset) x = std::min(x, x2 - inset - tw);
            // The baseline that centres the text: height 34, ascent 11 and descent 3 give y1 + 21,
            // with 10 pixels free above and below.
            const int y = y1 + floor_half(height + style.font->ascent - style.font->descent);
            xf::draw_text(display, window, gc, style.font, x, y, caption);
        }
    }
    if (has_focus) {
        XSetForeground(display, gc, style.border_pixel);
        XDrawRectangle(display, window, gc, x1 + 3, y1 + 3, std::max(width - 6, 0),
                       std::max(height - 6, 0));
    }
    XFlush(display);
}
