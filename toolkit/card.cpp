/*
 * Renders cards with smooth edges, a gradient, a border and a shadow, and composes them onto a
 * drawable. draw_card builds a CardSpec from its arguments and the current design, takes the
 * matching pixels from a shared cache or rasterizes them, reads what is already in the drawable,
 * blends and puts the result back. If the drawable cannot be read, it puts a variant composed over
 * a fixed backdrop colour. Both variants run through the same per-pixel geometry and differ only
 * in the last shading step.
 */
#include "toolkit/card.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "toolkit/image_read.h"

namespace xf {

namespace {

constexpr size_t kCardCacheLimit = 1024;  // cleared wholesale beyond this

double clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// Keeps each component within a byte, as pack() would let a larger one spill into the next
// channel.
Srgb low_bits(Srgb c) { return {c.r & 255, c.g & 255, c.b & 255}; }

uint32_t pack(int r, int g, int b) { return (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b; }

int mix(int from, int to, double t) { return (int)std::lround(from + (to - from) * t); }

// Rounded-box signed distance; q are offsets from the straight part of the edge.
double rounded_distance(double qx, double qy, double r) {
    // The result is negative inside, 0 on the edge and positive outside. With r = 10, offsets (3,
    // 4) give 5 - 10 = -5, five pixels inside the arc; the min term counts only where both offsets
    // are negative.
    double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - r;
}

// What both variants need of one pixel.
struct CardPixel {
    // Set for pixels wholly inside the card and clear of the border; shadow stays 0 there because
    // nothing of it would show.
    bool interior = false;
    double shadow = 0;    // S
    double coverage = 0;  // cov
    int r = 0, g = 0, b = 0;  // card colour, border band applied
};

// Keeps a reference to the spec, so it must not outlive it. Image coordinates include the margin
// m, which is subtracted to get card coordinates.
struct CardRaster {
    const CardSpec& s;
    Srgb top, bottom, border_color;
    int m;

    explicit CardRaster(const CardSpec& shape)
        : s(shape), top(low_bits(shape.top)), bottom(low_bits(shape.bottom)),
          border_color(low_bits(shape.border_color)), m(card_margin(shape)) {}

    Srgb row_color(int row) const {
        double t = 0;
        // The first card row gets 0 and the last gets 1; margin rows are clamped to the end
        // colours. A card of height 1 keeps t at 0, which avoids dividing by zero.
        if (s.height > 1) t = clamp01((double)(row - m) / (s.height - 1));
        return {mix(top.r, bottom.r, t), mix(top.g, bottom.g, t), mix(top.b, bottom.b, t)};
    }

    CardPixel at(int col, int row, Srgb c) const {
        CardPixel p;
        const int px = col - m, py = row - m;
        // A shortcut past the square roots for columns between the corners and rows inside the
        // border. Width 100, radius 10 and border 1 admit columns 11 to 88.
        if (s.radius < px && px < s.width - s.radius - 1 && s.border < px &&
            px < s.width - s.border - 1 && s.border < py && py < s.height - s.border - 1) {
            p.interior = true;
            p.coverage = 1;
            p.r = c.r, p.g = c.g, p.b = c.b;
            return p;
        }
        const double hx = s.width / 2.0, hy = s.height / 2.0, r = s.radius;
        // The 0.5 samples the pixel's centre. Width 100 and radius 10 put column 95 at 45.5 - 40 =
        // 5.5 beyond the start of the corner arc.
        const double qx = std::fabs(px + 0.5 - hx) - (hx - r);
        if (s.shadow_alpha > 0) {
            double ds = rounded_distance(qx, std::fabs(py - s.shadow_offset + 0.5 - hy) - (hy - r), r);
            // The shadow fades over shadow_blur pixels centred on its edge: with a blur of 8, t is
            // 1 at ds = -4, 0.5 at 0 and 0 at 4. The cubic below smooths both ends, and the max
            // avoids dividing by zero.
            double t = clamp01(0.5 - ds / std::max(s.shadow_blur, 1));
            p.shadow = s.shadow_alpha * t * t * (3 - 2 * t);
        }
        const double d = rounded_distance(qx, std::fabs(py + 0.5 - hy) - (hy - r), r);
        // A ramp one pixel wide across the edge: d = -0.5 is fully covered, 0 is half covered and
        // 0.5 is empty.
        p.coverage = clamp01(0.5 - d);
        p.r = c.r, p.g = c.g, p.b = c.b;
        if (p.coverage > 0 && s.border > 0 && d > -s.border) {
            // The border colour fades in from the inner side of the band to the edge: with a
            // border of 2, d = -1 is an even mix.
            double u = clamp01((d + s.border) / s.border);
            p.r = mix(c.r, border_color.r, u);
            p.g = mix(c.g, border_color.g, u);
            p.b = mix(c.b, border_color.b, u);
        }
        return p;
    }
};

// Lays the card over a black shadow and divides by the joint alpha, since the pixels are stored
// unpremultiplied. Coverage 0.5 and shadow 0.4 give a = 0.7, and a component of 200 becomes 200 *
// 0.5 / 0.7, or 143. Returning early at a = 0 avoids a division by zero.
uint32_t straight_alpha(const CardPixel& p) {
    if (p.interior) return 0xff000000u | pack(p.r, p.g, p.b);
    const double a = p.coverage + p.shadow * (1 - p.coverage);
    if (a <= 0) return 0;
    const uint32_t alpha = (uint32_t)std::lround(255 * a) << 24;
    if (p.coverage == 0) return alpha;
    auto ch = [&](int c) { return (int)std::lround(c * p.coverage / a); };
    return alpha | pack(ch(p.r), ch(p.g), ch(p.b));
}

uint32_t over_backdrop(const CardPixel& p, Srgb backdrop) {
    if (p.interior) return pack(p.r, p.g, p.b);
    // The shadow darkens the backdrop first and the card is mixed over that: backdrop 200 with
    // shadow 0.25 gives 150, and half coverage by a component of 250 then gives 200.
    auto under = [&](int b) { return (int)std::lround(b - b * p.shadow); };
    const int ur = under(backdrop.r), ug = under(backdrop.g), ub = under(backdrop.b);
    if (p.coverage <= 0) return pack(ur, ug, ub);
    return pack(mix(ur, p.r, p.coverage), mix(ug, p.g, p.coverage), mix(ub, p.b, p.coverage));
}

template <class Shade>
std::vector<uint32_t> rasterize(const CardSpec& s, int& out_w, int& out_h, Shade shade) {
    out_w = out_h = 0;
    // An empty card yields no pixels and sizes of 0, not an image of bare margin.
    if (s.width <= 0 || s.height <= 0) return {};
    CardRaster raster(s);
    const int w = s.width + 2 * raster.m, h = s.height + 2 * raster.m;
    out_w = w;
    out_h = h;
    std::vector<uint32_t> img((size_t)w * h, 0);
    for (int row = 0; row < h; ++row) {
        const Srgb c = raster.row_color(row);
        for (int col = 0; col < w; ++col) img[(size_t)row * w + col] = shade(raster.at(col, row, c));
    }
    return img;
}

uint64_t fnv_mix(uint64_t h, uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        h ^= (v >> (8 * i)) & 0xff;
        h *= 1099511628211ull;
    }
    return h;
}

// Pixels are built as 0x00RRGGBB words, which needs a TrueColor visual with at least 24 bits.
bool visual_ok(Display* dpy) {
    const int scr = PVXDefaultScreen(dpy);
    Visual* v = PVXDefaultVisual(dpy, scr);
    return v && v->c_class == TrueColor && PVXDefaultDepth(dpy, scr) >= 24;
}

uint32_t read_pixel(XImage* img, int col, int row) {
    // The direct path takes blue, green and red from the low three bytes; other layouts go through
    // XGetPixel, with the same result.
    if (img->bits_per_pixel == 32 && img->byte_order == LSBFirst) {
        const unsigned char* p =
            (const unsigned char*)img->data + (size_t)row * img->bytes_per_line + (size_t)col * 4;
        return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16;
    }
    return (uint32_t)XGetPixel(img, col, row) & 0xffffff;
}

uint32_t blend(uint32_t card, uint32_t dst) {
    const uint32_t a = card >> 24;
    if (a == 255) return card & 0xffffff;
    if (a == 0) return dst;
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        uint32_t c = (card >> shift) & 255, d = (dst >> shift) & 255;
        // The weights add up to 255, so a channel cannot overflow: c = 200, a = 128 and d = 100
        // give 38300 / 255, cut to 150.
        out |= ((c * a + d * (255 - a)) / 255) << shift;
    }
    return out;
}

// Wraps 32-bit 0x00RRGGBB pixels in an image and puts it; false if no image.
bool put_pixels(Display* dpy, Drawable d, GC gc, std::vector<uint32_t>& px, int w, int h, int x,
                int y) {
    const int scr = PVXDefaultScreen(dpy);
    XImage* img = XCreateImage(dpy, PVXDefaultVisual(dpy, scr), PVXDefaultDepth(dpy, scr), ZPixmap,
                               0, (char*)px.data(), w, h, 32, 0);
    if (!img) return false;
    // The buffer holds 32-bit words in host order; any other layout would misread it.
    if (img->bits_per_pixel != 32) {
        // XDestroyImage frees the image's data, which here belongs to the caller's vector, so it
        // is detached first.
        img->data = nullptr;
        XDestroyImage(img);
        return false;
    }
    img->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    XPutImage(dpy, d, gc, img, 0, 0, x, y, w, h);
    img->data = nullptr;  // the vector owns the pixels
    XDestroyImage(img);
    return true;
}

}  // namespace

// Serves as the cache's key comparison. The backdrop counts too, although the cached pixels do not
// depend on it, so the same card over two backdrops takes two entries.
bool operator==(const CardSpec& a, const CardSpec& b) {
    auto same = [](Srgb x, Srgb y) { return x.r == y.r && x.g == y.g && x.b == y.b; };
    return a.width == b.width && a.height == b.height && a.radius == b.radius &&
           a.border == b.border && a.shadow_offset == b.shadow_offset &&
           a.shadow_blur == b.shadow_blur && a.shadow_alpha == b.shadow_alpha &&
           same(a.top, b.top) && same(a.bottom, b.bottom) &&
           same(a.border_color, b.border_color) && same(a.backdrop, b.backdrop);
}

size_t CardKeyHash::operator()(const CardKey& k) const {
    uint64_t h = 14695981039346656037ull;
    for (int v : {k.width, k.height, k.radius, k.border, k.shadow_offset, k.shadow_blur})
        h = fnv_mix(h, (uint64_t)(int64_t)v);
    double a = k.shadow_alpha == 0 ? 0.0 : k.shadow_alpha;  // -0.0 equals 0.0
    uint64_t bits;
    memcpy(&bits, &a, sizeof bits);
    h = fnv_mix(h, bits);
    for (Srgb c : {k.top, k.bottom, k.border_color, k.backdrop})
        h = fnv_mix(h, (uint64_t)(uint32_t)c.r << 40 ^ (uint64_t)(uint32_t)c.g << 20 ^ (uint32_t)c.b);
    return (size_t)h;
}

std::unordered_map<CardKey, CachedCard, CardKeyHash>& card_cache() {
    static std::unordered_map<CardKey, CachedCard, CardKeyHash> c;
    return c;
}

int card_margin(const CardSpec& s) {
    // With an offset of 4 and a blur of 12 the margin is 18 on every side; the absolute value
    // covers shadows that go upwards. Without a shadow, 2 pixels remain for the soft edge.
    return s.shadow_alpha > 0 ? std::abs(s.shadow_offset) + s.shadow_blur + 2 : 2;
}

std::vector<uint32_t> render_card_rgba(const CardSpec& s, int& out_w, int& out_h) {
    return rasterize(s, out_w, out_h, straight_alpha);
}

std::vector<uint32_t> render_card(const CardSpec& s, int& out_w, int& out_h) {
    const Srgb backdrop = low_bits(s.backdrop);
    return rasterize(s, out_w, out_h, [&](const CardPixel& p) { return over_backdrop(p, backdrop); });
}

bool draw_card(Display* dpy, Drawable d, GC gc, int x1, int y1, int x2, int y2, int radius,
               Srgb top, Srgb bottom, Srgb border_color, double shadow_factor,
               const Srgb* backdrop) {
    const int w = x2 - x1, h = y2 - y1;
    if (w <= 2 || h <= 2) return false;
    if (!visual_ok(dpy)) return false;
    const Design& t = design_ref();
    CardSpec shape;
    shape.width = w;
    shape.height = h;
    // A radius over half the shorter side would make the corners overlap: a 100 by 30 card asked
    // for 20 gets 15.
    shape.radius = std::min(radius, std::min(w, h) / 2);
    shape.border = t.card_border;
    shape.shadow_offset = t.shadow_offset;
    shape.shadow_blur = t.shadow_blur;
    shape.shadow_alpha = shadow_factor * t.shadow_alpha;
    shape.top = top;
    shape.bottom = bottom;
    shape.border_color = border_color;
    shape.backdrop = backdrop ? *backdrop : t.backdrop;

    auto& cache = card_cache();
    auto it = cache.find(shape);
    if (it == cache.end()) {
        CachedCard card;
        card.pixels = render_card_rgba(shape, card.width, card.height);
        card.margin = card_margin(shape);
        // Checked before the insertion, so the map can reach 1025 entries. Clearing must come
        // before emplace, or the new entry would go as well.
        if (cache.size() > kCardCacheLimit) cache.clear();
        it = cache.emplace(shape, std::move(card)).first;
    }
    const CachedCard& card = it->second;

    // Most cards lie inside the drawable: read the whole image at once, and ask the
    // drawable's size (a round trip on X) only when that read fails.
    const int ox = x1 - card.margin, oy = y1 - card.margin;
    int left = ox, top_y = oy, rw = card.width, rh = card.height;
    XImage* dst = ox >= 0 && oy >= 0 ? get_image_inside(dpy, d, ox, oy, unsigned(rw), unsigned(rh)) : nullptr;
    if (!dst) {
        Window root;
        int gx, gy;
        unsigned gw, gh, gb, gdepth;
        if (!XGetGeometry(dpy, d, &root, &gx, &gy, &gw, &gh, &gb, &gdepth)) return false;
        left = std::max(ox, 0);
        top_y = std::max(oy, 0);
        const int right = std::min(ox + card.width, (int)gw);
        const int bottom_y = std::min(oy + card.height, (int)gh);
        // A card wholly outside the drawable counts as drawn, so the caller does not fall back to
        // the flat look.
        if (left >= right || top_y >= bottom_y) return true;
        rw = right - left;
        rh = bottom_y - top_y;
        dst = get_image_checked(dpy, d, left, top_y, unsigned(rw), unsigned(rh));
    }
    // Without the old pixels there is nothing to blend with, so the margin and corners show the
    // backdrop colour instead.
    if (!dst) {
        int ow, oh;
        std::vector<uint32_t> opaque = render_card(shape, ow, oh);
        return put_pixels(dpy, d, gc, opaque, ow, oh, ox, oy);
    }
    std::vector<uint32_t> out((size_t)rw * rh);
    for (int row = 0; row < rh; ++row) {
        // Skips the part of the card that was clipped away: with ox = -5 and left = 0, each row
        // starts at the card's column 5.
        const uint32_t* src = &card.pixels[(size_t)(row + top_y - oy) * card.width + (left - ox)];
        for (int col = 0; col < rw; ++col) {
            const uint32_t p = src[col];
            const uint32_t a = p >> 24;
            out[(size_t)row * rw + col] = a == 255 ? (p & 0xffffff) : blend(p, read_pixel(dst, col, row));
        }
    }
    XDestroyImage(dst);
    return put_pixels(dpy, d, gc, out, rw, rh, left, top_y);
}

}  // namespace xf
