#pragma once
// Pre-rendered cards: anti-aliased rounded rectangle, gradient, border, shadow.
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "toolkit/look.h"
#include "xwin32/xlib.h"

namespace xf {

struct CardSpec {
    int width = 0;  // card size without the shadow margin
    int height = 0;
    int radius = 0;
    int border = 0;  // border band inside the edge
    int shadow_offset = 0;
    int shadow_blur = 0;
    double shadow_alpha = 0;  // 0 or less: no shadow
    Srgb top;
    Srgb bottom;
    Srgb border_color;
    Srgb backdrop;  // what the opaque variant is composed over
};

using CardKey = CardSpec;

bool operator==(const CardSpec& a, const CardSpec& b);

struct CardKeyHash {
    size_t operator()(const CardKey& k) const;
};

struct CachedCard {
    std::vector<uint32_t> pixels;  // ARGB, straight alpha, row-major
    int width = 0;
    int height = 0;
    int margin = 0;  // pixels the image extends beyond the card on every side
};

std::unordered_map<CardKey, CachedCard, CardKeyHash>& card_cache();

int card_margin(const CardSpec& s);
std::vector<uint32_t> render_card_rgba(const CardSpec& s, int& out_w, int& out_h);
// Opaque: composed over s.backdrop, alpha byte 0.
std::vector<uint32_t> render_card(const CardSpec& s, int& out_w, int& out_h);

// False: nothing drawn, the caller falls back to the flat look.
bool draw_card(Display* dpy, Drawable d, GC gc, int x1, int y1, int x2, int y2, int radius,
               Srgb top, Srgb bottom, Srgb border_color, double shadow_factor,
               const Srgb* backdrop);

}  // namespace xf
