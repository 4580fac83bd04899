// Fonts chosen from X font names, text measured and drawn, colours by value and by name.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "xwin32/layer.h"

namespace xw {

namespace {

std::map<Font, FontImpl> g_fonts;
Font g_next_font = 1;  // never reset, so a font id is never reissued

struct FontRequest {
    int height = -13;
    bool mono = false;
    bool bold = false;
    bool italic = false;
};

FontRequest parse_font_name(const char* name) {
    std::string lower = name ? name : "fixed";
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::vector<std::string> fields(1);
    for (char c : lower) {
        if (c == '-')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    FontRequest r;
    if (fields.size() > 7) {
        int size = std::atoi(fields[7].c_str());
        if (size > 0) r.height = -size;
    }
    auto has = [&](const char* word) { return lower.find(word) != std::string::npos; };
    r.mono = has("fixed") || has("courier") || has("mono");
    r.bold = has("bold");
    r.italic = has("-i-") || has("italic") || has("oblique");
    return r;
}

// A memory DC with the font selected; restores and deletes itself.
class FontDc {
public:
    explicit FontDc(HFONT font) : dc_(CreateCompatibleDC(nullptr)) {
        if (dc_) saved_ = SelectObject(dc_, font);
    }
    ~FontDc() {
        if (!dc_) return;
        SelectObject(dc_, saved_);
        DeleteDC(dc_);
    }
    FontDc(const FontDc&) = delete;
    FontDc& operator=(const FontDc&) = delete;
    HDC dc() const { return dc_; }

private:
    HDC dc_;
    HGDIOBJ saved_ = nullptr;
};

}  // namespace

HFONT gdi_font_of(Font id) {
    auto it = g_fonts.find(id);
    return it == g_fonts.end() ? nullptr : it->second.gdi_font;
}

void release_fonts() {
    for (auto& [id, f] : g_fonts) {
        DeleteObject(f.gdi_font);
        delete f.info;
    }
    g_fonts.clear();
}

}  // namespace xw

using namespace xw;

XFontStruct* XLoadQueryFont(Display*, const char* name) {
    Lock lock(mu());
    FontRequest req = parse_font_name(name);
    BYTE pitch = req.mono ? (FIXED_PITCH | FF_MODERN) : (VARIABLE_PITCH | FF_SWISS);
    HFONT font = CreateFontW(req.height, 0, 0, 0, req.bold ? FW_BOLD : FW_NORMAL, req.italic, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, pitch,
                             req.mono ? L"Consolas" : L"Tahoma");
    if (!font) return nullptr;
    TEXTMETRICW tm{};
    SIZE m{};
    {
        FontDc fdc(font);
        if (fdc.dc()) {
            GetTextMetricsW(fdc.dc(), &tm);
            GetTextExtentPoint32W(fdc.dc(), L"M", 1, &m);
        }
    }
    auto* info = new XFontStruct{};
    info->fid = g_next_font++;
    info->min_char_or_byte2 = 32;
    info->max_char_or_byte2 = 255;
    info->min_bounds.width = req.mono ? m.cx : tm.tmAveCharWidth;
    info->max_bounds.width = req.mono ? m.cx : tm.tmMaxCharWidth;
    info->min_bounds.ascent = info->max_bounds.ascent = info->ascent = tm.tmAscent;
    info->min_bounds.descent = info->max_bounds.descent = info->descent = tm.tmDescent;
    g_fonts[info->fid] = FontImpl{font, info};
    return info;
}

int XFreeFont(Display*, XFontStruct* font_struct) {
    Lock lock(mu());
    if (!font_struct) return 0;
    auto it = g_fonts.find(font_struct->fid);
    if (it == g_fonts.end()) return 1;
    DeleteObject(it->second.gdi_font);
    delete it->second.info;
    g_fonts.erase(it);
    return 1;
}

int XTextWidth(XFontStruct* font_struct, const char* string, int count) {
    Lock lock(mu());
    if (!string || !font_struct || count <= 0) return 0;
    HFONT font = gdi_font_of(font_struct->fid);
    if (!font) return count * font_struct->max_bounds.width;
    std::wstring text = widen_n(string, count);
    FontDc fdc(font);
    SIZE size{};
    if (!fdc.dc() || text.empty()) return 0;
    GetTextExtentPoint32W(fdc.dc(), text.c_str(), static_cast<int>(text.size()), &size);
    return size.cx;
}

int XDrawString(Display*, Drawable d, GC gc, int x, int y, const char* string, int length) {
    Lock lock(mu());
    DrawableImpl* target = lookup_pixels(d);
    GC g = resolve_gc(gc);
    if (!target || !g || !string) return 0;
    Applied applied(*target, *g, false);
    SetTextAlign(applied.dc(), TA_BASELINE);
    std::wstring text = widen_n(string, length);
    TextOutW(applied.dc(), x, y, text.c_str(), static_cast<int>(text.size()));
    return 1;
}

int XDrawImageString(Display* display, Drawable d, GC gc, int x, int y, const char* string, int length) {
    return XDrawString(display, d, gc, x, y, string, length);
}

Status XAllocColor(Display*, Colormap, XColor* color) {
    if (!color) return 0;
    color->pixel = (static_cast<unsigned long>(color->red >> 8) << 16) |
                   (static_cast<unsigned long>(color->green >> 8) << 8) | (color->blue >> 8);
    return 1;
}

int XQueryColor(Display*, Colormap, XColor* color) {
    if (!color) return 0;
    color->red = static_cast<unsigned short>(((color->pixel >> 16) & 0xff) * 257);
    color->green = static_cast<unsigned short>(((color->pixel >> 8) & 0xff) * 257);
    color->blue = static_cast<unsigned short>((color->pixel & 0xff) * 257);
    return 1;
}

Status XAllocNamedColor(Display*, Colormap, const char* name, XColor* screen_def, XColor* exact_def) {
    static const std::map<std::string, unsigned long> kNamed = {
        {"black", 0x000000}, {"white", 0xffffff},  {"red", 0xff0000},    {"green", 0x00ff00},
        {"blue", 0x0000ff},  {"yellow", 0xffff00}, {"cyan", 0x00ffff},   {"magenta", 0xff00ff},
        {"gray", 0x808080},  {"grey", 0x808080},   {"orange", 0xffa500}, {"purple", 0x800080},
    };
    auto it = kNamed.find(name ? name : "");
    unsigned long pixel = it == kNamed.end() ? 0 : it->second;
    for (XColor* c : {screen_def, exact_def}) {
        if (!c) continue;
        c->pixel = pixel;
        XQueryColor(nullptr, 0, c);
    }
    return it == kNamed.end() ? 0 : 1;
}
