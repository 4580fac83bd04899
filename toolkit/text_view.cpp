#include "toolkit/text_view.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "toolkit/render_cache.h"
#include "toolkit/shapes.h"

using Rows = std::vector<std::pair<int, int>>;

GtkTextView::GtkTextView(Display* display_, int screen_, Window window_, GC gc_,
                         SStyle_Manager* styles_, int x1_, int y1_, int x2_, int y2_)
    : display(display_), screen(screen_), window(window_), gc(gc_), styles(styles_), x1(x1_),
      y1(y1_), x2(x2_), y2(y2_) {
    bg_color = theme_or(&PvTheme::surface, {255, 255, 255});
    focus_color = theme_or(&PvTheme::accent, {60, 120, 200});
    cursor_color = theme_or(&PvTheme::fg, {20, 20, 20});
}

namespace {

int width_of(XFontStruct* font, const std::string& text, int start, int len) {
    return xf::text_width_cached(font, text.substr(start, len));
}

// Longest row that starts at p and fits avail; prefers ending after a space.
int wrap_take(XFontStruct* font, const std::string& text, int p, int end, int avail) {
    int fit = 0, after_space = 0;
    for (int i = 1; p + i <= end; ++i) {
        if (width_of(font, text, p, i) > avail) break;
        fit = i;
        if (text[p + i - 1] == ' ') after_space = i;
    }
    return after_space ? after_space : std::max(fit, 1);
}

int cursor_row(const Rows& rows, int cursor) {
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].first <= cursor && cursor <= rows[i].first + rows[i].second) return (int)i;
    return (int)rows.size() - 1;
}

int line_start(const std::string& text, int pos) {
    if (pos <= 0) return 0;
    size_t nl = text.rfind('\n', pos - 1);
    return nl == std::string::npos ? 0 : (int)nl + 1;
}

int line_end(const std::string& text, int pos) {
    size_t nl = text.find('\n', pos);
    return nl == std::string::npos ? (int)text.size() : (int)nl;
}

}  // namespace

int GtkTextView::pad_px() const {
    if (!rounded_active()) return pad;
    const xf::Design& d = xf::design_ref();
    return std::max(pad, (int)std::lround(std::min(std::max(d.unit, 0), 40) * d.pad_scale));
}

int GtkTextView::row_height() {
    const XFontStruct* font = widget_style(styles, style_name).font;
    return font ? font->ascent + font->descent + 4 : 16;
}

int GtkTextView::visible_rows() {
    return std::max((y2 - y1 - 2 * pad_px()) / row_height(), 1);
}

void GtkTextView::build_lines(Rows& lines) {
    lines.clear();
    XFontStruct* font = widget_style(styles, style_name).font;
    const int avail = (x2 - x1) - 2 * pad_px() - 4;
    const bool wrapping = wrap && avail > 10;
    const int n = (int)text.size();
    int p = 0;
    for (;;) {
        const int end = line_end(text, p);
        if (!wrapping) {
            lines.emplace_back(p, end - p);
        } else {
            while (true) {
                if (width_of(font, text, p, end - p) <= avail) {
                    lines.emplace_back(p, end - p);
                    break;
                }
                const int take = wrap_take(font, text, p, end, avail);
                lines.emplace_back(p, take);
                p += take;
                if (p >= end) break;
            }
        }
        if (end >= n) break;
        p = end + 1;
    }
    if (lines.empty()) lines.emplace_back(0, 0);
}

// The text may have been replaced without resetting the indexes.
static void clamp_indexes(GtkTextView& v) {
    v.cursor = std::clamp(v.cursor, 0, (int)v.text.size());
    v.top_row = std::max(v.top_row, 0);
}

void GtkTextView::ensure_cursor_visible() {
    clamp_indexes(*this);
    Rows rows;
    build_lines(rows);
    const int row = cursor_row(rows, cursor), visible = visible_rows();
    if (row < top_row) top_row = row;
    if (row >= top_row + visible) top_row = row - visible + 1;
}

bool GtkTextView::on_button_press(int x, int y, unsigned button) {
    if (button != 1 || !xf::rounded_hit(x1, y1, x2, y2, x, y)) return false;
    clamp_indexes(*this);
    has_focus = true;
    Rows rows;
    build_lines(rows);
    int row = (y - y1 - pad_px()) / row_height() + top_row;
    row = std::max(std::min(row, (int)rows.size() - 1), 0);
    XFontStruct* font = widget_style(styles, style_name).font;
    const int rel = x - (x1 + pad_px());
    const auto [start, len] = rows[row];
    int best = 0, best_dist = std::abs(rel);
    for (int i = 1; i <= len; ++i) {
        const int dist = std::abs(width_of(font, text, start, i) - rel);
        if (dist < best_dist) best = i, best_dist = dist;
    }
    cursor = start + best;
    return true;
}

bool GtkTextView::on_key(unsigned long keysym, const char*) {
    if (!has_focus) return false;
    clamp_indexes(*this);
    const int n = (int)text.size();
    switch (keysym) {
    case XK_Left:
        if (cursor > 0) --cursor;
        break;
    case XK_Right:
        if (cursor < n) ++cursor;
        break;
    case XK_Home:
        cursor = line_start(text, cursor);
        break;
    case XK_End:
        cursor = line_end(text, cursor);
        break;
    case XK_Up: {
        const int start = line_start(text, cursor);
        if (start == 0) break;  // no line above; still bring the cursor into view
        const int prev = line_start(text, start - 1);
        cursor = prev + std::min(cursor - start, start - 1 - prev);
        break;
    }
    case XK_Down: {
        const int start = line_start(text, cursor), end = line_end(text, cursor);
        if (end >= n) break;
        const int next = end + 1;
        cursor = next + std::min(cursor - start, line_end(text, next) - next);
        break;
    }
    case XK_Page_Up:
        top_row = std::max(top_row - visible_rows(), 0);
        return true;
    case XK_Page_Down: {
        Rows rows;
        build_lines(rows);
        const int visible = visible_rows();
        top_row = std::min(top_row + visible, std::max((int)rows.size() - visible, 0));
        return true;
    }
    default:
        return false;
    }
    ensure_cursor_visible();
    return true;
}

void GtkTextView::draw() {
    clamp_indexes(*this);
    const SStyle style = widget_style(styles, style_name);
    xf::draw_focus_panel(display, window, gc, screen, style, bg_color, focus_color, has_focus, x1, y1, x2, y2);

    Rows rows;
    build_lines(rows);
    XFontStruct* font = style.font;
    const int rh = row_height(), visible = visible_rows(), pad = pad_px();
    const int left = x1 + pad, top = y1 + pad;
    if (font) {
        XSetFont(display, gc, font->fid);
        XSetForeground(display, gc, style.fg_pixel);
        for (int i = 0; i < visible && top_row + i < (int)rows.size(); ++i) {
            const auto [start, len] = rows[top_row + i];
            if (len > 0)
                XDrawString(display, window, gc, left, top + i * rh + font->ascent, &text[start], len);
        }
    }
    if (has_focus) {
        const int row = cursor_row(rows, cursor), d = row - top_row;
        if (d >= 0 && d < visible) {
            const int x = left + width_of(font, text, rows[row].first, cursor - rows[row].first);
            XSetForeground(display, gc,
                           xf::alloc_color_cached(display, screen, cursor_color.r,
                                                  cursor_color.g, cursor_color.b));
            XDrawLine(display, window, gc, x, top + d * rh + 1, x, top + (d + 1) * rh - 3);
        }
    }
    XFlush(display);
}
