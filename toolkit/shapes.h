#pragma once
// Backgrounds and outlines of controls and panels, flat or as cards.
#include "toolkit/style.h"
#include "xwin32/xlib.h"

namespace xf {

// The most recent fill_rounded_rect; active when it drew a card.
struct RoundedFill {
    int active = 0;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int radius = 0;  // the card's corner radius
};

RoundedFill& rounded_fill_rect();

Srgb tint_of(Srgb c);
Srgb shade_of(Srgb c);

void fill_rounded_rect(Display* dpy, Drawable d, GC gc, const SStyle& style, int x1, int y1,
                       int x2, int y2);
void draw_rounded_outline(Display* dpy, Drawable d, GC gc, const SStyle& style, int x1, int y1,
                          int x2, int y2);
void draw_polished_control(Display* dpy, Drawable d, GC gc, const SStyle& style, int x1, int y1,
                           int x2, int y2);

// The entry's and the view's panel: own background, and a 2-pixel ring in
// focus_color while focused, else the style's outline.
void draw_focus_panel(Display* dpy, Drawable d, GC gc, int screen, const SStyle& style, Srgb bg_color,
                      Srgb focus_color, bool has_focus, int x1, int y1, int x2, int y2);

// Corner radius the widgets' hit test cuts (from the tokens, not the font).
int hit_radius(int width, int height);
// Closed rectangle, with rounded corners cut while the card look is active.
bool rounded_hit(int x1, int y1, int x2, int y2, int x, int y);

}  // namespace xf
