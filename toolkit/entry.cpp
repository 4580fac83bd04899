/*
 * Edits and draws a one-line text field. The state is the text, two byte indexes into it (cursor
 * and anchor, equal when nothing is selected) and a pixel scroll; presses and drags turn pixels
 * into indexes, keys change text and indexes, and draw turns them back into pixels. The entry
 * points that use the indexes clamp them first, and edits end with ensure_cursor_visible so the
 * scroll follows the caret. Pastes complete later, from the clipboard's event handling, through
 * callbacks that hold this, so an entry must outlive the paste it asked for.
 */
#include "toolkit/entry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "toolkit/clipboard.h"
#include "toolkit/render_cache.h"
#include "toolkit/shapes.h"
#include "toolkit/text_draw.h"
#include "toolkit/utf8.h"

// The globals are copied at the time of the call, so display, window, GC and styles must be set up
// before. The entry is allocated with new and no pointer to it is kept here: it belongs to the
// caller.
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

// Measures the first i bytes, so i should lie on a character boundary. Zero or less gives 0, and
// an index past the end gives the full width.
int prefix_width(XFontStruct* font, const std::string& text, int i) {
    if (i <= 0) return 0;
    return xf::text_width_cached(font, text.substr(0, std::min<size_t>(i, text.size())));
}

}  // namespace

// Indexes may be stale when text was assigned directly: they are clamped and
// moved back to the first byte of the character they fall in.
static void clamp_indexes(GtkEntry& e) {
    const int n = (int)e.text.size();
    auto on_boundary = [&](int i) {
        i = std::clamp(i, 0, n);
        // Steps back while i is on a continuation byte and the UTF-8 helpers do not place a
        // boundary there themselves. In a two-byte "é", index 1 moves to 0.
        while (i > 0 && i < n && ((unsigned char)e.text[i] & 0xc0) == 0x80 &&
               (int)xf::utf8_next(e.text, xf::utf8_prev(e.text, i)) != i)
            --i;
        return i;
    };
    e.cursor = on_boundary(e.cursor);
    e.anchor = on_boundary(e.anchor);
    e.scroll = std::max(e.scroll, 0);
}

// Width of the character at byte i (whole characters; the fonts do not kern).
static int char_width(XFontStruct* font, const std::string& text, size_t i) {
    return xf::text_width_cached(font, text.substr(i, xf::utf8_next(text, i) - i));
}

// Widths are summed character by character, so a long pasted text costs one pass.
static int nearest_boundary(GtkEntry& e, int x) {
    XFontStruct* font = widget_style(e.styles, e.style_name).font;
    // Window x becomes a distance from the start of the text, the same origin draw uses with the
    // scroll undone.
    const int rel = x - (e.x1 + e.entry_pad()) + e.scroll;
    int best = 0, best_dist = std::abs(rel), at = 0;
    for (size_t i = 0; i < e.text.size();) {
        at += char_width(font, e.text, i);
        i = xf::utf8_next(e.text, i);
        const int dist = std::abs(at - rel);
        // With characters 10 pixels wide, rel 14 gives distances 14, 4 and 6, so the boundary
        // after the first character wins. The strict comparison leaves a tie, such as rel 15, at
        // the left boundary.
        if (dist < best_dist) best = (int)i, best_dist = dist;
        if (at > rel) break;  // further boundaries are only further away
    }
    return best;
}

// Needs clamped indexes, since erase counts on lo being inside the text. The scroll is not
// adjusted; callers do that afterwards.
static void delete_selection(GtkEntry& e) {
    const int lo = std::min(e.cursor, e.anchor), hi = std::max(e.cursor, e.anchor);
    e.text.erase(lo, hi - lo);
    e.cursor = e.anchor = lo;
}

// The selected text is offered as PRIMARY, as X programs do, so a middle click
// elsewhere pastes it.
static void offer_primary(GtkEntry& e, Time time) {
    // With nothing selected, PRIMARY stays with its present owner.
    if (e.anchor != e.cursor) xf::clipboard_set(e.display, e.window, e.selected_text(), xf::Selection::primary, time);
}

void GtkEntry::set_text(std::string s) {
    text = std::move(s);
    cursor = anchor = (int)text.size();
    // Starting from 0, the call below scrolls just far enough to show the caret at the end of the
    // text.
    scroll = 0;
    ensure_cursor_visible();
}

// Being const, it cannot repair the indexes as clamp_indexes does, so it limits copies of them to
// the text.
std::string GtkEntry::selected_text() const {
    const int n = (int)text.size();
    const int lo = std::clamp(std::min(cursor, anchor), 0, n), hi = std::clamp(std::max(cursor, anchor), 0, n);
    return text.substr(lo, hi - lo);
}

// Typing and both kinds of paste end up here. The indexes are clamped first because a paste may
// arrive after the text has changed, and the input is cleaned before the selection is touched.
void GtkEntry::insert_text(const std::string& utf8) {
    clamp_indexes(*this);
    const std::string clean = xf::utf8_one_line(utf8);
    if (clean.empty()) return;  // pasting nothing leaves the selection
    if (anchor != cursor) delete_selection(*this);
    text.insert(cursor, clean);
    cursor += (int)clean.size();
    anchor = cursor;
    ensure_cursor_visible();
}

int GtkEntry::char_x(int i) { return prefix_width(widget_style(styles, style_name).font, text, i); }

// Hit testing, scrolling and drawing all take the padding from here, so a click lands on the
// character that is seen. In the rounded look a unit of 10 with a pad_scale of 1.2 gives 12; the
// unit is held between 0 and 40.
int GtkEntry::entry_pad() const {
    if (!rounded_active()) return 8;
    const xf::Design& d = xf::design_ref();
    return (int)std::lround(std::min(std::max(d.unit, 0), 40) * d.pad_scale);
}

// Moves the scroll by the least that shows the caret. A box from 145 to 740 with padding 8 shows
// 579 pixels: a caret at 700 sets the scroll to 121, and a caret moved back to 100 sets it to 100.
// The left edge is tested last, so it wins when the box is too narrow for both.
void GtkEntry::ensure_cursor_visible() {
    clamp_indexes(*this);
    const int visible = (x2 - x1) - 2 * entry_pad();
    const int cx = char_x(cursor);
    if (cx - scroll > visible) scroll = cx - visible;
    if (cx < scroll) scroll = cx;
    scroll = std::max(scroll, 0);
}

// Returns false for other buttons and for presses outside the rounded shape, leaving the entry
// unchanged.
bool GtkEntry::on_button_press(int x, int y, unsigned button, Time time) {
    if ((button != 1 && button != 2) || !xf::rounded_hit(x1, y1, x2, y2, x, y)) return false;
    clamp_indexes(*this);
    has_focus = true;
    cursor = anchor = nearest_boundary(*this, x);
    ensure_cursor_visible();
    if (button == 2) {
        // The text lands where the click was, wherever the caret is by then.
        const int at = cursor;
        xf::clipboard_request(display, window, xf::Selection::primary,
                              [this, at](const std::string& s) {
                                  // Checked before the caret is moved, so an empty answer leaves
                                  // the caret and any selection made since the press as they are.
                                  if (xf::utf8_one_line(s).empty()) return;
                                  cursor = anchor = at;
                                  insert_text(s);
                              },
                              time);
        return true;
    }
    dragging = true;
    return true;
}

// The anchor stays where the press put it and only the cursor follows the pointer. y is ignored,
// so a drag that strays above or below the box goes on selecting.
bool GtkEntry::on_motion(int x, int) {
    if (!dragging) return false;
    clamp_indexes(*this);
    cursor = nearest_boundary(*this, x);
    ensure_cursor_visible();
    // No event time is passed to this method, hence CurrentTime.
    offer_primary(*this, CurrentTime);
    return true;
}

// True means the key was used up; false leaves it to the caller. Ctrl combinations not handled in
// the first switch go on to the second, so Ctrl+Left moves just as Left does.
bool GtkEntry::on_key(unsigned long keysym, const char* input, unsigned state, Time time) {
    if (!has_focus) return false;
    clamp_indexes(*this);
    const int n = (int)text.size();
    const bool selection = anchor != cursor;
    const bool shift = state & ShiftMask;
    if (state & ControlMask) {
        switch (keysym) {
        case XK_a:
        case XK_A:
            anchor = 0;
            cursor = n;
            offer_primary(*this, time);
            ensure_cursor_visible();
            return true;
        case XK_c:
        case XK_C:
        case XK_x:
        case XK_X:
            // Without a selection the key still counts as handled, and the clipboard keeps what it
            // had.
            if (!selection) return true;
            // A cut whose copy failed keeps the text: nothing is lost.
            if (xf::clipboard_set(display, window, selected_text(), xf::Selection::clipboard, time) &&
                (keysym == XK_x || keysym == XK_X)) {
                delete_selection(*this);
                ensure_cursor_visible();
            }
            return true;
        case XK_v:
        case XK_V:
            // The text goes in at the caret's position when the answer arrives, unlike the middle
            // button, which remembers where it was pressed.
            xf::clipboard_request(display, window, xf::Selection::clipboard,
                                  [this](const std::string& s) { insert_text(s); }, time);
            return true;
        default:
            break;
        }
    }
    switch (keysym) {
    case XK_Return:
    case XK_KP_Enter:
        if (on_activate) on_activate();
        return true;
    case XK_Left:
        // A plain arrow first collapses the selection to its near end. With anchor 1 and cursor 4,
        // Left gives 1 and Right gives 4, while Shift+Left moves the cursor to 3 and keeps the
        // anchor.
        if (selection && !shift) cursor = std::min(cursor, anchor);
        else cursor = (int)xf::utf8_prev(text, cursor);
        break;
    case XK_Right:
        if (selection && !shift) cursor = std::max(cursor, anchor);
        else cursor = (int)xf::utf8_next(text, cursor);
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
            const int from = (int)xf::utf8_prev(text, cursor);
            text.erase(from, cursor - from);
            cursor = from;
        }
        // The cursor has moved, and an anchor left behind would turn into a selection. Returning
        // here also skips the Shift handling below, which would leave the anchor alone.
        anchor = cursor;
        ensure_cursor_visible();
        return true;
    case XK_Delete:
        if (selection) delete_selection(*this);
        else if (cursor < n) text.erase(cursor, xf::utf8_next(text, cursor) - cursor);
        anchor = cursor;
        ensure_cursor_visible();
        return true;
    default: {
        // Typed text, one character or what an input method composed.
        const std::string typed = xf::utf8_one_line(input ? input : "");
        // Keys that produce no text, and text typed with Ctrl or Alt held, are left to the caller.
        if (typed.empty() || (state & (ControlMask | Mod1Mask))) return false;
        insert_text(typed);
        return true;
    }
    }
    // The movement keys: with Shift the selection's far end stays.
    if (!shift) anchor = cursor;
    ensure_cursor_visible();
    if (shift) offer_primary(*this, time);
    return true;
}

// Paints back to front: panel, selection, text, caret. A later layer covers the earlier ones, so
// the order matters.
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
        // Clipped to the inside: a long selection is wider than a request can say.
        const int left = std::max(origin + from - scroll, x1 + 3), right = std::min(origin + to - scroll, x2 - 3);
        // Width and height are unsigned in Xlib, where a negative value would become a huge one;
        // hence the test and the lower bound of 0.
        if (right > left) XFillRectangle(display, window, gc, left, y1 + 4, right - left, std::max(height - 8, 0));
    }
    if (font) {
        // Centres the font's height in the box: with height 32, ascent 12 and descent 4 the
        // baseline is y1 + 20, which leaves 8 pixels above and below.
        const int baseline = y1 + (height + font->ascent - font->descent) / 2;
        XSetFont(display, gc, font->fid);
        if (!text.empty()) {
            const int lo = std::min(cursor, anchor), hi = std::max(cursor, anchor);
            const Srgb sel = selected_text_color();
            const unsigned long sel_pixel = xf::alloc_color_cached(display, screen, sel.r, sel.g, sel.b);
            int x = origin - scroll;
            // x starts left of the origin when scrolled, and characters there are measured but not
            // drawn. The loop stops at the right padding, so the hidden rest of a long text costs
            // nothing.
            for (size_t i = 0; i < text.size() && x < x2 - entry_pad();) {
                const size_t next = xf::utf8_next(text, i);
                const int w = char_width(font, text, i);
                XSetForeground(display, gc, lo <= (int)i && (int)i < hi ? sel_pixel : style.fg_pixel);
                // Whole characters inside the padding only: none is drawn over the rounded edge.
                if (origin <= x && x + w <= x2 - entry_pad())
                    xf::draw_text(display, window, gc, font, x, baseline, std::string_view(text).substr(i, next - i));
                x += w;
                i = next;
            }
        } else if (!placeholder.empty()) {
            XSetForeground(display, gc,
                           xf::alloc_color_cached(display, screen, placeholder_color.r,
                                                  placeholder_color.g, placeholder_color.b));
            xf::draw_text(display, window, gc, font, origin, baseline, placeholder);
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
