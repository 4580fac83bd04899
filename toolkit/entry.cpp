#include "toolkit/entry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "toolkit/render_cache.h"
#include "toolkit/shapes.h"

GtkEntry* make_entry(const char* placeholder, int y) {
    GtkEntry* e = new GtkEntry;
    e->display = g_display;
    e->screen = widget_screen();
    e->window = g_window;
    e->gc = g_gc;
    e->styles = g_styles;
    e->x1 = 145;
    e->y1 = y;
    e->x2 = 740;
    e->y2 = y + 32;
    e->placeholder = placeholder ? placeholder : "";
    e->bg_color = theme_or(&PvTheme::surface, {255, 255, 255});
    e->focus_color = theme_or(&PvTheme::accent, {60, 120, 200});
    e->selection_color = theme_or(&PvTheme::selection, {180, 205, 245});
    e->placeholder_color = theme_or(&PvTheme::muted, {150, 150, 150});
    e->cursor_color = theme_or(&PvTheme::fg, {20, 20, 20});
    e->set_text("");
    return e;
}

namespace {

bool printable(char c) { return c >= 0x20 && c <= 0x7e; }

int prefix_width(XFontStruct* font, const std::string& text, int i) {
    if (i <= 0) return 0;
    return xf::text_width_cached(font, text.substr(0, std::min<size_t>(i, text.size())));
}

}  // namespace

// Indexes may be stale when text was assigned directly.
static void clamp_indexes(GtkEntry& e) {
    const int n = (int)e.text.size();
    e.cursor = std::clamp(e.cursor, 0, n);
    e.anchor = std::clamp(e.anchor, 0, n);
    e.scroll = std::max(e.scroll, 0);
}

static int nearest_boundary(GtkEntry& e, int x) {
    XFontStruct* font = widget_style(e.styles, e.style_name).font;
    const int rel = x - (e.x1 + e.entry_pad()) + e.scroll;
    int best = 0, best_dist = std::abs(rel);
    for (int i = 1; i <= (int)e.text.size(); ++i) {
        const int dist = std::abs(prefix_width(font, e.text, i) - rel);
        if (dist < best_dist) best = i, best_dist = dist;
    }
    return best;
}

static void delete_selection(GtkEntry& e) {
    const int lo = std::min(e.cursor, e.anchor), hi = std::max(e.cursor, e.anchor);
    e.text.erase(lo, hi - lo);
    e.cursor = e.anchor = lo;
}

void GtkEntry::set_text(std::string s) {
    text = std::move(s);
    cursor = anchor = (int)text.size();
    scroll = 0;
    ensure_cursor_visible();
}

int GtkEntry::char_x(int i) { return prefix_width(widget_style(styles, style_name).font, text, i); }

int GtkEntry::entry_pad() const {
    if (!rounded_active()) return 8;
    const xf::Design& d = xf::design_ref();
    return (int)std::lround(std::min(std::max(d.unit, 0), 40) * d.pad_scale);
}

void GtkEntry::ensure_cursor_visible() {
    clamp_indexes(*this);
    const int visible = (x2 - x1) - 2 * entry_pad();
    const int cx = char_x(cursor);
    if (cx - scroll > visible) scroll = cx - visible;
    if (cx < scroll) scroll = cx;
    scroll = std::max(scroll, 0);
}

bool GtkEntry::on_button_press(int x, int y, unsigned button) {
    if (button != 1 || !xf::rounded_hit(x1, y1, x2, y2, x, y)) return false;
    clamp_indexes(*this);
    has_focus = true;
    cursor = anchor = nearest_boundary(*this, x);
    dragging = true;
    ensure_cursor_visible();
    return true;
}

bool GtkEntry::on_motion(int x, int) {
    if (!dragging) return false;
    clamp_indexes(*this);
    cursor = nearest_boundary(*this, x);
    ensure_cursor_visible();
    return true;
}

bool GtkEntry::on_key(unsigned long keysym, const char* input) {
    if (!has_focus) return false;
    clamp_indexes(*this);
    const int n = (int)text.size();
    const bool selection = anchor != cursor;
    switch (keysym) {
    case XK_Return:
    case XK_KP_Enter:
        if (on_activate) on_activate();
        return true;
    case XK_Left:
        if (selection) cursor = std::min(cursor, anchor);
        else if (cursor > 0) --cursor;
        break;
    case XK_Right:
        if (selection) cursor = std::max(cursor, anchor);
        else if (cursor < n) ++cursor;
        break;
    case XK_Home:
        cursor = 0;
        break;
    case XK_End:
        cursor = n;
        break;
    case XK_BackSpace:
        if (selection) {
            delete_selection(*this);
        } else if (cursor > 0) {
            text.erase(cursor - 1, 1);
            --cursor;
        }
        break;
    case XK_Delete:
        if (selection) delete_selection(*this);
        else if (cursor < n) text.erase(cursor, 1);
        break;
    default:
        if (!input || !printable(input[0])) return false;
        if (selection) delete_selection(*this);
        for (const char* p = input; *p; ++p)
            if (printable(*p)) text.insert(text.begin() + cursor++, *p);
        break;
    }
    anchor = cursor;
    ensure_cursor_visible();
    return true;
}

void GtkEntry::draw() {
    clamp_indexes(*this);
    const SStyle style = widget_style(styles, style_name);
    XFontStruct* font = style.font;
    xf::draw_focus_panel(display, window, gc, screen, style, bg_color, focus_color, has_focus, x1, y1, x2, y2);

    const int origin = x1 + entry_pad(), height = y2 - y1;
    if (anchor != cursor) {
        const int lo = std::min(cursor, anchor), hi = std::max(cursor, anchor);
        const int from = prefix_width(font, text, lo), to = prefix_width(font, text, hi);
        XSetForeground(display, gc,
                       xf::alloc_color_cached(display, screen, selection_color.r,
                                              selection_color.g, selection_color.b));
        XFillRectangle(display, window, gc, origin + from - scroll, y1 + 4, to - from,
                       std::max(height - 8, 0));
    }
    if (font) {
        const int baseline = y1 + (height + font->ascent - font->descent) / 2;
        XSetFont(display, gc, font->fid);
        if (!text.empty()) {
            const int lo = std::min(cursor, anchor), hi = std::max(cursor, anchor);
            const Srgb sel = selected_text_color();
            const unsigned long sel_pixel = xf::alloc_color_cached(display, screen, sel.r, sel.g, sel.b);
            for (int i = 0; i < (int)text.size(); ++i) {
                const int x = origin + prefix_width(font, text, i) - scroll;
                const int w = xf::text_width_cached(font, text.substr(i, 1));
                XSetForeground(display, gc, lo <= i && i < hi ? sel_pixel : style.fg_pixel);
                // Whole characters inside the padding only: none is drawn over the rounded edge.
                if (origin <= x && x + w <= x2 - entry_pad())
                    XDrawString(display, window, gc, x, baseline, &text[i], 1);
            }
        } else if (!placeholder.empty()) {
            XSetForeground(display, gc,
                           xf::alloc_color_cached(display, screen, placeholder_color.r,
                                                  placeholder_color.g, placeholder_color.b));
            XDrawString(display, window, gc, origin, baseline, placeholder.data(),
                        (int)placeholder.size());
        }
    }
    if (has_focus) {
        const int x = origin + prefix_width(font, text, cursor) - scroll;
        XSetForeground(display, gc,
                       xf::alloc_color_cached(display, screen, cursor_color.r, cursor_color.g,
                                              cursor_color.b));
        XDrawLine(display, window, gc, x, y1 + 5, x, y2 - 5);
    }
    XFlush(display);
}
