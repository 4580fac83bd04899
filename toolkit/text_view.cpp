/*
 * Lays text out as visual rows of byte ranges and paints those from top_row on, with a selection
 * and a caret. The input handlers change only the view's state (cursor, anchor, top_row, focus,
 * dragging) and paint nothing; draw repaints the whole panel, draw_text_only just its inside. Both
 * get their rows from the same cache that maps clicks and page moves, so what is seen and what is
 * hit agree. Indexes are bytes, stepped a whole UTF-8 character at a time. As text can be assigned
 * directly, most entry points clamp the indexes before using them.
 */
#include "toolkit/text_view.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "toolkit/render_cache.h"
#include "toolkit/shapes.h"
#include "toolkit/text_draw.h"
#include "toolkit/utf8.h"

using Rows = std::vector<std::pair<int, int>>;

GtkTextView::GtkTextView(Display* display_, int screen_, Window window_, GC gc_,
                         SStyle_Manager* styles_, int x1_, int y1_, int x2_, int y2_)
    : display(display_), screen(screen_), window(window_), gc(gc_), styles(styles_), x1(x1_),
      y1(y1_), x2(x2_), y2(y2_) {
    // Copied once: the view keeps these colours until the fields are assigned again.
    bg_color = theme_or(&PvTheme::surface, {255, 255, 255});
    focus_color = theme_or(&PvTheme::accent, {60, 120, 200});
    cursor_color = theme_or(&PvTheme::fg, {20, 20, 20});
    selection_color = theme_or(&PvTheme::selection, {180, 205, 245});
    selection_text_color = selected_text_color();
}

namespace {

// start and len are bytes; a start beyond the end of text makes substr throw.
int width_of(XFontStruct* font, const std::string& text, int start, int len) {
    return xf::text_width_cached(font, text.substr(start, len));
}

// Longest row of whole characters that starts at p and fits avail; prefers
// ending after a space.
int wrap_take(XFontStruct* font, const std::string& text, int p, int end, int avail) {
    // All counts are bytes from p. For "ab cd ef" with room for seven characters, fit reaches 7
    // but after_space stops at 6, so the row is "ab cd " and "ef" starts the next one.
    int fit = 0, after_space = 0;
    const int first = std::min((int)xf::utf8_next(text, p), end) - p;
    for (int i = first; i > 0 && p + i <= end;) {
        if (width_of(font, text, p, i) > avail) break;
        fit = i;
        if (text[p + i - 1] == ' ') after_space = i;
        if (p + i >= end) break;
        i = (int)xf::utf8_next(text, p + i) - p;
    }
    // One whole character is taken even when it is wider than avail; a result of 0 would keep
    // build_lines looping on the same spot.
    return after_space ? after_space : std::max(fit, std::max(first, 1));
}

// Both ends of a row count as inside it. Where a line wraps, one index ends a row and starts the
// next, and the upper row wins: with rows (0,6) and (6,2), cursor 6 is on row 0.
int cursor_row(const Rows& rows, int cursor) {
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].first <= cursor && cursor <= rows[i].first + rows[i].second) return (int)i;
    return (int)rows.size() - 1;
}

int line_start(const std::string& text, int pos) {
    // Stops pos - 1 from turning into a huge search position at 0. Searching from pos - 1 also
    // means that a cursor standing on a '\n' belongs to the line which that '\n' ends.
    if (pos <= 0) return 0;
    size_t nl = text.rfind('\n', pos - 1);
    return nl == std::string::npos ? 0 : (int)nl + 1;
}

int line_end(const std::string& text, int pos) {
    size_t nl = text.find('\n', pos);
    return nl == std::string::npos ? (int)text.size() : (int)nl;
}

// Characters from..to of text; a column is counted in characters, not bytes.
int chars_between(const std::string& text, int from, int to) {
    return (int)xf::utf8_count(std::string_view(text).substr(from, to - from));
}

// The index `count` characters after from, but not past limit.
int chars_after(const std::string& text, int from, int count, int limit) {
    int p = from;
    for (; count > 0 && p < limit; --count) p = std::min((int)xf::utf8_next(text, p), limit);
    return p;
}

}  // namespace

int GtkTextView::pad_px() const {
    if (!rounded_active()) return pad;
    const xf::Design& d = xf::design_ref();
    // pad is the lower limit: with pad 6 and pad_scale 0.5, a unit of 20 gives 10, but a unit of 8
    // gives 4 and is raised to 6.
    return std::max(pad, (int)std::lround(std::min(std::max(d.unit, 0), 40) * d.pad_scale));
}

// Positive for any usual font and 16 without one, as visible_rows and index_at divide by it.
int GtkTextView::row_height() {
    const XFontStruct* font = widget_style(styles, style_name).font;
    return font ? font->ascent + font->descent + 4 : 16;
}

int GtkTextView::visible_rows() {
    // Only rows that fit in full count: 100 px high with a padding of 6 and 18 px rows gives 88 /
    // 18 = 4. A view too small for one row still reports 1, so paging always moves.
    return std::max((y2 - y1 - 2 * pad_px()) / row_height(), 1);
}

void GtkTextView::build_lines(Rows& lines) {
    lines.clear();
    XFontStruct* font = widget_style(styles, style_name).font;
    // rows() uses the same expression to tell whether its cache is still valid; change both
    // together.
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
                // Tried before wrap_take, which would cut even a remainder that fits after its
                // last space.
                if (width_of(font, text, p, end - p) <= avail) {
                    lines.emplace_back(p, end - p);
                    break;
                }
                const int take = wrap_take(font, text, p, end, avail);
                lines.emplace_back(p, take);
                p += take;
                // A single character wider than the row can use up the line; going on would add an
                // empty row.
                if (p >= end) break;
            }
        }
        // Tested after the row is added, so empty text still gives (0,0), and "a\n" gives (0,1)
        // and (2,0): the caret has a row to stand on after a final newline.
        if (end >= n) break;
        p = end + 1;
    }
    if (lines.empty()) lines.emplace_back(0, 0);
}

// The text may have been replaced without resetting the indexes.
static void clamp_indexes(GtkTextView& v) {
    v.cursor = std::clamp(v.cursor, 0, (int)v.text.size());
    v.anchor = std::clamp(v.anchor, 0, (int)v.text.size());
    v.top_row = std::max(v.top_row, 0);
}

const Rows& GtkTextView::rows() {
    const int avail = (x2 - x1) - 2 * pad_px() - 4;
    // The whole text is compared, so code that assigns text has nothing to invalidate. The
    // returned reference is to the cache itself, whose contents a later call may replace.
    if (avail != rows_avail || text != rows_text) {
        build_lines(rows_cache);
        rows_text = text;
        rows_avail = avail;
    }
    return rows_cache;
}

std::string GtkTextView::selected_text() const {
    // The method is const, so it clamps copies rather than the fields. The cursor may lie on
    // either side of the anchor.
    const int lo = std::clamp(std::min(cursor, anchor), 0, (int)text.size());
    const int hi = std::clamp(std::max(cursor, anchor), 0, (int)text.size());
    return text.substr(lo, hi - lo);
}

// The first row that could still be on top with the last row at the bottom.
static int last_top(GtkTextView& v) { return std::max((int)v.rows().size() - v.visible_rows(), 0); }

// Scrolls no further than needed: with 5 rows visible from row 0, a cursor on row 7 makes row 3
// the top, so that it shows as the last one.
void GtkTextView::ensure_cursor_visible() {
    clamp_indexes(*this);
    const int row = cursor_row(rows(), cursor), visible = visible_rows();
    if (row < top_row) top_row = row;
    if (row >= top_row + visible) top_row = row - visible + 1;
}

int GtkTextView::index_at(int x, int y) {
    const Rows& r = rows();
    int row = (y - y1 - pad_px()) / row_height() + top_row;
    // A point above or below the text is taken as being on the first or last row.
    row = std::max(std::min(row, (int)r.size() - 1), 0);
    XFontStruct* font = widget_style(styles, style_name).font;
    const int rel = x - (x1 + pad_px());
    const auto [start, len] = r[row];
    // Compares the pixel width of each longer prefix with rel. With 8 px characters, rel 13 is 5
    // from the first boundary and 3 from the second, so the index goes after the second character.
    // On a tie the left one stays.
    int best = 0, best_dist = std::abs(rel);
    for (int i = 0; i < len;) {
        i = std::min((int)xf::utf8_next(text, start + i), start + len) - start;  // whole characters only
        const int dist = std::abs(width_of(font, text, start, i) - rel);
        if (dist < best_dist) best = i, best_dist = dist;
    }
    return start + best;
}

bool GtkTextView::scroll_by_notches(int notches) {
    clamp_indexes(*this);
    const int before = top_row;
    // With a last top of 10, a notch down from 9 asks for 12 and gets 10; the next one changes
    // nothing and returns false.
    top_row = std::clamp(top_row + 3 * notches, 0, last_top(*this));
    return top_row != before;
}

bool GtkTextView::on_button_press(int x, int y, unsigned button, unsigned state) {
    if (!xf::rounded_hit(x1, y1, x2, y2, x, y)) return false;
    if (button == 4 || button == 5) {
        scroll_by_notches(button == 4 ? -1 : 1);
        return true;  // a notch at either end still belongs to the view
    }
    if (button != 1) return false;
    clamp_indexes(*this);
    has_focus = true;
    cursor = index_at(x, y);
    // A plain press drops the old selection; with Shift the anchor stays and the selection
    // stretches to the new cursor. Dragging then moves only the cursor.
    if (!(state & ShiftMask)) anchor = cursor;
    dragging = true;
    return true;
}

bool GtkTextView::on_motion(int x, int y) {
    if (!dragging) return false;
    const int before = cursor, top = top_row;
    // Past the top or the bottom edge the view follows the pointer a row at a time.
    if (y < y1 + pad_px() && top_row > 0) top_row--;
    if (y >= y2 - pad_px() && top_row < last_top(*this)) top_row++;
    // Comes after the scroll, because index_at counts rows from top_row.
    cursor = index_at(x, y);
    return cursor != before || top_row != top;
}

bool GtkTextView::on_button_release(unsigned button) {
    if (button != 1 || !dragging) return false;
    // Cursor and anchor are left alone, so the selection outlives the drag.
    dragging = false;
    return true;
}

// The index on the visual row `rows` away from the cursor's, at about the same column.
static int row_moved(GtkTextView& v, int by) {
    const Rows& r = v.rows();
    const int row = cursor_row(r, v.cursor);
    // The column is counted in characters of the visual row. If the target row is shorter, the
    // cursor lands at its end.
    const int col = chars_between(v.text, r[row].first, v.cursor);
    const int target = std::clamp(row + by, 0, (int)r.size() - 1);
    return chars_after(v.text, r[target].first, col, r[target].first + r[target].second);
}

bool GtkTextView::on_key(unsigned long keysym, const char*, unsigned state) {
    if (!has_focus) return false;
    clamp_indexes(*this);
    const int n = (int)text.size();
    const bool shift = state & ShiftMask, ctrl = state & ControlMask;
    // Returns before the shared tail, so selecting all does not scroll to the end of the text.
    if (ctrl && (keysym == XK_a || keysym == XK_A)) {
        anchor = 0;
        cursor = n;
        return true;
    }
    if (ctrl && (keysym == XK_c || keysym == XK_C)) {
        if (cursor != anchor && on_copy) on_copy(selected_text());
        return false;  // nothing on the view changes
    }
    switch (keysym) {
    case XK_Left:
        cursor = (int)xf::utf8_prev(text, cursor);
        break;
    case XK_Right:
        cursor = (int)xf::utf8_next(text, cursor);
        break;
    case XK_Home:
        cursor = ctrl ? 0 : line_start(text, cursor);
        break;
    case XK_End:
        cursor = ctrl ? n : line_end(text, cursor);
        break;
    case XK_Up: {
        // Up and Down move by whole lines of text, not by wrapped rows. In "ab\nwxyz" with the
        // cursor at 7, start is 3 and the column 4; the line above has only 2 characters, so the
        // limit start - 1 puts the cursor at 2, on its '\n'.
        const int start = line_start(text, cursor);
        if (start == 0) break;  // no line above; still bring the cursor into view
        const int prev = line_start(text, start - 1);
        cursor = chars_after(text, prev, chars_between(text, start, cursor), start - 1);
        break;
    }
    case XK_Down: {
        const int start = line_start(text, cursor), end = line_end(text, cursor);
        if (end >= n) break;
        const int next = end + 1;
        cursor = chars_after(text, next, chars_between(text, start, cursor), line_end(text, next));
        break;
    }
    case XK_Page_Up:
    case XK_Page_Down: {
        const int page = keysym == XK_Page_Up ? -visible_rows() : visible_rows();
        top_row = std::clamp(top_row + page, 0, last_top(*this));
        if (!shift) return true;  // the page turns; the caret stays where it was
        // Shift takes the caret a page along, so the selection grows by a page.
        cursor = row_moved(*this, page);
        ensure_cursor_visible();
        return true;
    }
    default:
        // Leaves before the anchor is touched, so an unhandled key does not drop the selection.
        return false;
    }
    // Without Shift the anchor follows, which ends a selection even if the cursor could not move,
    // as with Left at 0.
    if (!shift) anchor = cursor;
    ensure_cursor_visible();
    return true;
}

void GtkTextView::draw() {
    clamp_indexes(*this);
    const SStyle style = widget_style(styles, style_name);
    // The panel goes first because it covers the old contents.
    xf::draw_focus_panel(display, window, gc, screen, style, bg_color, focus_color, has_focus, x1, y1, x2, y2);
    draw_text(style);
    XFlush(display);
}

bool GtkTextView::draw_text_only() {
    if (!display || !window) return false;
    clamp_indexes(*this);
    const SStyle style = widget_style(styles, style_name);
    const int w = x2 - x1, h = y2 - y1, pad = pad_px();
    // With no inside left, the copied width or height would be zero or, as an unsigned value,
    // huge.
    if (w <= 2 * pad || h <= 2 * pad) return false;
    const bool card = rounded_active();
    if (!blank || blank_w != w || blank_h != h || blank_card != card || blank_bg.r != bg_color.r ||
        blank_bg.g != bg_color.g || blank_bg.b != bg_color.b) {
        if (blank) XFreePixmap(display, blank);
        XWindowAttributes a;
        if (!XGetWindowAttributes(display, window, &a)) return false;
        // XCopyArea needs both drawables to have the same depth, so the window's own is used.
        blank = XCreatePixmap(display, window, unsigned(w), unsigned(h), unsigned(a.depth));
        if (!blank) return false;
        // Drawn unfocused: the ring lies outside the part that is copied back.
        xf::draw_focus_panel(display, blank, gc, screen, style, bg_color, focus_color, false, 0, 0, w, h);
        blank_w = w;
        blank_h = h;
        blank_card = card;
        blank_bg = bg_color;
    }
    // The pixmap starts at the panel's corner, hence the shift by x1 and y1: with x1 10 and a
    // padding of 6, column 6 lands at 16. This wipes the old text, bands and caret but leaves the
    // focus ring alone.
    XCopyArea(display, blank, window, gc, pad, pad, unsigned(w - 2 * pad), unsigned(h - 2 * pad), x1 + pad, y1 + pad);
    draw_text(style);
    XFlush(display);
    return true;
}

// Paints in layers, each over the one before: selection bands, all text, the selected text again,
// the caret. Expects indexes already clamped, as both callers leave them.
void GtkTextView::draw_text(const SStyle& style) {
    const Rows& r = rows();
    XFontStruct* font = style.font;
    const int rh = row_height(), visible = visible_rows(), pad = pad_px();
    const int left = x1 + pad, top = y1 + pad;
    if (cursor != anchor) {
        // The selection's band on each row it covers, under the text.
        const int lo = std::min(cursor, anchor), hi = std::max(cursor, anchor);
        XSetForeground(display, gc,
                       xf::alloc_color_cached(display, screen, selection_color.r, selection_color.g,
                                              selection_color.b));
        for (int i = 0; i < visible && top_row + i < (int)r.size(); ++i) {
            const auto [start, len] = r[top_row + i];
            const int a = std::max(lo, start), b = std::min(hi, start + len);
            // A selected line end shows as a narrow band after the row's text.
            const int end = start + len;
            // In "ab\ncd" with 1..4 selected, row 0 ends at the '\n' at 2, which lies inside the
            // selection, so its band runs on past "b". An empty line has a == b and shows only
            // this narrow band. A row that ends by wrapping has no '\n' there and gets none.
            const bool newline = end < (int)text.size() && text[end] == '\n' && lo <= end && hi > end;
            if (a > b || (a == b && !newline)) continue;
            // Measured from the row's start, as for the redrawn text below, so that band and
            // letters begin at the same x.
            const int from = width_of(font, text, start, a - start);
            int to = width_of(font, text, start, b - start);
            if (newline) to += font ? std::max(font->max_bounds.width / 2, 3) : 3;
            XFillRectangle(display, window, gc, left + from, top + i * rh, std::max(to - from, 1), rh);
        }
    }
    if (font) {
        XSetFont(display, gc, font->fid);
        XSetForeground(display, gc, style.fg_pixel);
        for (int i = 0; i < visible && top_row + i < (int)r.size(); ++i) {
            const auto [start, len] = r[top_row + i];
            if (len > 0)
                xf::draw_text(display, window, gc, font, left, top + i * rh + font->ascent,
                              std::string_view(text).substr(start, len));
        }
        if (cursor != anchor) {
            // The selected part again, in the colour that reads on the selection.
            const int lo = std::min(cursor, anchor), hi = std::max(cursor, anchor);
            XSetForeground(display, gc,
                           xf::alloc_color_cached(display, screen, selection_text_color.r, selection_text_color.g,
                                                  selection_text_color.b));
            for (int i = 0; i < visible && top_row + i < (int)r.size(); ++i) {
                const auto [start, len] = r[top_row + i];
                const int a = std::max(lo, start), b = std::min(hi, start + len);
                // A selected line end has a band but no characters to draw again.
                if (a >= b) continue;
                xf::draw_text(display, window, gc, font, left + width_of(font, text, start, a - start),
                              top + i * rh + font->ascent, std::string_view(text).substr(a, b - a));
            }
        }
    }
    if (has_focus) {
        const int row = cursor_row(r, cursor), d = row - top_row;
        // The wheel and the page keys can leave the cursor outside the rows shown; it then has no
        // caret.
        if (d >= 0 && d < visible) {
            const int x = left + width_of(font, text, r[row].first, cursor - r[row].first);
            XSetForeground(display, gc,
                           xf::alloc_color_cached(display, screen, cursor_color.r,
                                                  cursor_color.g, cursor_color.b));
            XGCValues v;
            v.line_width = 0;  // whatever the last outline left in the shared GC
            // Only the field named in the mask is read, so the rest of v may stay unset.
            XChangeGC(display, gc, GCLineWidth, &v);
            // In an 18 px row the caret runs from 1 to 15, clear of the rows above and below.
            XDrawLine(display, window, gc, x, top + d * rh + 1, x, top + (d + 1) * rh - 3);
        }
    }
}
