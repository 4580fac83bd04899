// Fonts chosen from X font names, text measured and drawn, colours by value and by name.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "xwin32/layer.h"

namespace xw {

namespace {

// Each record owns its GDI font and its XFontStruct, the same pointer the client was given.
std::map<Font, FontImpl> g_fonts;
Font g_next_font = 1;  // never reset, so a font id is never reissued

struct FontRequest {
    // A negative height asks GDI for the character height without internal leading, here 13
    // pixels.
    int height = -13;
    bool mono = false;
    bool bold = false;
    bool italic = false;
};

// Splits the name at its dashes. The leading dash of a full X name makes field 0 empty, so field 7
// is the pixel size: "-misc-fixed-bold-r-normal--13-120-75-75-c-70-iso8859-1" gives height -13,
// mono and bold. A short name such as "fixed" has one field and keeps the default height.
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
        // atoi turns a wildcard "*" into 0, which leaves the default height.
        int size = std::atoi(fields[7].c_str());
        if (size > 0) r.height = -size;
    }
    // Style words are looked for anywhere in the lower-cased name, so they also work in names
    // without the dashed fields.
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
        // GDI cannot delete a font while it is selected into a DC, so the old object goes back
        // first.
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

// Faces tried, in order, for characters the requested font lacks: CJK ones
// first (Windows' own, then those a Linux system lends Wine), then wide-coverage ones.
constexpr const wchar_t* kFallbackFaces[] = {
    L"Microsoft YaHei", L"MS Gothic",  L"SimSun",         L"Malgun Gothic", L"WenQuanYi Micro Hei",
    L"WenQuanYi Zen Hei", L"Noto Sans CJK SC", L"Droid Sans Fallback", L"Segoe UI Symbol", L"DejaVu Sans",
};

// Fallback fonts by the primary's height and weight; each is a face that exists.
std::map<std::pair<LONG, LONG>, std::vector<HFONT>> g_fallbacks;

// Builds the list once for each height and weight, and keeps even an empty one so that the search
// is not repeated. The reference stays valid as other keys are added, because map nodes do not
// move; release_fonts ends it.
const std::vector<HFONT>& fallbacks_for(HFONT primary) {
    LOGFONTW lf{};
    GetObjectW(primary, sizeof lf, &lf);
    auto key = std::make_pair(lf.lfHeight, lf.lfWeight);
    auto it = g_fallbacks.find(key);
    if (it != g_fallbacks.end()) return it->second;
    std::vector<HFONT>& list = g_fallbacks[key];
    for (const wchar_t* face : kFallbackFaces) {
        HFONT f = CreateFontW(lf.lfHeight, 0, 0, 0, lf.lfWeight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                              OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, lf.lfQuality, DEFAULT_PITCH, face);
        if (!f) continue;
        // A face that is not installed comes back as some other one: not a fallback.
        wchar_t got[LF_FACESIZE] = {};
        {
            // The inner block ends the DC before the font may be deleted below. If no DC could be
            // made, got stays empty and the face is dropped.
            FontDc fdc(f);
            if (fdc.dc()) GetTextFaceW(fdc.dc(), LF_FACESIZE, got);
        }
        if (_wcsicmp(got, face) == 0)
            list.push_back(f);
        else
            DeleteObject(f);
    }
    return list;
}

constexpr int kBox = -1;

// Pieces of text drawn with one font: 0 the primary, k the fallback k, kBox
// for a character no font has (one box per character).
struct Piece {
    int font;
    // A half-open range of UTF-16 units: from is included, to is not.
    size_t from, to;
};

bool has_glyph(HDC dc, HFONT font, const wchar_t* units, int count) {
    HGDIOBJ saved = SelectObject(dc, font);
    // Entries start as missing, so one that GDI leaves unfilled is not taken for a glyph.
    std::vector<WORD> index(static_cast<size_t>(count), 0xffff);
    DWORD n = GetGlyphIndicesW(dc, units, count, index.data(), GGI_MARK_NONEXISTING_GLYPHS);
    SelectObject(dc, saved);
    if (n == GDI_ERROR) return false;
    for (WORD i : index)
        if (i == 0xffff) return false;
    return true;
}

// Spares the glyph query for plain ASCII. Empty text passes too, and gives pieces_of one empty
// piece.
bool plain_ascii(const std::wstring& text) {
    for (wchar_t c : text)
        if (c >= 0x80) return false;
    return true;
}

std::vector<Piece> pieces_of(HDC dc, HFONT primary, const std::wstring& text) {
    std::vector<Piece> out;
    // Most text is one piece: asked of the primary font in one call.
    if (plain_ascii(text) || has_glyph(dc, primary, text.c_str(), static_cast<int>(text.size()))) {
        out.push_back(Piece{0, 0, text.size()});
        return out;
    }
    // Fetched only when the primary font first lacks a character, since building the list creates
    // many fonts.
    const std::vector<HFONT>* fallbacks = nullptr;
    for (size_t i = 0; i < text.size();) {
        // A high surrogate followed by a low one is taken as one character of two units. A lone
        // surrogate is tested like any single unit.
        const bool pair = text[i] >= 0xd800 && text[i] <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 &&
                          text[i + 1] <= 0xdfff;
        const size_t len = pair ? 2 : 1;
        int font = kBox;
        // Characters outside the Basic Multilingual Plane have no glyph index through GDI: a box.
        if (!pair) {
            // Control characters stay with the primary font rather than becoming boxes.
            if (text[i] < 0x20 || has_glyph(dc, primary, &text[i], 1)) {
                font = 0;
            } else {
                if (!fallbacks) fallbacks = &fallbacks_for(primary);
                // The first face that has the glyph wins. The index is stored plus one, because 0
                // means the primary.
                for (size_t k = 0; k < fallbacks->size() && font == kBox; ++k)
                    if (has_glyph(dc, (*fallbacks)[k], &text[i], 1)) font = static_cast<int>(k) + 1;
            }
        }
        // Neighbours in the same font merge into one piece, boxes do not. If fallback 1 supplies
        // the middle character of three, the pieces are 0 for [0,1), 1 for [1,2) and 0 for [2,3).
        if (font != kBox && !out.empty() && out.back().font == font)
            out.back().to = i + len;
        else
            out.push_back(Piece{font, i, i + len});
        i += len;
    }
    return out;
}

// Must not be called with kBox, which would index far outside the list; both callers deal with
// boxes first.
HFONT font_of_piece(HFONT primary, int font) {
    return font == 0 ? primary : fallbacks_for(primary)[static_cast<size_t>(font - 1)];
}

// At least 4, because the outline is drawn one pixel in from each side and still needs some width.
int box_width(const XFontStruct* info) { return info->min_bounds.width > 3 ? info->min_bounds.width : 4; }

// Measuring and drawing both take their widths from here, so the pen in XDrawString moves by the
// amounts XTextWidth adds up.
int piece_width(HDC dc, HFONT primary, const XFontStruct* info, const std::wstring& text, const Piece& p) {
    if (p.font == kBox) return box_width(info);
    HGDIOBJ saved = SelectObject(dc, font_of_piece(primary, p.font));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str() + p.from, static_cast<int>(p.to - p.from), &size);
    SelectObject(dc, saved);
    return size.cx;
}

}  // namespace

HFONT gdi_font_of(Font id) {
    auto it = g_fonts.find(id);
    return it == g_fonts.end() ? nullptr : it->second.gdi_font;
}

// Also deletes the XFontStructs clients hold, so their pointers end here too.
void release_fonts() {
    for (auto& [id, f] : g_fonts) {
        DeleteObject(f.gdi_font);
        delete f.info;
    }
    g_fonts.clear();
    for (auto& [key, list] : g_fallbacks)
        for (HFONT f : list) DeleteObject(f);
    g_fallbacks.clear();
}

}  // namespace xw

using namespace xw;

XFontStruct* XLoadQueryFont(Display*, const char* name) {
    Lock lock(mu());
    FontRequest req = parse_font_name(name);
    BYTE pitch = req.mono ? (FIXED_PITCH | FF_MODERN) : (VARIABLE_PITCH | FF_SWISS);
    // Whole pixels of the text colour, as the X build's bitmap fonts give: smoothed
    // glyphs at this size are mostly edge pixels of too little contrast to read.
    HFONT font = CreateFontW(req.height, 0, 0, 0, req.bold ? FW_BOLD : FW_NORMAL, req.italic, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, pitch,
                             req.mono ? L"Consolas" : L"Tahoma");
    if (!font) return nullptr;
    TEXTMETRICW tm{};
    SIZE m{};
    {
        // The DC ends with this block, leaving the font unselected. Without a DC the metrics stay
        // zero.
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
    // For a monospaced font both bounds are the measured width of M, so a client that compares
    // them sees a fixed pitch.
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
    // An id that is not in the table deletes nothing and still reports success.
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
    // With no GDI font to measure, the estimate is the widest character times the count.
    if (!font) return count * font_struct->max_bounds.width;
    std::wstring text = widen_n(string, count);
    FontDc fdc(font);
    if (!fdc.dc() || text.empty()) return 0;
    int width = 0;
    for (const Piece& p : pieces_of(fdc.dc(), font, text)) width += piece_width(fdc.dc(), font, font_struct, text, p);
    return width;
}

int XDrawString(Display*, Drawable d, GC gc, int x, int y, const char* string, int length) {
    Lock lock(mu());
    DrawableImpl* target = lookup_pixels(d);
    GC g = resolve_gc(gc);
    if (!target || !g || !string) return 0;
    note_drawn(*target);  // glyphs may reach past their advance widths
    Applied applied(*target, *g, false);
    HDC dc = applied.dc();
    // X gives y as the baseline, while GDI by default takes it as the top of the text.
    SetTextAlign(dc, TA_BASELINE);
    std::wstring text = widen_n(string, length);
    HFONT font = gdi_font_of(g->font);
    auto it = g_fonts.find(g->font);
    // Without a known font the string is drawn whole in whatever font the DC holds, with no
    // fallbacks or boxes.
    if (!font || it == g_fonts.end()) {
        TextOutW(dc, x, y, text.c_str(), static_cast<int>(text.size()));
        return 1;
    }
    const XFontStruct* info = it->second.info;
    for (const Piece& p : pieces_of(dc, font, text)) {
        const int w = piece_width(dc, font, info, text, p);
        if (p.font == kBox) {
            // An outline as tall as the font's capitals, a pixel in from each side.
            RECT r{x + 1, y - info->ascent + 2, x + w - 1, y + info->descent - 1};
            // FrameRect draws a border one pixel wide and leaves out the right and bottom edges.
            // With x 10, y 20, ascent 11, descent 3 and w 7, the rectangle runs from 11,11 to
            // 16,22.
            FrameRect(dc, &r, applied.brush());
        } else {
            HGDIOBJ saved = SelectObject(dc, font_of_piece(font, p.font));
            TextOutW(dc, x, y, text.c_str() + p.from, static_cast<int>(p.to - p.from));
            // The font found in the DC goes back after each piece, so it is in place again when
            // applied is destroyed.
            SelectObject(dc, saved);
        }
        x += w;
    }
    return 1;
}

int XDrawImageString(Display* display, Drawable d, GC gc, int x, int y, const char* string, int length) {
    return XDrawString(display, d, gc, x, y, string, length);
}

Status XAllocColor(Display*, Colormap, XColor* color) {
    if (!color) return 0;
    // The pixel is the colour itself, built from the high byte of each channel, so no colour table
    // can run out. Red 0xffff, green 0x8080 and blue 0 give 0xff8000.
    color->pixel = (static_cast<unsigned long>(color->red >> 8) << 16) |
                   (static_cast<unsigned long>(color->green >> 8) << 8) | (color->blue >> 8);
    return 1;
}

int XQueryColor(Display*, Colormap, XColor* color) {
    if (!color) return 0;
    // Multiplying by 257 repeats the byte in both halves: 0xff becomes 0xffff and 0x80 becomes
    // 0x8080. XAllocColor turns the result back into the same pixel.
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
    // An unknown name fills the outputs with black, and only the returned 0 tells it from a real
    // "black".
    unsigned long pixel = it == kNamed.end() ? 0 : it->second;
    for (XColor* c : {screen_def, exact_def}) {
        // Either output may be null and is then skipped.
        if (!c) continue;
        c->pixel = pixel;
        XQueryColor(nullptr, 0, c);
    }
    return it == kNamed.end() ? 0 : 1;
}
