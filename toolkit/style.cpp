/*
 * Keeps a window's styles ready for drawing: adding one allocates its four pixels and looks up a
 * font through the caches, and resolving one returns a copy found by name. display and screen must
 * be set before the first style is added, as colours and fonts are loaded with them.
 */
#include "toolkit/style.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "toolkit/render_cache.h"

SStyle_Manager::~SStyle_Manager() { styles.clear(); }

void SStyle_Manager::add_style_ex(std::string name, Srgb bg, Srgb bg_alt, Srgb border, Srgb fg,
                                  int radius, int line_width, std::string font) {
    SStyle s;
    s.bg_pixel = xf::alloc_color_cached(display, screen, bg.r, bg.g, bg.b);
    s.bg_alt_pixel = xf::alloc_color_cached(display, screen, bg_alt.r, bg_alt.g, bg_alt.b);
    s.border_pixel = xf::alloc_color_cached(display, screen, border.r, border.g, border.b);
    s.fg_pixel = xf::alloc_color_cached(display, screen, fg.r, fg.g, fg.b);
    s.bg = bg;
    s.bg_alt = bg_alt;
    s.border = border;
    s.fg = fg;
    s.has_rgb = true;
    s.radius = radius;
    s.line_width = line_width;
    s.name = name;
    if (!font.empty()) s.font = xf::load_font_cached(display, font);
    // The first font that loads is kept. If none does, the style is not added, and a later resolve
    // of its name gets another one.
    for (const char* fallback : {"fixed", "helvetica"}) {
        if (s.font) break;
        s.font = xf::load_font_cached(display, fallback);
    }
    if (!s.font) {
        printf("Failed to load any font (tried: ");
        if (!font.empty()) printf("%s, ", font.c_str());
        printf("fixed, helvetica)\n");
        fflush(stdout);  // the screenshot path ends the process with _exit
        return;
    }
    styles.push_back(std::move(s));
}

SStyle SStyle_Manager::resolve(const std::string& name) {
    if (styles.empty()) return SStyle{};
    // Of several styles with one name the first wins; an empty or unknown name gets the style at
    // current.
    if (!name.empty())
        for (const SStyle& s : styles)
            if (s.name == name) return s;
    if (current < 0 || current >= (int)styles.size()) current = 0;
    return styles[current];
}

int font_height(const XFontStruct* font) { return font ? font->ascent + font->descent : 0; }

int text_inset(const XFontStruct* font) {
    if (!rounded_active()) return 2;
    const xf::Design& d = xf::design_ref();
    int base = std::min(std::max(d.unit, font_height(font)), 40);
    // With unit 12, an 18 px font and pad_scale 0.5, base is 18 and the inset 9.
    return std::max(2, (int)std::lround(base * d.pad_scale));
}
