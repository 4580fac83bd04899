#include "toolkit/text_draw.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "toolkit/utf8.h"

// Core fonts with ISO 10646 encodings, drawn as 16-bit characters: the server
// has them (xfonts-base, xfonts-wqy), no locale or font library is needed,
// and a bitmap glyph's pixels are all of the text colour.
namespace xf {

namespace {

constexpr int kBox = -1;  // no font has the character

struct Glyph {
    int font;  // index into Face::fonts, or kBox
    int width;
};

struct Face {
    Display* dpy = nullptr;  // null: the font draws alone
    bool names_known = false;
    std::vector<std::string> names;    // fallbacks not loaded yet, in order
    std::vector<XFontStruct*> fonts;  // the font itself first, then the fallbacks loaded
    std::unordered_map<uint32_t, Glyph> glyphs;
};

std::unordered_map<const XFontStruct*, Face>& faces() {
    static std::unordered_map<const XFontStruct*, Face> f;
    return f;
}

Face& face_of(XFontStruct* font) {
    Face& f = faces()[font];
    if (f.fonts.empty()) f.fonts.push_back(font);
    return f;
}

// Width of cp's glyph in font; -1 when the font has none.
int glyph_width(const XFontStruct* f, uint32_t cp) {
    if (cp > 0xffff) return -1;
    size_t index;
    if (f->min_byte1 == 0 && f->max_byte1 == 0) {
        if (cp < f->min_char_or_byte2 || cp > f->max_char_or_byte2) return -1;
        index = cp - f->min_char_or_byte2;
    } else {
        const unsigned b1 = cp >> 8, b2 = cp & 0xff;
        if (b1 < f->min_byte1 || b1 > f->max_byte1 || b2 < f->min_char_or_byte2 || b2 > f->max_char_or_byte2)
            return -1;
        index = (b1 - f->min_byte1) * (f->max_char_or_byte2 - f->min_char_or_byte2 + 1) +
                (b2 - f->min_char_or_byte2);
    }
    if (!f->per_char) return f->max_bounds.width;
    const XCharStruct& c = f->per_char[index];
    if (c.width == 0 && c.lbearing == 0 && c.rbearing == 0 && c.ascent == 0 && c.descent == 0) return -1;
    return c.width;
}

std::string font_name(Display* dpy, XFontStruct* font) {
    unsigned long value = 0;
    if (!XGetFontProperty(font, XA_FONT, &value)) return "";
    char* name = XGetAtomName(dpy, static_cast<Atom>(value));
    if (!name) return "";
    std::string s = name;
    XFree(name);
    return s;
}

std::vector<std::string> fields_of(const std::string& xlfd) {
    std::vector<std::string> f(1);
    for (char c : xlfd) {
        if (c == '-')
            f.emplace_back();
        else
            f.back() += c;
    }
    return f;
}

// Fonts of the same pixel size that cover more of Unicode: the font's own
// family in ISO 10646, the misc-fixed ones (Latin, Greek, Cyrillic and more;
// Japanese and Korean), then WenQuanYi for Chinese.
std::vector<std::string> fallback_names(Display* dpy, XFontStruct* font) {
    const std::vector<std::string> f = fields_of(font_name(dpy, font));
    int pixels = font->ascent + font->descent;
    std::vector<std::string> names;
    if (f.size() == 15) {
        if (std::atoi(f[7].c_str()) > 0) pixels = std::atoi(f[7].c_str());
        std::string same;
        for (int i = 1; i <= 12; ++i) same += "-" + (i == 8 || i == 9 || i == 12 ? std::string("*") : f[i]);
        names.push_back(same + "-iso10646-1");
    }
    const std::string px = std::to_string(pixels);
    for (const char* pattern : {"-misc-fixed-medium-r-normal--%-*-*-*-*-*-iso10646-1",
                                "-misc-fixed-medium-r-semicondensed--%-*-*-*-*-*-iso10646-1",
                                "-misc-fixed-medium-r-normal-ja-%-*-*-*-*-*-iso10646-1",
                                "-misc-fixed-medium-r-normal-ko-%-*-*-*-*-*-iso10646-1",
                                "-wenquanyi-*-medium-r-normal--%-*-*-*-*-*-iso10646-1"}) {
        std::string name = pattern;
        name.replace(name.find('%'), 1, px);
        names.push_back(name);
    }
    return names;
}

// Loads the next fallback that exists; false when none is left. One at a time,
// as the large CJK fonts take a while to load and most text never needs them.
bool load_next_fallback(Face& f) {
    if (!f.dpy) return false;
    if (!f.names_known) {
        f.names = fallback_names(f.dpy, f.fonts[0]);
        f.names_known = true;
    }
    while (!f.names.empty()) {
        const std::string name = f.names.front();
        f.names.erase(f.names.begin());
        if (XFontStruct* font = XLoadQueryFont(f.dpy, name.c_str())) {
            f.fonts.push_back(font);
            return true;
        }
    }
    return false;
}

int box_width(const Face& f) { return std::max<int>(f.fonts[0]->max_bounds.width, 4); }

Glyph glyph_of(Face& f, uint32_t cp) {
    auto it = f.glyphs.find(cp);
    if (it != f.glyphs.end()) return it->second;
    Glyph g{kBox, 0};
    int w = glyph_width(f.fonts[0], cp);
    if (w >= 0) {
        g = {0, w};
    } else if (cp <= 0xffff) {
        // Drawn as 16-bit characters, nothing beyond the BMP has a glyph in any font:
        // such a box (emoji, musical symbols) must not load the fallbacks, of which
        // the Korean one alone takes the server a quarter of a second.
        for (size_t i = 1; g.font == kBox && (i < f.fonts.size() || load_next_fallback(f)); ++i)
            if ((w = glyph_width(f.fonts[i], cp)) >= 0) g = {static_cast<int>(i), w};
    }
    if (g.font == kBox) g.width = box_width(f);
    f.glyphs.emplace(cp, g);
    return g;
}

bool plain_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

void text_font_loaded(Display* dpy, XFontStruct* font) {
    if (font) face_of(font).dpy = dpy;
}

int text_fallbacks_loaded(XFontStruct* font) {
    auto it = faces().find(font);
    return it == faces().end() ? 0 : static_cast<int>(it->second.fonts.size()) - 1;
}

int text_width(XFontStruct* font, std::string_view utf8) {
    if (!font) return 8 * static_cast<int>(utf8_count(utf8));
    if (plain_ascii(utf8)) return XTextWidth(font, utf8.data(), static_cast<int>(utf8.size()));
    Face& f = face_of(font);
    int w = 0;
    for (size_t i = 0; i < utf8.size();) {
        const Decoded d = utf8_decode(utf8, i);
        w += glyph_of(f, d.cp).width;  // a stray byte counts as U+FFFD
        i += d.len;
    }
    return w;
}

void draw_text(Display* dpy, Drawable d, GC gc, XFontStruct* font, int x, int y, std::string_view utf8) {
    if (!font || utf8.empty()) return;
    XSetFont(dpy, gc, font->fid);
    if (plain_ascii(utf8)) {
        XDrawString(dpy, d, gc, x, y, utf8.data(), static_cast<int>(utf8.size()));
        return;
    }
    Face& f = face_of(font);
    std::vector<XChar2b> run;
    int run_font = 0, run_x = x, pen = x;
    auto flush = [&] {
        if (run.empty()) return;
        if (run_font != 0) XSetFont(dpy, gc, f.fonts[run_font]->fid);
        XDrawString16(dpy, d, gc, run_x, y, run.data(), static_cast<int>(run.size()));
        if (run_font != 0) XSetFont(dpy, gc, font->fid);
        run.clear();
    };
    for (size_t i = 0; i < utf8.size();) {
        const Decoded dc = utf8_decode(utf8, i);
        i += dc.len;
        const uint32_t cp = dc.cp;
        const Glyph g = glyph_of(f, cp);
        if (g.font != run_font || g.font == kBox) {
            flush();
            run_font = g.font;
            run_x = pen;
        }
        if (g.font == kBox) {
            // An outline as tall as the font's capitals, a pixel in from each side.
            // Filled one-pixel edges, whatever line width the GC has.
            const int top = y - font->ascent + 2, bottom = y + font->descent - 2;
            const int left = pen + 1, right = pen + std::max(g.width - 2, 2);
            const unsigned w = static_cast<unsigned>(right - left + 1), h = static_cast<unsigned>(bottom - top + 1);
            XFillRectangle(dpy, d, gc, left, top, w, 1);
            XFillRectangle(dpy, d, gc, left, bottom, w, 1);
            XFillRectangle(dpy, d, gc, left, top, 1, h);
            XFillRectangle(dpy, d, gc, right, top, 1, h);
            run_font = 0;
        } else {
            run.push_back(XChar2b{static_cast<unsigned char>(cp >> 8), static_cast<unsigned char>(cp & 0xff)});
        }
        pen += g.width;
        if (g.font == kBox) run_x = pen;
    }
    flush();
}

}  // namespace xf
