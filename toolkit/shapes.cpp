/*
 * Draws backgrounds and outlines, as cards when the rounded look is on and the style carries RGB
 * values, otherwise with plain Xlib fills, lines and arcs. A fill leaves its rectangle in a
 * process-wide marker, which the next outline reads and clears so as not to paint over a card's
 * own border. Callers therefore fill first and then outline with the same coordinates. The hit
 * test works out its corner radius separately, from the design settings.
 */
#include "toolkit/shapes.h"

#include <algorithm>
#include <cmath>

#include "toolkit/card.h"
#include "toolkit/render_cache.h"
#include "toolkit/look.h"

namespace xf {

namespace {

constexpr int kDeg90 = 90 * 64;  // Xlib arc angles are in 64ths of a degree

// The larger of the design unit and the font height, capped at 40: unit 16 with a 20-pixel font
// gives 20.
int font_base(const SStyle& style) {
    return std::min(std::max(design_ref().unit, font_height(style.font)), 40);
}

bool card_look(const SStyle& style) { return rounded_active() && style.has_rgb; }

// Corner arcs of size 2r, in the order and with the start angles both the
// fill and the outline use.
template <class Arc>
void corner_arcs(int x1, int y1, int x2, int y2, int r, Arc arc) {
    // Each arc sweeps 90 degrees counterclockwise from its start, and 0 is at three o'clock, so
    // the top left corner starts at 90.
    arc(x1, y1, kDeg90);
    arc(x2 - 2 * r, y1, 0);
    arc(x2 - 2 * r, y2 - 2 * r, 3 * kDeg90);
    arc(x1, y2 - 2 * r, 2 * kDeg90);
}

void set_marker(bool active, int x1, int y1, int x2, int y2, int radius = 0) {
    RoundedFill& m = rounded_fill_rect();
    m.active = active ? 1 : 0;
    m.radius = radius;
    m.x1 = x1, m.y1 = y1, m.x2 = x2, m.y2 = y2;
}

}  // namespace

RoundedFill& rounded_fill_rect() {
    static RoundedFill m;
    return m;
}

// Moves each channel towards 255 by the tint share: at 0.07, 100 becomes 110.85, rounded to 111.
Srgb tint_of(Srgb c) {
    const double t = design_ref().tint;
    auto ch = [&](int v) { return (int)std::lround(v + (255 - v) * t); };
    return {ch(c.r), ch(c.g), ch(c.b)};
}

// Moves each channel towards 0: at 0.05, 100 becomes 95.
Srgb shade_of(Srgb c) {
    const double s = design_ref().shade;
    auto ch = [&](int v) { return (int)std::lround(v - v * s); };
    return {ch(c.r), ch(c.g), ch(c.b)};
}

void fill_rounded_rect(Display* dpy, Drawable d, GC gc, const SStyle& style, int x1, int y1,
                       int x2, int y2) {
    const int w = x2 - x1, h = y2 - y1, mn = std::min(w, h);
    if (card_look(style)) {
        const Design& t = design_ref();
        const double factor = (h > 89 || w > 299) ? t.radius_large : t.radius_small;
        int radius = (int)std::lround(font_base(style) * factor);
        // Half the shorter side is the limit, so opposite corners cannot overlap; the outer max
        // covers an empty or inverted rectangle.
        radius = std::max(std::min(radius, mn / 2), 0);
        if (draw_card(dpy, d, gc, x1, y1, x2, y2, radius, tint_of(style.bg), shade_of(style.bg),
                      style.border, 0.5, nullptr)) {
            set_marker(true, x1, y1, x2, y2, radius);
            return;
        }
    }
    // Reached for the flat look and also when draw_card returns false. The marker must go inactive
    // here, or the next outline could take an older card for this fill.
    set_marker(false, x1, y1, x2, y2);
    XSetForeground(dpy, gc, style.bg_pixel);
    const int r = style.radius;
    // Two crossing rectangles leave only the corners for the arcs. A radius of half the shorter
    // side or more gets square corners instead.
    if (r > 0 && 2 * r < mn) {
        XFillRectangle(dpy, d, gc, x1 + r, y1, w - 2 * r, h);
        XFillRectangle(dpy, d, gc, x1, y1 + r, w, h - 2 * r);
        corner_arcs(x1, y1, x2, y2, r, [&](int ax, int ay, int start) {
            XFillArc(dpy, d, gc, ax, ay, 2 * r, 2 * r, start, kDeg90);
        });
    } else if (w > 0 && h > 0) {
        XFillRectangle(dpy, d, gc, x1, y1, w, h);
    }
}

void draw_rounded_outline(Display* dpy, Drawable d, GC gc, const SStyle& style, int x1, int y1,
                          int x2, int y2) {
    RoundedFill& m = rounded_fill_rect();
    if (m.active && m.x1 == x1 && m.y1 == y1 && m.x2 == x2 && m.y2 == y2) {
        // The marker serves one outline only; a second one over the same rectangle is painted in
        // full.
        m.active = 0;
        if (style.line_width == 0 || style.line_width == 1) return;  // the card's border is the outline
    }
    // An outline elsewhere also ends the marker, so a fill and its outline must not have another
    // outline between them.
    m.active = 0;
    XSetForeground(dpy, gc, style.border_pixel);
    XGCValues v;
    v.line_width = style.line_width;
    XChangeGC(dpy, gc, GCLineWidth, &v);
    const int r = style.radius;
    if (r > 0) {
        XDrawLine(dpy, d, gc, x1 + r, y1, x2 - r, y1);
        XDrawLine(dpy, d, gc, x2, y1 + r, x2, y2 - r);
        XDrawLine(dpy, d, gc, x1, y1 + r, x1, y2 - r);
        XDrawLine(dpy, d, gc, x1 + r, y2, x2 - r, y2);
        corner_arcs(x1, y1, x2, y2, r, [&](int ax, int ay, int start) {
            XDrawArc(dpy, d, gc, ax, ay, 2 * r, 2 * r, start, kDeg90);
        });
    } else if (x2 >= x1 && y2 >= y1) {
        XDrawRectangle(dpy, d, gc, x1, y1, x2 - x1, y2 - y1);
    }
}

void draw_polished_control(Display* dpy, Drawable d, GC gc, const SStyle& style, int x1, int y1,
                           int x2, int y2) {
    if (card_look(style)) {
        const int r0 = (int)std::lround(font_base(style) * design_ref().radius_small);
        const int half = std::min(x2 - x1, y2 - y1) / 2;
        // A control 20 pixels high with r0 of 12 gets radius 10.
        const int radius = half >= r0 ? r0 : std::max(half, 0);
        // The card brings its own border, so no outline follows and the marker stays untouched.
        if (draw_card(dpy, d, gc, x1, y1, x2, y2, radius, tint_of(style.bg), shade_of(style.bg),
                      style.border, 1.0, nullptr))
            return;
    }
    fill_rounded_rect(dpy, d, gc, style, x1, y1, x2, y2);
    draw_rounded_outline(dpy, d, gc, style, x1, y1, x2, y2);
}

// With unit 16 and the default factors, a 100 by 30 control gets 16 * 0.5 = 8, below its limit of
// 15.
int hit_radius(int width, int height) {
    const Design& t = design_ref();
    const int base = std::min(std::max(t.unit, 0), 40);
    const double factor = (height > 89 || width > 299) ? t.radius_large : t.radius_small;
    const int r = std::min((int)std::lround(base * factor), std::min(width, height) / 2);
    return std::max(r, 0);
}

bool rounded_hit(int x1, int y1, int x2, int y2, int x, int y) {
    if (x < x1 || x > x2 || y < y1 || y > y2) return false;
    const int r = hit_radius(x2 - x1, y2 - y1);
    if (!rounded_active() || r == 0) return true;
    // The nearest point of the rectangle shrunk by r; hit_radius keeps r within half of each side,
    // so clamp's bounds stay in order. For a corner at (0, 0) and r 8, point (3, 3) gives 25 + 25
    // = 50, within 64, and hits; (0, 0) gives 128 and misses.
    const long nx = std::clamp(x, x1 + r, x2 - r), ny = std::clamp(y, y1 + r, y2 - r);
    const long dx = x - nx, dy = y - ny;
    return dx * dx + dy * dy <= (long)r * r;
}

void draw_focus_panel(Display* dpy, Drawable d, GC gc, int screen, const SStyle& style, Srgb bg_color,
                      Srgb focus_color, bool has_focus, int x1, int y1, int x2, int y2) {
    SStyle panel = style;
    // Pixel and RGB must be changed together: the flat fill uses bg_pixel, the card uses bg.
    panel.bg_pixel = alloc_color_cached(dpy, screen, bg_color.r, bg_color.g, bg_color.b);
    panel.bg = bg_color;
    panel.has_rgb = true;
    fill_rounded_rect(dpy, d, gc, panel, x1, y1, x2, y2);
    const RoundedFill card = rounded_fill_rect();
    if (!has_focus) {
        draw_rounded_outline(dpy, d, gc, style, x1, y1, x2, y2);
        return;
    }
    SStyle ring = style;
    ring.border_pixel = alloc_color_cached(dpy, screen, focus_color.r, focus_color.g, focus_color.b);
    ring.border = focus_color;
    ring.has_rgb = true;
    // Width 2 also gets the ring painted over a card, where an outline of width 0 or 1 is skipped.
    ring.line_width = 2;
    // On a card the ring follows the card's corners, not the flat look's.
    if (card.active) ring.radius = card.radius;
    draw_rounded_outline(dpy, d, gc, ring, x1, y1, x2, y2);
}

}  // namespace xf
