/*
 * Creates text labels on the toolkit's global window and GC, and paints them. Drawing looks up the
 * style anew each time, turns the raw text into display lines, then places the block by yalign and
 * each line by xalign, shortening a line first if fit is set.
 */
#include "toolkit/label.h"

#include <algorithm>

#include "toolkit/fit_text.h"
#include "toolkit/render_cache.h"
#include "toolkit/text_draw.h"

GtkLabel* make_label(const char* text, int y, int width) {
    GtkLabel* l = new GtkLabel;
    l->display = g_display;
    l->screen = widget_screen();
    l->window = g_window;
    l->gc = g_gc;
    l->styles = g_styles;
    l->x1 = 20;
    l->y1 = y;
    l->x2 = 20 + width;
    l->y2 = y + 22;
    l->text = text ? text : "";
    return l;
}

std::vector<std::string> GtkLabel::wrap_lines(const SStyle&) {
    if (!use_mnemonic) return {text};
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        // A single '&' at the very end is dropped: "A&B&" comes out as "AB".
        if (text[i] != '&') {
            line.push_back(text[i]);
        } else if (i + 1 < text.size()) {
            line.push_back(text[++i]);  // "&&" keeps one '&', "&x" keeps x
        }
    }
    return {line};
}

void GtkLabel::draw() {
    SStyle style = widget_style(styles, style_name);
    const std::vector<std::string> lines = wrap_lines(style);
    const XFontStruct* font = style.font;
    const int lh = font ? font->ascent + font->descent + 2 : 14;
    const int width = x2 - x1, height = y2 - y1;
    // Height 22, one line of lh 16 and yalign 0.5 put the block 3 pixels below y1.
    const int block_top = y1 + (int)((height - lh * (int)lines.size()) * yalign);
    const int inset = rounded_active() ? text_inset(font) : 2;
    for (size_t i = 0; i < lines.size(); ++i) {
        const int top = block_top + lh * (int)i;
        // A line that would cross the bottom edge is left out whole, not clipped.
        if (top + lh > y2) break;
        const std::string line = fit ? xf::fit_middle(style, lines[i], width - 2 * inset) : lines[i];
        const int tw = xf::text_width_cached(style.font, line);
        // Text wider than the room makes the offset negative; the max then pins its start to the
        // left inset.
        const int x = std::max(x1 + inset + (int)((width - 2 * inset - tw) * xalign), x1 + inset);
        if (font && !line.empty()) {
            XSetFont(display, gc, font->fid);
            XSetForeground(display, gc, style.fg_pixel);
            xf::draw_text(display, window, gc, style.font, x, top + font->ascent, line);
        }
    }
    // No flush here: the status line, repainted several times a second during a
    // run, woke the server twice for each repaint.
}
