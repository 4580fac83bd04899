/*
 * Remembers fonts, text widths and allocated colours for the life of the process, so a repeated
 * request is answered from a map. Each lookup tries its map first, does the real work on a miss
 * and stores the result. When no_cache() is true the maps are neither read nor filled.
 */
#include "toolkit/render_cache.h"

#include <map>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "toolkit/look.h"
#include "toolkit/text_draw.h"

namespace xf {

namespace {

using FontCache = std::map<std::pair<Display*, std::string>, XFontStruct*>;
using WidthCache = std::unordered_map<std::string, int>;
using ColorCache = std::map<std::tuple<Display*, int, int>, unsigned long>;

constexpr size_t kWidthCacheLimit = 8192;  // cleared wholesale beyond this

FontCache& font_cache() {
    static FontCache c;
    return c;
}

WidthCache& width_cache() {
    static WidthCache c;
    return c;
}

ColorCache& color_cache() {
    static ColorCache c;
    return c;
}

}  // namespace

// Later calls get the same pointer back, so a caller must not free a cached font.
XFontStruct* load_font_cached(Display* dpy, const std::string& name) {
    if (name.empty()) return nullptr;
    const bool cached = !no_cache();
    if (cached) {
        auto it = font_cache().find({dpy, name});
        if (it != font_cache().end()) return it->second;
    }
    XFontStruct* font = XLoadQueryFont(dpy, name.c_str());
    // A failed load is not remembered, so the next call asks the server again.
    if (!font) return nullptr;
    text_font_loaded(dpy, font);
    if (cached) font_cache()[{dpy, name}] = font;
    return font;
}

int text_width_cached(XFontStruct* font, const std::string& text) {
    if (!font) return text_width(font, text);
    if (no_cache()) return text_width(font, text);
    // The zero byte ends the font id: without it, font 1 with "23" and font 12 with "3" would
    // share the key "123".
    std::string key = std::to_string(font->fid);
    key.push_back('\0');
    key += text;
    WidthCache& c = width_cache();
    auto it = c.find(key);
    if (it != c.end()) return it->second;
    int w = text_width(font, text);
    // Tested before the insert, so the map can hold 8193 entries until the next miss empties it.
    if (c.size() > kWidthCacheLimit) c.clear();
    c.emplace(std::move(key), w);
    return w;
}

unsigned long alloc_color_cached(Display* dpy, int screen, int r, int g, int b) {
    const int rgb = (r & 255) << 16 | (g & 255) << 8 | (b & 255);
    const bool cached = !no_cache();
    if (cached) {
        auto it = color_cache().find({dpy, screen, rgb});
        if (it != color_cache().end()) return it->second;
    }
    XColor c{};
    // X channels have 16 bits, so the 8-bit value goes in the high byte: 255 becomes 0xFF00.
    c.red = (unsigned short)((r & 255) << 8);
    c.green = (unsigned short)((g & 255) << 8);
    c.blue = (unsigned short)((b & 255) << 8);
    c.flags = DoRed | DoGreen | DoBlue;
    // The black fallback is not stored, so a later call may still get the real colour.
    if (!XAllocColor(dpy, PVXDefaultColormap(dpy, screen), &c)) return PVXBlackPixel(dpy, screen);
    if (cached) color_cache()[{dpy, screen, rgb}] = c.pixel;
    return c.pixel;
}

size_t font_cache_size() { return font_cache().size(); }
size_t text_width_cache_size() { return width_cache().size(); }
size_t color_cache_size() { return color_cache().size(); }

}  // namespace xf
